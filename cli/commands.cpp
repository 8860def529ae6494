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
#include "kelvara/kelvara.h"
#include "output.h"
#include "progress.h"
#include "shared.h"

namespace kelvara::cli {

namespace fe = kelvara::frontend;

std::vector<double> values_of(const std::string& text, const std::string& option) {
  try {
    return fe::parse_values(text, option);
  } catch (const fe::InputError& e) {
    throw UsageError{e.what()};
  }
}

std::vector<fe::Point> grid(const std::vector<double>& wavelengths, const std::vector<double>& angles,
                            const std::vector<double>& temperatures) {
  try {
    return fe::make_grid(wavelengths, angles, temperatures);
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
  if (name == "coherent") return fe::TreatmentChoice::coherent;
  if (name == "incoherent") return fe::TreatmentChoice::incoherent;
  return fe::TreatmentChoice::automatic;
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
  options.progress = [&bar](std::size_t done, std::size_t total) { return bar.update(done, total); };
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

void write(const CommonOptions& common, const Metadata& metadata, const std::vector<Column>& columns,
           std::size_t rows) {
  OutputFile file(common.output);
  if (common.format == "json") {
    write_json(file.stream(), metadata, columns, rows);
  } else {
    write_csv(file.stream(), metadata, columns, rows);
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
  std::vector<fe::Point> points;
  fe::Treatment treatment;
  std::string treatment_reason;
  fe::Polarization polarization;
  std::vector<std::string> warnings;
};

// Options first (usage errors), then the stack (input errors), then the
// treatment, which needs both.
StackRun prepare(const CommonOptions& common, const StackOptions& options, bool with_angles) {
  const auto wavelengths = values_of(common.wavelength, "--wavelength");
  check_range(wavelengths, "--wavelength", 0.0, false, HUGE_VAL, "µm is not a positive wavelength");
  std::vector<double> angles{0.0};
  if (with_angles) {
    angles = values_of(options.angle, "--angle");
    check_range(angles, "--angle", 0.0, true, 90.0, "degrees is outside [0, 90)");
  }
  const auto temperatures = values_of(common.temperature, "--temperature");
  check_range(temperatures, "--temperature", 0.0, false, HUGE_VAL, "K is not a positive temperature");
  StackRun run;
  run.points = grid(wavelengths, angles, temperatures);
  run.polarization = polarization_of(options.polarization);
  run.stack = read_stack(options);
  const fe::TreatmentChoice choice = treatment_choice_of(options.treatment);
  run.treatment = fe::resolve_treatment(run.stack, choice);
  run.treatment_reason = fe::treatment_reason(run.stack, choice, run.treatment);
  run.warnings = fe::validity_warnings(run.stack, run.points.data(), run.points.size(), extrapolation_of(common));
  for (const auto& w : run.warnings) warn(w);
  return run;
}

Metadata stack_metadata(const std::string& command, const StackRun& run) {
  Metadata metadata = metadata_for(command);
  metadata.text.emplace_back("stack_line", fe::stack_line(run.stack));
  metadata.text.emplace_back("treatment", fe::treatment_name(run.treatment));
  metadata.text.emplace_back("treatment_reason", run.treatment_reason);
  metadata.text.emplace_back("polarization", fe::polarization_name(run.polarization));
  metadata.warnings = run.warnings;
  metadata.json_values.emplace_back("stack", fe::to_json(run.stack));
  metadata.json_values.emplace_back("warnings", warnings_json(run.warnings));
  return metadata;
}

}  // namespace

int run_rta(const CommonOptions& common, const StackOptions& options) {
  StackRun run = prepare(common, options, /*with_angles=*/true);
  std::vector<fe::Rta> results(run.points.size());
  append(run.warnings, compute(common, [&](const fe::EngineOptions& engine) {
           fe::evaluate_rta(run.stack, run.treatment, run.polarization, run.points.data(), run.points.size(),
                            results.data(), engine);
         }));
  const fe::Point* p = run.points.data();
  const fe::Rta* r = results.data();
  const std::vector<Column> columns{column("wavelength_um", p, &fe::Point::wavelength_um),
                                    column("angle_deg", p, &fe::Point::angle_deg),
                                    column("temperature_K", p, &fe::Point::temperature_k),
                                    column("R", r, &fe::Rta::R),
                                    column("T", r, &fe::Rta::T),
                                    column("A", r, &fe::Rta::A)};
  write(common, stack_metadata("rta", run), columns, results.size());
  return 0;
}

int run_hemi(const CommonOptions& common, const StackOptions& options) {
  StackRun run = prepare(common, options, /*with_angles=*/false);
  std::vector<fe::Hemispherical> results(run.points.size());
  append(run.warnings, compute(common, [&](const fe::EngineOptions& engine) {
           fe::evaluate_hemispherical(run.stack, run.treatment, run.polarization, run.points.data(), run.points.size(),
                                      results.data(), engine);
         }));
  const fe::Point* p = run.points.data();
  const fe::Hemispherical* h = results.data();
  const std::vector<Column> columns{column("wavelength_um", p, &fe::Point::wavelength_um),
                                    column("temperature_K", p, &fe::Point::temperature_k),
                                    column("absorptance", h, &fe::Hemispherical::absorptance),
                                    column("one_minus_R", h, &fe::Hemispherical::one_minus_r)};
  write(common, stack_metadata("hemi", run), columns, results.size());
  return 0;
}

int run_nk(const CommonOptions& common, const std::string& material_text) {
  const auto wavelengths = values_of(common.wavelength, "--wavelength");
  check_range(wavelengths, "--wavelength", 0.0, false, HUGE_VAL, "µm is not a positive wavelength");
  const auto temperatures = values_of(common.temperature, "--temperature");
  check_range(temperatures, "--temperature", 0.0, false, HUGE_VAL, "K is not a positive temperature");
  const auto points = grid(wavelengths, {0.0}, temperatures);
  const fe::Layer material = fe::parse_material(material_text, "MATERIAL");
  auto warnings = fe::validity_warnings(material, points.data(), points.size(), extrapolation_of(common));
  for (const auto& w : warnings) warn(w);

  std::vector<fe::OpticalConstants> results(points.size());
  append(warnings, compute(common, [&](const fe::EngineOptions& engine) {
           fe::evaluate_nk(material, points.data(), points.size(), results.data(), engine);
         }));
  const fe::Point* p = points.data();
  const fe::OpticalConstants* nk = results.data();
  const std::vector<Column> columns{
      column("wavelength_um", p, &fe::Point::wavelength_um), column("temperature_K", p, &fe::Point::temperature_k),
      column("n", nk, &fe::OpticalConstants::n), column("k", nk, &fe::OpticalConstants::k)};
  Metadata metadata = metadata_for("nk");
  metadata.text.emplace_back("material", fe::describe_layer(material, false));
  metadata.warnings = warnings;
  metadata.json_values.emplace_back("warnings", warnings_json(warnings));
  write(common, metadata, columns, results.size());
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
  const auto temperatures = values_of(common.temperature, "--temperature");
  check_range(temperatures, "--temperature", 0.0, false, HUGE_VAL, "K is not a positive temperature");

  const double size = static_cast<double>(donors.size()) * static_cast<double>(acceptors.size()) *
                      static_cast<double>(donor_energies.size()) * static_cast<double>(acceptor_energies.size()) *
                      static_cast<double>(temperatures.size());
  if (size > static_cast<double>(fe::kMaxSweepPoints))
    throw UsageError{"the sweep holds more than " + std::to_string(fe::kMaxSweepPoints) + " points"};
  // Temperature innermost: one temperature series per dopant set.
  std::vector<fe::CarrierPoint> points;
  points.reserve(static_cast<std::size_t>(size));
  for (double nd : donors)
    for (double na : acceptors)
      for (double ed : donor_energies)
        for (double ea : acceptor_energies)
          for (double t : temperatures) points.push_back(fe::CarrierPoint{nd, na, ed, ea, t});

  auto warnings = fe::carrier_warnings(points.data(), points.size());
  for (const auto& w : warnings) warn(w);

  std::vector<fe::Carriers> results(points.size());
  append(warnings, compute(common, [&](const fe::EngineOptions& engine) {
           fe::evaluate_carriers(points.data(), points.size(), results.data(), engine);
         }));
  const fe::CarrierPoint* p = points.data();
  const fe::Carriers* c = results.data();
  const std::vector<Column> columns{column("donors_cm3", p, &fe::CarrierPoint::donors_cm3),
                                    column("acceptors_cm3", p, &fe::CarrierPoint::acceptors_cm3),
                                    column("donor_energy_eV", p, &fe::CarrierPoint::donor_energy_ev),
                                    column("acceptor_energy_eV", p, &fe::CarrierPoint::acceptor_energy_ev),
                                    column("temperature_K", p, &fe::CarrierPoint::temperature_k),
                                    column("electrons_cm3", c, &fe::Carriers::electrons_cm3),
                                    column("holes_cm3", c, &fe::Carriers::holes_cm3)};
  Metadata metadata = metadata_for("carriers");
  metadata.warnings = warnings;
  metadata.json_values.emplace_back("warnings", warnings_json(warnings));
  write(common, metadata, columns, results.size());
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
  std::printf("%s treatment, unpolarized; emittance = hemispherical absorptance\n\n", fe::treatment_name(treatment));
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
