#include "commands.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>

#include "kelvara/frontend/frontend.h"
#include "kelvara/frontend/radiometry/emittance.h"
#include "kelvara/kelvara.h"
#include "output.h"
#include "progress.h"
#include "shared.h"
#include "stream.h"

namespace kelvara::cli {

namespace fe = kelvara::frontend;

std::vector<double> values_of(const std::string& text, const std::string& option, unsigned threads) {
  try {
    return fe::parse_values(text, option, threads);
  } catch (const fe::InputError& e) {
    throw UsageError{e.what()};
  }
}

std::vector<double> temperatures_of(const std::string& text, const std::string& option) {
  try {
    return fe::parse_temperatures(text, option);
  } catch (const fe::InputError& e) {
    throw UsageError{e.what()};
  }
}

// The grid of the value lists, which it takes over.
fe::Grid sweep_grid(std::vector<double>& wavelengths, std::vector<double>& angles, std::vector<double>& temperatures) {
  try {
    return fe::Grid(std::move(wavelengths), std::move(angles), std::move(temperatures));
  } catch (const fe::InputError& e) {
    throw UsageError{e.what()};
  }
}

// Option values are checked before anything is read or computed, so that a
// mistyped option never costs a long run.
void check_range(const std::vector<double>& values, const std::string& option, double low, bool low_inclusive,
                 double high, const char* requirement) {
  for (double v : values) {
    const bool above_low = low_inclusive ? v >= low : v > low;
    if (!(above_low && v < high)) throw UsageError{option + ": " + number_text(v) + " " + requirement};
  }
}

fe::Stack read_stack(const StackOptions& options) {
  if (!options.file.empty() && options.line_given) throw UsageError{"give either a stack file or --stack, not both"};
  if (options.line_given) return fe::parse_stack_line(options.line, "--stack");
  if (options.json_given) return fe::parse_stack_json(options.json, "stack");
  if (options.file == "-") {
    return fe::parse_stack_stream(std::cin, "<stdin>");
  }
  if (options.file.empty())
    throw UsageError{"no stack: give a JSON stack file, or --stack \"vacuum | silica 0.1 | silicon 725 | vacuum\""};
  return fe::parse_stack_file(options.file);
}

fe::Polarization polarization_of(const std::string& name) {
  if (name == "p") return fe::Polarization::p;
  if (name == "s") return fe::Polarization::s;
  return fe::Polarization::mean;
}

fe::TreatmentChoice treatment_choice_of(const std::string& name) {
  return fe::treatment_choice_from_name(name).value_or(fe::TreatmentChoice::automatic);
}

std::vector<std::string> treatment_words() {
  std::vector<std::string> words;
  for (auto choice : {fe::TreatmentChoice::automatic, fe::TreatmentChoice::coherent, fe::TreatmentChoice::incoherent,
                      fe::TreatmentChoice::dll_substrate})
    words.emplace_back(fe::treatment_choice_name(choice));
  return words;
}

std::string treatment_help() {
  const std::string limit = number_text(fe::kIncoherentThicknessUm) + " µm";
  return "auto: every inner layer at least " + limit +
         " thick incoherent (powers), the others coherent; coherent: every layer coherent; incoherent: the thick "
         "layers, or the thickest inner layer when none reaches " +
         limit +
         "; dll-substrate: the DLL's thick-substrate computation (the thickest layer alone, its extinction in the "
         "single-pass attenuation only). A layer's own coherent/incoherent word overrides the first three";
}

std::string angle_tolerance_help() {
  return "hemispherical values: absolute accuracy of the integral over the angle of incidence, from " +
         number_text(fe::kMinAngleTolerance) + " (the floor the quadrature can reach) to the default " +
         number_text(fe::kDefaultAngleTolerance) + "; not used by --treatment dll-substrate (fixed 180-angle rule)";
}

void check_angle_tolerance(double tolerance) {
  const std::string problem = fe::angle_tolerance_problem(tolerance);
  if (!problem.empty()) throw UsageError{"--angle-tolerance " + problem};
}

fe::Extrapolation extrapolation_of(const CommonOptions& common) {
  return common.extrapolate == "hold" ? fe::Extrapolation::hold : fe::Extrapolation::error;
}

void warn(const std::string& text) { std::fprintf(stderr, "kelvara: warning: %s\n", text.c_str()); }

// Runs a computation with a progress bar; returns the warning about a failed
// carrier-solver search met on the way (already written to standard error),
// for the output's warnings list.
std::vector<std::string> compute(const CommonOptions& common,
                                 const std::function<void(const fe::EngineOptions&)>& body) {
  ProgressBar bar(::isatty(STDERR_FILENO) == 1);
  fe::EngineOptions options;
  options.threads = common.threads;
  options.progress = [&bar, &common](std::size_t done, std::size_t total) {
    return bar.update(done, total) && (!common.keep_going || common.keep_going());
  };
  const fe::CarrierWatch watch;
  try {
    body(options);
  } catch (...) {
    bar.clear();
    throw;
  }
  bar.clear();
  std::vector<std::string> warnings = watch.warnings();
  for (const auto& w : warnings) warn(w);
  return warnings;
}

void append(std::vector<std::string>& warnings, const std::vector<std::string>& more) {
  warnings.insert(warnings.end(), more.begin(), more.end());
}

std::string warnings_json(const std::vector<std::string>& warnings) { return nlohmann::json(warnings).dump(); }

unsigned threads_for(const CommonOptions& common, std::size_t work) {
  fe::EngineOptions options;
  options.threads = common.threads;
  return fe::thread_count(options, work);
}

void write(const CommonOptions& common, const Metadata& metadata, const std::vector<Column>& columns,
           std::size_t rows) {
  OutputFile file(common.output, common.sink);
  const unsigned threads = threads_for(common, rows);
  if (common.format == "json") {
    write_json(file, metadata, names_of(columns), rows, threads, fill_from(columns));
  } else {
    write_csv(file, metadata, names_of(columns), rows, threads, fill_from(columns));
  }
  file.commit();
}

Metadata metadata_for(const std::string& command) {
  Metadata metadata;
  metadata.text.emplace_back("kelvara", kelvara_version());
  metadata.text.emplace_back("command", command);
  return metadata;
}

namespace {

struct StackRun {
  fe::Stack stack;
  fe::Grid grid{{}, {}, {}};
  fe::Treatment treatment;
  std::string treatment_reason;
  fe::Polarization polarization;
  std::vector<std::string> warnings;
};

// Options first (usage errors), then the stack (input errors), then the
// treatment, which needs both.
StackRun prepare(const CommonOptions& common, const StackOptions& options, bool with_angles) {
  auto wavelengths = values_of(common.wavelength, "--wavelength", common.threads);
  check_range(wavelengths, "--wavelength", 0.0, false, HUGE_VAL, "µm is not a positive wavelength");
  std::vector<double> angles{0.0};
  if (with_angles) {
    angles = values_of(options.angle, "--angle", common.threads);
    check_range(angles, "--angle", 0.0, true, 90.0, "degrees is outside [0, 90)");
  }
  auto temperatures = temperatures_of(common.temperature, "--temperature");
  check_range(temperatures, "--temperature", 0.0, false, HUGE_VAL, "K is not a positive temperature");
  check_angle_tolerance(options.angle_tolerance);
  StackRun run;
  run.grid = sweep_grid(wavelengths, angles, temperatures);
  run.polarization = polarization_of(options.polarization);
  run.stack = read_stack(options);
  const fe::TreatmentChoice choice = treatment_choice_of(options.treatment);
  run.treatment = fe::with_angle_tolerance(fe::resolve_treatment(run.stack, choice), options.angle_tolerance);
  run.treatment_reason = fe::treatment_reason(run.stack, choice, run.treatment);
  run.warnings = fe::validity_warnings(run.stack, run.grid, extrapolation_of(common));
  for (const auto& w : run.warnings) warn(w);
  return run;
}

Metadata stack_metadata(const std::string& command, const StackRun& run) {
  Metadata metadata = metadata_for(command);
  metadata.text.emplace_back("stack_line", fe::stack_line(run.stack));
  metadata.text.emplace_back("treatment", fe::treatment_name(run.treatment));
  metadata.text.emplace_back("treatment_reason", run.treatment_reason);
  // Named only when tightened, so that the default's output stays as it was.
  if (run.treatment.angle_tolerance != fe::kDefaultAngleTolerance)
    metadata.text.emplace_back("angle_tolerance", number_text(run.treatment.angle_tolerance));
  metadata.text.emplace_back("polarization", fe::polarization_name(run.polarization));
  metadata.json_values.emplace_back("stack", fe::to_json(run.stack));
  return metadata;
}

// The warning about a failed carrier-solver search that evaluating `layers`
// at these temperatures gives, found before any point is computed: the free
// carriers of a doped-silicon layer depend on its doping and the temperature
// alone, and the engine solves them once per such layer and distinct
// temperature of a run. Written to standard error here.
std::vector<std::string> carrier_solver_warnings(const std::vector<fe::Layer>& layers,
                                                 const std::vector<double>& temperatures) {
  const fe::CarrierWatch watch;
  for (const fe::Layer& layer : layers)
    if (layer.material == fe::Material::doped_silicon)
      for (double t : temperatures) fe::free_carriers(layer.doping, t);
  std::vector<std::string> warnings = watch.warnings();
  for (const auto& w : warnings) warn(w);
  return warnings;
}

// A sweep written as its points are computed. Everything the output's header
// says is known before the first point: the engine's checks of the stack and
// of the data materials' ranges run on the whole grid first (the same errors
// as for one evaluation of every point), and the carrier solver's failures
// come from solving each doped layer at each temperature of the grid. Then,
// for CSV, worker threads compute and format chunks of rows that are written
// in order as they are done, holding a few chunks at a time. JSON lists
// column after column, so its results are held (not its points or text) and
// then formatted in parallel.
// evaluate(points, count, results, engine options) computes a chunk on the
// calling thread; row(point, result, values) gives a row's numbers.
template <class Result, class Evaluate, class Row>
void sweep(const CommonOptions& common, const fe::Grid& grid, Metadata metadata, const std::vector<std::string>& names,
           const std::vector<fe::Layer>& layers, const std::string& source, std::vector<std::string> warnings,
           const Evaluate& evaluate, const Row& row) {
  fe::EngineOptions engine;
  engine.threads = 1;
  engine.extrapolate = extrapolation_of(common);
  evaluate(nullptr, 0, nullptr, engine);  // the stack and treatment checks
  if (common.keep_going) engine.progress = [&common](std::size_t, std::size_t) { return common.keep_going(); };
  if (engine.extrapolate == fe::Extrapolation::error) fe::check_material_ranges(layers, source, grid);
  append(warnings, carrier_solver_warnings(layers, grid.temperatures_k()));
  metadata.warnings = warnings;
  metadata.json_values.emplace_back("warnings", warnings_json(warnings));

  const std::size_t count = grid.size();
  const unsigned threads = threads_for(common, count);
  const std::size_t columns = names.size();
  // Computes rows [begin, end) of the grid into `results`.
  const auto compute_chunk = [&](std::size_t begin, std::size_t end, std::vector<fe::Point>& points, Result* results) {
    points.resize(end - begin);
    grid.fill(begin, end, points.data());
    evaluate(points.data(), points.size(), results, engine);
  };
  // The bar shares the terminal with the rows only when they go to a file.
  ProgressBar bar(common.sink == nullptr && ::isatty(STDERR_FILENO) == 1 &&
                  !(common.output.empty() && ::isatty(STDOUT_FILENO) == 1));
  OutputFile file(common.output, common.sink);
  if (common.format == "json") {
    std::vector<Result> results(count);
    in_row_order(
        count, chunk_rows(count, threads), threads,
        [&](std::size_t begin, std::size_t end, std::string&) {
          std::vector<fe::Point> points;
          compute_chunk(begin, end, points, results.data() + begin);
        },
        [&](std::size_t, std::size_t end, const std::string&) { bar.update(end, count); });
    bar.clear();
    write_json(file, metadata, names, count, threads, [&](std::size_t begin, std::size_t end, double* values) {
      for (std::size_t i = begin; i < end; ++i, values += columns) row(grid[i], results[i], values);
    });
  } else {
    write_csv(
        file, metadata, names, count, threads,
        [&](std::size_t begin, std::size_t end, double* values) {
          // Kept by the thread from chunk to chunk.
          thread_local std::vector<fe::Point> points;
          thread_local std::vector<Result> results;
          results.resize(end - begin);
          compute_chunk(begin, end, points, results.data());
          for (std::size_t i = 0; i < points.size(); ++i, values += columns) row(points[i], results[i], values);
        },
        [&](std::size_t done) { bar.update(done, count); });
    bar.clear();
  }
  file.commit();
}

}  // namespace

int run_rta(const CommonOptions& common, const StackOptions& options) {
  StackRun run = prepare(common, options, /*with_angles=*/true);
  sweep<fe::Rta>(
      common, run.grid, stack_metadata("rta", run), {"wavelength_um", "angle_deg", "temperature_K", "R", "T", "A"},
      run.stack.layers, run.stack.source, run.warnings,
      [&](const fe::Point* points, std::size_t count, fe::Rta* out, const fe::EngineOptions& engine) {
        fe::evaluate_rta(run.stack, run.treatment, run.polarization, points, count, out, engine);
      },
      [](const fe::Point& p, const fe::Rta& r, double* row) {
        const double values[] = {p.wavelength_um, p.angle_deg, p.temperature_k, r.R, r.T, r.A};
        std::copy(std::begin(values), std::end(values), row);
      });
  return 0;
}

int run_hemi(const CommonOptions& common, const StackOptions& options) {
  StackRun run = prepare(common, options, /*with_angles=*/false);
  sweep<fe::Hemispherical>(
      common, run.grid, stack_metadata("hemi", run), {"wavelength_um", "temperature_K", "absorptance", "one_minus_R"},
      run.stack.layers, run.stack.source, run.warnings,
      [&](const fe::Point* points, std::size_t count, fe::Hemispherical* out, const fe::EngineOptions& engine) {
        fe::evaluate_hemispherical(run.stack, run.treatment, run.polarization, points, count, out, engine);
      },
      [](const fe::Point& p, const fe::Hemispherical& h, double* row) {
        const double values[] = {p.wavelength_um, p.temperature_k, h.absorptance, h.one_minus_r};
        std::copy(std::begin(values), std::end(values), row);
      });
  return 0;
}

int run_nk(const CommonOptions& common, const std::string& material_text) {
  auto wavelengths = values_of(common.wavelength, "--wavelength", common.threads);
  check_range(wavelengths, "--wavelength", 0.0, false, HUGE_VAL, "µm is not a positive wavelength");
  auto temperatures = temperatures_of(common.temperature, "--temperature");
  check_range(temperatures, "--temperature", 0.0, false, HUGE_VAL, "K is not a positive temperature");
  std::vector<double> angles{0.0};
  const fe::Grid points = sweep_grid(wavelengths, angles, temperatures);
  const fe::Layer material = fe::parse_material(material_text, "MATERIAL");
  auto warnings = fe::validity_warnings(material, points, extrapolation_of(common));
  for (const auto& w : warnings) warn(w);

  Metadata metadata = metadata_for("nk");
  metadata.text.emplace_back("material", fe::describe_layer(material, false));
  sweep<fe::OpticalConstants>(
      common, points, metadata, {"wavelength_um", "temperature_K", "n", "k"}, {material}, "material", warnings,
      [&](const fe::Point* p, std::size_t count, fe::OpticalConstants* out, const fe::EngineOptions& engine) {
        fe::evaluate_nk(material, p, count, out, engine);
      },
      [](const fe::Point& p, const fe::OpticalConstants& nk, double* row) {
        const double values[] = {p.wavelength_um, p.temperature_k, nk.n, nk.k};
        std::copy(std::begin(values), std::end(values), row);
      });
  return 0;
}

int run_carriers(const CommonOptions& common, const CarrierOptions& options) {
  const auto donors = values_of(options.donors, "--donors");
  check_range(donors, "--donors", 0.0, true, HUGE_VAL, "cm^-3 is not a concentration >= 0");
  const auto acceptors = values_of(options.acceptors, "--acceptors");
  check_range(acceptors, "--acceptors", 0.0, true, HUGE_VAL, "cm^-3 is not a concentration >= 0");
  const auto donor_energies = values_of(options.donor_energy, "--donor-energy");
  check_range(donor_energies, "--donor-energy", 0.0, true, HUGE_VAL, "eV is not an ionisation energy >= 0");
  const auto acceptor_energies = values_of(options.acceptor_energy, "--acceptor-energy");
  check_range(acceptor_energies, "--acceptor-energy", 0.0, true, HUGE_VAL, "eV is not an ionisation energy >= 0");
  const auto temperatures = temperatures_of(common.temperature, "--temperature");
  check_range(temperatures, "--temperature", 0.0, false, HUGE_VAL, "K is not a positive temperature");

  const double size = static_cast<double>(donors.size()) * static_cast<double>(acceptors.size()) *
                      static_cast<double>(donor_energies.size()) * static_cast<double>(acceptor_energies.size()) *
                      static_cast<double>(temperatures.size());
  if (size > static_cast<double>(fe::kMaxSweepPoints))
    throw UsageError{"the sweep holds more than " + std::to_string(fe::kMaxSweepPoints) + " points"};
  // Temperature innermost: one temperature series per dopant set. Points are
  // made when needed; the results are held, since the header's warning about
  // failed carrier-solver searches depends on every point.
  const std::size_t count = static_cast<std::size_t>(size);
  const std::size_t per_acceptor_energy = temperatures.size();
  const std::size_t per_donor_energy = per_acceptor_energy * acceptor_energies.size();
  const std::size_t per_acceptor = per_donor_energy * donor_energies.size();
  const std::size_t per_donor = per_acceptor * acceptors.size();
  const auto point = [&](std::size_t i) {
    return fe::CarrierPoint{donors[i / per_donor], acceptors[i / per_acceptor % acceptors.size()],
                            donor_energies[i / per_donor_energy % donor_energies.size()],
                            acceptor_energies[i / per_acceptor_energy % acceptor_energies.size()],
                            temperatures[i % temperatures.size()]};
  };
  // The advice asks whether any point is heavily doped: the most donors and
  // the most acceptors of the lists tell.
  const fe::CarrierPoint densest{*std::max_element(donors.begin(), donors.end()),
                                 *std::max_element(acceptors.begin(), acceptors.end()), donor_energies.front(),
                                 acceptor_energies.front(), temperatures.front()};
  auto warnings = fe::carrier_warnings(&densest, 1);
  for (const auto& w : warnings) warn(w);

  const unsigned threads = threads_for(common, count);
  std::vector<fe::Carriers> results(count);
  append(warnings, compute(common, [&](const fe::EngineOptions& engine) {
           in_row_order(
               count, chunk_rows(count, threads), threads,
               [&](std::size_t begin, std::size_t end, std::string&) {
                 std::vector<fe::CarrierPoint> points(end - begin);
                 for (std::size_t i = begin; i < end; ++i) points[i - begin] = point(i);
                 fe::EngineOptions one_thread = engine;
                 one_thread.threads = 1;
                 one_thread.progress = nullptr;
                 fe::evaluate_carriers(points.data(), points.size(), results.data() + begin, one_thread);
               },
               [&](std::size_t, std::size_t end, const std::string&) { engine.progress(end, count); });
         }));
  Metadata metadata = metadata_for("carriers");
  metadata.warnings = warnings;
  metadata.json_values.emplace_back("warnings", warnings_json(warnings));
  const std::vector<std::string> names{"donors_cm3",    "acceptors_cm3", "donor_energy_eV", "acceptor_energy_eV",
                                       "temperature_K", "electrons_cm3", "holes_cm3"};
  const FillRows fill = [&](std::size_t begin, std::size_t end, double* values) {
    for (std::size_t i = begin; i < end; ++i) {
      const fe::CarrierPoint p = point(i);
      const double row[] = {p.donors_cm3,    p.acceptors_cm3,          p.donor_energy_ev,   p.acceptor_energy_ev,
                            p.temperature_k, results[i].electrons_cm3, results[i].holes_cm3};
      values = std::copy(std::begin(row), std::end(row), values);
    }
  };
  OutputFile file(common.output);
  if (common.format == "json") {
    write_json(file, metadata, names, count, threads, fill);
  } else {
    write_csv(file, metadata, names, count, threads, fill);
  }
  file.commit();
  return 0;
}

int run_default_example() {
  const fe::Stack stack = fe::parse_stack_json(kDefaultExampleJson, kDefaultExampleFile);
  const std::vector<double> wavelengths{0.4, 0.5, 0.6, 0.8, 1.0, 1.1,  1.2,  1.5,  2.0, 3.0,
                                        4.0, 5.0, 6.0, 8.0, 9.0, 10.0, 12.0, 15.0, 20.0};
  const std::vector<double> temperatures{300.0, 1000.0};
  const auto points = fe::make_grid(wavelengths, {0.0}, temperatures);
  const fe::Treatment treatment = fe::resolve_treatment(stack, fe::TreatmentChoice::automatic);
  // The user did not choose this run: what lies outside the models is stated
  // once as a note under the table, not as a warning on standard error.
  const auto notes = fe::validity_warnings(stack, points.data(), points.size());

  std::vector<fe::Hemispherical> results(points.size());
  CommonOptions common;
  compute(common, [&](const fe::EngineOptions& engine) {
    fe::evaluate_hemispherical(stack, treatment, fe::Polarization::mean, points.data(), points.size(), results.data(),
                               engine);
  });

  std::printf("Kelvara %s: hemispherical spectral emittance of %s\n", kelvara_version(), stack.name.c_str());
  std::printf("stack (front to back, µm): %s\n", fe::stack_line(stack).c_str());
  std::printf("treatment: %s, unpolarized; emittance = hemispherical absorptance\n\n",
              fe::treatment_name(treatment).c_str());
  std::printf("%13s  %15s  %15s\n", "wavelength_um", "emittance_300K", "emittance_1000K");
  const std::size_t n = wavelengths.size();
  for (std::size_t i = 0; i < n; ++i)
    std::printf("%13.2f  %15.4f  %15.4f\n", wavelengths[i], results[i].absorptance, results[n + i].absorptance);
  if (!notes.empty()) std::printf("\nNotes on the models:\n");
  for (const auto& note : notes) std::printf("- %s\n", note.c_str());
  std::printf("\nFull spectrum as CSV: kelvara hemi %s --wavelength 0.4:20:0.01 --temperature 300,1000\n",
              kDefaultExampleFile);
  std::printf("More: kelvara --help\n");
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    throw OutputError{std::string("cannot write standard output: ") + std::strerror(errno)};
  return 0;
}

}  // namespace kelvara::cli
