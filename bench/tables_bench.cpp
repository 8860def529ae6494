// Cost of reading tables of numbers a person gives: a material's text table
// (wavelength, n, k), measured data of a fit (wavelength, value, sigma), a
// detector response (wavelength, response) and the rows of a database page,
// each of 10^5 rows, read from text in memory. The figure is per file read;
// bytes per second in the counters.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "kelvara/frontend/fit/fit_data.h"
#include "kelvara/frontend/materials/optical_data.h"
#include "kelvara/frontend/radiometry/emittance.h"

namespace {

namespace fe = kelvara::frontend;

constexpr int kRows = 100000;

// `columns` numbers per row, wavelengths ascending from 0.3 µm, separated as given.
std::string rows(int columns, const char* separator, const char* indent = "") {
  std::string text;
  char cell[64];
  for (int i = 0; i < kRows; ++i) {
    text += indent;
    std::snprintf(cell, sizeof cell, "%.9g", 0.3 + 1e-4 * i);
    text += cell;
    for (int c = 1; c < columns; ++c) {
      std::snprintf(cell, sizeof cell, "%s%.6g", separator, 1.0 + 0.37 * c + 1e-6 * i);
      text += cell;
    }
    text += '\n';
  }
  return text;
}

template <typename Read>
void run(benchmark::State& state, const std::string& text, Read read) {
  for (auto _ : state) benchmark::DoNotOptimize(read(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

void BM_MaterialTextTable(benchmark::State& state) {
  const std::string text = "wavelength (um), n, k\n" + rows(3, ", ");
  run(state, text, [](const std::string& t) { return fe::parse_text_table(t, "table.csv"); });
}

void BM_FitData(benchmark::State& state) {
  const std::string text = "wavelength_um,R,sigma\n" + rows(3, ",");
  run(state, text, [](const std::string& t) { return fe::parse_number_rows(t, "data.csv", 2, 3, "2 or 3 columns"); });
}

void BM_Response(benchmark::State& state) {
  const std::string text = "wavelength_um,response\n" + rows(2, ",");
  run(state, text, [](const std::string& t) { return fe::parse_response(t, "response.csv"); });
}

void BM_DatabasePageRows(benchmark::State& state) {
  const std::string text = "DATA:\n  - type: tabulated nk\n    data: |\n" + rows(3, " ", "        ");
  run(state, text, [](const std::string& t) { return fe::parse_database_yaml(t, "page.yml"); });
}

}  // namespace

BENCHMARK(BM_MaterialTextTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FitData)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Response)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DatabasePageRows)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
