// kelvara emittance and kelvara pyrometer: Planck-weighted emittance of a stack
// against temperature, and what a pyrometer reads from it.
#include "emittance.h"

#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>

#include "kelvara/frontend/radiometry/emittance.h"
#include "shared.h"

namespace kelvara::cli {

namespace fe = kelvara::frontend;

namespace {

constexpr const char* kEmittanceExample = R"(
Temperatures in K, or with C for degrees Celsius: 300:1300:50, 950C, 500C:900C:100.
The emittance at each temperature is the Planck-weighted mean of the spectral
emittance over the band (default: every wavelength the stack's optical
constants cover), by adaptive quadrature to --tolerance (absolute).

Example: total hemispherical emittance of the default wafer from 300 K to 1300 K
  kelvara emittance examples/oxidised-wafer.json -t 300:1300:100 --hemispherical
prints temperature_K,emittance,error_estimate,covered_fraction,... one row per
temperature. covered_fraction is the part of the blackbody power inside the
covered wavelengths (`kelvara materials` lists each material's range); below
99 % a warning says so.
--beyond exclude (default) renormalises over the covered band; --beyond grey
holds the emittance at each covered end beyond it.
Band emittance at 20 degrees for a 0.9-1.0 µm pyrometer:
  kelvara emittance --stack "vacuum | silica 0.1 | silicon 725 | vacuum" -t 500:1300:100 --band 0.9:1.0 --angle 20
Absorptance of the radiation of a 3000 K lamp by a wafer at 300 K to 900 K:
  kelvara emittance examples/oxidised-wafer.json -t 300:900:100 --source-temperature 3000 --hemispherical)";

constexpr const char* kPyrometerExample = R"(
A pyrometer with a band (µm), optional response table and emissivity setting
looks at the stack at its angle of view. --reading gives the true temperature
for each reading; --temperature the reading at each true temperature. Both
take K or C (950C). Reflected radiation of the surroundings is not counted.

Example: what a 0.9-1.0 µm pyrometer set to 0.7 reads from the default wafer
  kelvara pyrometer examples/oxidised-wafer.json --band 0.9:1.0 --emissivity 0.7 -t 600C:1000C:100
and the true temperature behind a reading of 950 °C:
  kelvara pyrometer examples/oxidised-wafer.json --band 0.9:1.0 --emissivity 0.7 --reading 950C
Ratio (two-colour) pyrometer: a second band and the emissivity-ratio setting
  kelvara pyrometer examples/oxidised-wafer.json --band 0.85:0.9 --second-band 1.0:1.05 --reading 950C
A single wavelength is written as one number: --band 0.95.)";

// "L1:L2" or "L" (one wavelength), µm.
std::pair<double, double> band_of(const std::string& text, const std::string& option) {
  const std::size_t colon = text.find(':');
  try {
    if (colon == std::string::npos) {
      const auto v = fe::parse_values(text, option);
      if (v.size() == 1 && v[0] > 0.0) return {v[0], v[0]};
    } else if (text.find(':', colon + 1) == std::string::npos) {
      const auto low = fe::parse_values(text.substr(0, colon), option);
      const auto high = fe::parse_values(text.substr(colon + 1), option);
      if (low.size() == 1 && high.size() == 1 && low[0] >= 0.0 && high[0] > low[0]) return {low[0], high[0]};
    }
  } catch (const fe::InputError&) {
  }
  throw UsageError{option + ": expected LOW:HIGH in µm with 0 <= LOW < HIGH, or one wavelength (got \"" + text + "\")"};
}

std::shared_ptr<const fe::Response> response_of(const std::string& path, const std::string& text = {},
                                                bool given = false) {
  if (given) return std::make_shared<const fe::Response>(fe::parse_response(text, path));
  if (path.empty()) return nullptr;
  return std::make_shared<const fe::Response>(fe::read_response_file(path));
}

fe::Beyond beyond_of(const std::string& name) { return name == "grey" ? fe::Beyond::grey : fe::Beyond::exclude; }

std::string band_text(double low, double high) {
  if (low == high) return number_text(low) + " µm";
  return number_text(low) + "-" + (std::isfinite(high) ? number_text(high) : std::string("inf")) + " µm";
}

}  // namespace

void add_emittance_commands(CLI::App& app, CommonOptions& common, StackOptions& stack, EmittanceOptions& options,
                            std::vector<CLI::App*>& commands, std::vector<CLI::Option*>& lines) {
  auto add_stack_and_output = [&](CLI::App* command) {
    auto* file = command->add_option("STACK", stack.file, "JSON stack file; - reads standard input");
    lines.push_back(command
                        ->add_option("-s,--stack", stack.line,
                                     "one-line stack, e.g. \"vacuum | silica 0.1 | silicon 725 | vacuum\"")
                        ->excludes(file));
    command->add_option("-p,--polarization", stack.polarization, "p (TM), s (TE) or mean (unpolarized)")
        ->check(CLI::IsMember({"p", "s", "mean"}))
        ->capture_default_str();
    command->add_option("--treatment", stack.treatment, treatment_help())
        ->check(CLI::IsMember(treatment_words()))
        ->capture_default_str();
    command
        ->add_option("--beyond", options.beyond,
                     "outside the covered wavelengths: exclude (renormalise) or grey (hold the end values)")
        ->check(CLI::IsMember({"exclude", "grey"}))
        ->capture_default_str();
    command->add_option("-f,--format", common.format, "output format")
        ->check(CLI::IsMember({"csv", "json"}))
        ->capture_default_str();
    command->add_option("-o,--output", common.output, "output file (written whole or not at all); default stdout");
    command->add_option("-j,--threads", common.threads, "threads; 0 = all cores")->capture_default_str();
  };

  auto* emittance = app.add_subcommand("emittance", "Planck-weighted total or band emittance against temperature");
  add_stack_and_output(emittance);
  emittance->add_option("-t,--temperature", options.temperature, "temperatures of the stack: K, or C for °C")
      ->required();
  emittance->add_option("--band", options.band, "band LOW:HIGH in µm (default: the covered wavelengths)");
  emittance->add_option("--response", options.response, "response table: wavelength µm, relative response");
  auto* angle =
      emittance->add_option("-a,--angle", options.angle, "direction, degrees from the normal")->capture_default_str();
  auto* hemispherical =
      emittance->add_flag("--hemispherical", options.hemispherical, "hemispherical emittance")->excludes(angle);
  emittance->add_option("--source-temperature", options.source_temperature,
                        "absorptance of a source at this temperature (K or C) instead of emittance");
  emittance->add_option("--tolerance", options.tolerance, "quadrature tolerance, absolute")->capture_default_str();
  emittance->add_option("--angle-tolerance", stack.angle_tolerance, "with --hemispherical: " + angle_tolerance_help())
      ->needs(hemispherical)
      ->capture_default_str();
  emittance->footer(kEmittanceExample);
  commands.push_back(emittance);

  auto* pyrometer = app.add_subcommand("pyrometer", "pyrometer readings of a stack, and true temperatures");
  add_stack_and_output(pyrometer);
  pyrometer->add_option("--band", options.band, "band LOW:HIGH in µm, or one wavelength")->required();
  pyrometer->add_option("--response", options.response, "response table: wavelength µm, relative response");
  pyrometer->add_option("--emissivity", options.emissivity, "emissivity setting")->capture_default_str();
  pyrometer->add_option("-a,--angle", options.angle, "angle of view, degrees from the normal")->capture_default_str();
  auto* reading = pyrometer->add_option("--reading", options.reading, "readings: K, or C for °C");
  pyrometer->add_option("-t,--temperature", options.temperature, "true temperatures: K, or C for °C")
      ->excludes(reading);
  auto* second = pyrometer->add_option("--second-band", options.second_band,
                                       "ratio pyrometer: the longer band LOW:HIGH in µm, or one wavelength");
  pyrometer->add_option("--second-response", options.second_response, "response table of the second band")
      ->needs(second);
  pyrometer
      ->add_option("--emissivity-ratio", options.emissivity_ratio,
                   "ratio pyrometer: its emissivity-ratio (slope) setting")
      ->needs(second)
      ->capture_default_str();
  pyrometer->add_option("--tolerance", options.pyrometer_tolerance, "quadrature tolerance of the band emittances")
      ->capture_default_str();
  pyrometer->footer(kPyrometerExample);
  commands.push_back(pyrometer);
}

int run_emittance(const CommonOptions& common, const StackOptions& stack_options, const EmittanceOptions& options) {
  const auto temperatures = temperatures_of(options.temperature, "--temperature");
  fe::EmittanceSettings settings;
  if (!options.band.empty()) std::tie(settings.band_low_um, settings.band_high_um) = band_of(options.band, "--band");
  check_range({options.angle}, "--angle", 0.0, true, 90.0, "degrees is outside [0, 90)");
  settings.angle_deg = options.angle;
  settings.hemispherical = options.hemispherical;
  settings.polarization = polarization_of(stack_options.polarization);
  settings.treatment = treatment_choice_of(stack_options.treatment);
  settings.beyond = beyond_of(options.beyond);
  if (!(options.tolerance > 0.0)) throw UsageError{"--tolerance: must be a positive number"};
  settings.tolerance = options.tolerance;
  check_angle_tolerance(stack_options.angle_tolerance);
  settings.angle_tolerance = stack_options.angle_tolerance;
  if (!options.source_temperature.empty())
    settings.source_temperature_k = temperatures_of(options.source_temperature, "--source-temperature").at(0);
  const fe::Stack stack = read_stack(stack_options);
  settings.response = response_of(options.response, options.response_text, options.response_given);

  fe::EmittanceRun run;
  const auto solver_warnings = compute(common, [&](const fe::EngineOptions& engine) {
    run = fe::compute_emittance(stack, temperatures, settings, engine);
  });
  for (const auto& w : run.warnings) warn(w);
  append(run.warnings, solver_warnings);

  const fe::EmittanceValue* v = run.values.data();
  std::vector<Column> columns{
      column("temperature_K", v, &fe::EmittanceValue::temperature_k),
      column(settings.source_temperature_k > 0.0 ? "absorptance" : "emittance", v, &fe::EmittanceValue::emittance),
      column("error_estimate", v, &fe::EmittanceValue::error_estimate),
      column("covered_fraction", v, &fe::EmittanceValue::covered_fraction),
      column("covered_emittance", v, &fe::EmittanceValue::covered_emittance)};
  if (settings.beyond == fe::Beyond::grey) {
    columns.push_back(column("short_end_emittance", v, &fe::EmittanceValue::short_end));
    columns.push_back(column("long_end_emittance", v, &fe::EmittanceValue::long_end));
  }
  Metadata metadata = metadata_for("emittance");
  metadata.text.emplace_back("stack_line", fe::stack_line(stack));
  metadata.text.emplace_back("treatment", fe::treatment_name(run.treatment));
  metadata.text.emplace_back("treatment_reason", fe::treatment_reason(stack, settings.treatment, run.treatment));
  metadata.text.emplace_back("polarization", fe::polarization_name(settings.polarization));
  metadata.text.emplace_back(
      "direction", settings.hemispherical ? std::string("hemispherical") : number_text(settings.angle_deg) + " deg");
  metadata.text.emplace_back("band", band_text(run.band_low_um, run.band_high_um));
  metadata.text.emplace_back("covered", band_text(run.covered_low_um, run.covered_high_um));
  metadata.text.emplace_back("beyond", fe::beyond_name(settings.beyond));
  metadata.text.emplace_back("tolerance", number_text(settings.tolerance));
  // Named only when tightened, so that the default's output stays as it was.
  if (settings.angle_tolerance != fe::kDefaultAngleTolerance)
    metadata.text.emplace_back("angle_tolerance", number_text(settings.angle_tolerance));
  if (settings.response) metadata.text.emplace_back("response", settings.response->source);
  if (settings.source_temperature_k > 0.0)
    metadata.text.emplace_back("source_temperature_K", number_text(settings.source_temperature_k));
  metadata.json_values.emplace_back("stack", fe::to_json(stack));
  metadata.json_values.emplace_back("evaluations", std::to_string(run.evaluations));
  metadata.warnings = run.warnings;
  metadata.json_values.emplace_back("warnings", warnings_json(run.warnings));
  write(common, metadata, columns, run.values.size());
  return 0;
}

namespace {

// Degrees Celsius, rounded to 1e-9 K so that a temperature typed as 800C reads
// back as 800, not 800.0000000000001 (the solved temperatures are good to 1e-4 K).
double celsius(double kelvin) { return std::round((kelvin - 273.15) * 1e9) / 1e9; }

// Output rows of pyrometry, with both temperature scales.
struct PyrometerRow {
  double true_k, reading_k, true_c, reading_c, band_emittance, second_emittance;
};

}  // namespace

int run_pyrometer(const CommonOptions& common, const StackOptions& stack_options, const EmittanceOptions& options) {
  if (options.reading.empty() == options.temperature.empty())
    throw UsageError{
        "give --reading (true temperatures for readings) or --temperature (readings at true "
        "temperatures)"};
  const bool inverse = !options.reading.empty();
  const auto temperatures =
      inverse ? temperatures_of(options.reading, "--reading") : temperatures_of(options.temperature, "--temperature");
  fe::Pyrometer first;
  std::tie(first.band_low_um, first.band_high_um) = band_of(options.band, "--band");
  if (const std::string problem = fe::emissivity_problem(options.emissivity); !problem.empty())
    throw UsageError{"--emissivity: " + problem};
  first.emissivity = options.emissivity;
  check_range({options.angle}, "--angle", 0.0, true, 90.0, "degrees is outside [0, 90)");
  first.angle_deg = options.angle;
  first.polarization = polarization_of(stack_options.polarization);
  const bool ratio = !options.second_band.empty();
  fe::Pyrometer second = first;
  if (ratio) std::tie(second.band_low_um, second.band_high_um) = band_of(options.second_band, "--second-band");
  if (ratio && !(options.emissivity_ratio > 0.0)) throw UsageError{"--emissivity-ratio: must be a positive number"};
  if (!(options.pyrometer_tolerance > 0.0)) throw UsageError{"--tolerance: must be a positive number"};
  fe::PyrometryOptions settings;
  settings.treatment = treatment_choice_of(stack_options.treatment);
  settings.beyond = beyond_of(options.beyond);
  settings.tolerance = options.pyrometer_tolerance;
  const fe::Stack stack = read_stack(stack_options);
  first.response = response_of(options.response, options.response_text, options.response_given);
  second.response =
      ratio ? response_of(options.second_response, options.second_response_text, options.second_response_given)
            : nullptr;

  fe::PyrometerRun run;
  const auto solver_warnings = compute(common, [&](const fe::EngineOptions& engine) {
    if (ratio) {
      run = inverse
                ? fe::ratio_true_temperatures(stack, temperatures, first, second, options.emissivity_ratio, settings,
                                              engine)
                : fe::ratio_readings(stack, temperatures, first, second, options.emissivity_ratio, settings, engine);
    } else {
      run = inverse ? fe::true_temperatures(stack, temperatures, first, settings, engine)
                    : fe::pyrometer_readings(stack, temperatures, first, settings, engine);
    }
  });
  for (const auto& w : run.warnings) warn(w);
  append(run.warnings, solver_warnings);

  std::vector<PyrometerRow> rows(run.values.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const fe::PyrometerValue& v = run.values[i];
    rows[i] = PyrometerRow{v.true_k,         v.reading_k,       celsius(v.true_k), celsius(v.reading_k),
                           v.band_emittance, v.second_emittance};
  }
  const PyrometerRow* r = rows.data();
  // One column order whichever side was given, so that a script reads both.
  std::vector<Column> columns{
      column("true_temperature_K", r, &PyrometerRow::true_k), column("reading_K", r, &PyrometerRow::reading_k),
      column("true_temperature_C", r, &PyrometerRow::true_c), column("reading_C", r, &PyrometerRow::reading_c)};
  columns.push_back(column("band_emittance", r, &PyrometerRow::band_emittance));
  if (ratio) columns.push_back(column("second_band_emittance", r, &PyrometerRow::second_emittance));

  Metadata metadata = metadata_for("pyrometer");
  metadata.text.emplace_back("stack_line", fe::stack_line(stack));
  const fe::Treatment treatment = fe::resolve_treatment(stack, settings.treatment);
  metadata.text.emplace_back("treatment", fe::treatment_name(treatment));
  metadata.text.emplace_back("treatment_reason", fe::treatment_reason(stack, settings.treatment, treatment));
  metadata.text.emplace_back("band", band_text(first.band_low_um, first.band_high_um));
  if (ratio) {
    metadata.text.emplace_back("second_band", band_text(second.band_low_um, second.band_high_um));
    metadata.text.emplace_back("emissivity_ratio", number_text(options.emissivity_ratio));
  } else {
    metadata.text.emplace_back("emissivity", number_text(first.emissivity));
  }
  metadata.text.emplace_back("angle_deg", number_text(first.angle_deg));
  metadata.text.emplace_back("polarization", fe::polarization_name(first.polarization));
  metadata.text.emplace_back("beyond", fe::beyond_name(settings.beyond));
  metadata.json_values.emplace_back("stack", fe::to_json(stack));
  metadata.warnings = run.warnings;
  metadata.json_values.emplace_back("warnings", warnings_json(run.warnings));
  write(common, metadata, columns, rows.size());
  return 0;
}

}  // namespace kelvara::cli
