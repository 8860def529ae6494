// kelvara: reflectance, transmittance and absorptance of layered specimens,
// optical constants and carrier statistics from the command line.
//
// Exit status: 0 success, 1 bad input (stack, material, file) or failed
// output, 2 bad command line.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "commands.h"
#include "emittance.h"
#include "fit.h"
#include "kelvara/frontend/text/errors.h"
#include "kelvara/kelvara.h"
#include "output.h"
#include "serve.h"
#include "shared.h"
#include "suggest.h"

namespace {

using namespace kelvara::cli;

constexpr const char* kRtaExample = R"(
Stack files are JSON, front to back, thicknesses in µm (see examples/):
  {"layers": [{"material": "vacuum"}, {"material": "silica", "thickness": 0.1},
              {"material": "silicon", "thickness": 725}, {"material": "vacuum"}]}
Value lists: a number, a comma list, a range start:stop:step, or a mix (0.5,1:5:1).

Example: an oxidised wafer at 30 degrees, 1 to 5 µm, at room temperature and 800 K
  kelvara rta --stack "vacuum | silica 0.1 | silicon 725 | vacuum" -w 1:5:1 -a 30 -t 300,800
prints CSV with one row per point (temperature outermost, wavelength innermost)
under "# key: value" comment lines naming the stack and the treatment used:
  wavelength_um,angle_deg,temperature_K,R,T,A
  1,30,300,...
The 725 µm wafer is at least )";
// The rest of the rta example follows the coherence limit of the code.
std::string rta_example() {
  char limit[32];
  std::snprintf(limit, sizeof limit, "%g", kelvara::frontend::kIncoherentThicknessUm);
  return std::string(kRtaExample) + limit +
         " µm thick, so it is treated incoherently\n"
         "(--treatment auto): its fringes are finer than spectrometers resolve;\n"
         "--treatment coherent keeps its interference, \"silicon 725 coherent\" too.";
}

constexpr const char* kHemiExample = R"(
Example: hemispherical emittance of the default example stack at 300 K and 1000 K
  kelvara hemi examples/oxidised-wafer.json -w 0.4:20:0.1 -t 300,1000 -o emittance.csv
writes CSV columns wavelength_um,temperature_K,absorptance,one_minus_R: the
hemispherical absorptance (= emittance) and 1 - R (the emittance of an opaque
specimen), each integrated over the polar angle with weight 2 sin(theta)cos(theta),
adaptively to 1e-8 (--treatment dll-substrate: the DLL's sum over 180 angles).)";

constexpr const char* kNkExample = R"(
MATERIAL: silicon, silica, nitride, vacuum, a name of the materials library
(tungsten, W/Ordal, Si/Franta; see kelvara materials), a material file (a database
page .yml, a wavelength,n,k table, a series description), "dispersion n=C0,C1,C2 k=C0,C1,C2"
(or n=CONSTANT), "doped-silicon donors=1e19 acceptors=0" (free carriers computed
at each temperature unless electrons= and holes= are given, in cm^-3).

Example: silicon at 300 K and 1000 K between 1 and 2 µm
  kelvara nk silicon -w 1:2:0.25 -t 300,1000
prints wavelength_um,temperature_K,n,k for each point, for instance
  1,300,3.57...,...
Doped silicon in the infrared:
  kelvara nk "doped-silicon donors=1e19" -w 2:20:2 -t 300)";

constexpr const char* kMaterialsExample = R"(
Lists the built-in models and every page and temperature series of the
materials library (name, material, kind, wavelength range, temperatures,
reference). FILTER keeps the rows whose name, material, aliases or reference
contain it (case-insensitive). Any listed name works in a stack or with nk:
  kelvara materials tungsten
  kelvara nk W/Ordal -w 1:10:1
  kelvara rta --stack "vacuum | tungsten 0.1 | silicon 725 | vacuum" -w 1:10:0.5
Search order: --materials-dir, KELVARA_MATERIALS_PATH (':'-separated), the
installed library (<prefix>/share/kelvara/materials), the source tree.)";

constexpr const char* kCarriersExample = R"(
Example: free electrons and holes of phosphorus-doped silicon from 200 K to 1000 K
  kelvara carriers --donors 1e15,1e17,1e19 -t 200:1000:100
prints donors_cm3,acceptors_cm3,donor_energy_eV,acceptor_energy_eV,temperature_K,
electrons_cm3,holes_cm3, temperature innermost. Every option takes a value list;
all combinations are computed.)";

void add_common(CLI::App* command, CommonOptions& common, bool wavelength) {
  if (wavelength)
    command->add_option("-w,--wavelength", common.wavelength, "vacuum wavelengths, µm (value list)")->required();
  command
      ->add_option("-t,--temperature", common.temperature,
                   "temperatures: K, or C for °C (value list: 300,1000 or 500C:900C:100)")
      ->capture_default_str();
  command->add_option("-f,--format", common.format, "output format")
      ->check(CLI::IsMember({"csv", "json"}))
      ->capture_default_str();
  command->add_option("-o,--output", common.output, "output file (written whole or not at all); default stdout");
  command->add_option("-j,--threads", common.threads, "threads; 0 = all cores")->capture_default_str();
  if (wavelength) {
    command
        ->add_option("--extrapolate", common.extrapolate,
                     "outside a data material's range: error, or hold its end values (one warning each)")
        ->check(CLI::IsMember({"error", "hold"}))
        ->capture_default_str();
    command->add_option("--materials-dir", common.materials_dirs,
                        "folder of material files searched first (repeatable); then KELVARA_MATERIALS_PATH");
  }
}

CLI::Option* add_stack(CLI::App* command, StackOptions& stack, bool angle) {
  auto* file = command->add_option("STACK", stack.file, "JSON stack file; - reads standard input");
  auto* line =
      command
          ->add_option("-s,--stack", stack.line, "one-line stack, e.g. \"vacuum | silica 0.1 | silicon 725 | vacuum\"")
          ->excludes(file);
  if (angle)
    command->add_option("-a,--angle", stack.angle, "angles of incidence from the normal, degrees (value list)")
        ->capture_default_str();
  command->add_option("-p,--polarization", stack.polarization, "p (TM), s (TE) or mean (unpolarized)")
      ->check(CLI::IsMember({"p", "s", "mean"}))
      ->capture_default_str();
  command->add_option("--treatment", stack.treatment, treatment_help())
      ->check(CLI::IsMember(treatment_words()))
      ->capture_default_str();
  return line;
}

void error_line(const std::string& message) { std::fprintf(stderr, "kelvara: error: %s\n", message.c_str()); }

// Everything written to standard output must have reached it: a full device
// or a closed pipe turns a run that would end with `status` 0 into a failure
// with a message (a failed run has said what failed already).
int finish_standard_output(int status) {
  std::cout.flush();
  const bool flushed = std::fflush(stdout) == 0 && !std::ferror(stdout);
  const int error = errno;
  if (!flushed && status == 0) {
    error_line(std::string("cannot write standard output: ") + std::strerror(error));
    return 1;
  }
  return status;
}

int run(int argc, char** argv);

}  // namespace

int main(int argc, char** argv) { return finish_standard_output(run(argc, argv)); }

namespace {

// What the command line sets: the options of every subcommand.
struct Options {
  CommonOptions common;
  StackOptions stack;
  CarrierOptions carriers;
  std::string material;          // nk
  std::string materials_filter;  // materials
  EmittanceOptions emittance;
  FitOptions fit;
  ServeOptions serve;
};

// The subcommands, to ask which one was given, and the --stack option of
// each one that reads a stack.
struct Subcommands {
  CLI::App* rta = nullptr;
  CLI::App* hemi = nullptr;
  CLI::App* nk = nullptr;
  CLI::App* materials = nullptr;
  CLI::App* carriers = nullptr;
  std::vector<CLI::App*> emittance;  // emittance, pyrometer
  CLI::App* fit = nullptr;
  CLI::App* serve = nullptr;
  std::vector<CLI::Option*> stack_lines;
};

void add_stack_commands(CLI::App& app, Options& options, Subcommands& commands) {
  commands.rta = app.add_subcommand("rta", "R, T, A of a stack at points or over sweeps");
  commands.stack_lines.push_back(add_stack(commands.rta, options.stack, true));
  add_common(commands.rta, options.common, true);
  commands.rta->footer(rta_example());

  commands.hemi = app.add_subcommand("hemi", "hemispherical absorptance (emittance) and 1 - R of a stack");
  commands.stack_lines.push_back(add_stack(commands.hemi, options.stack, false));
  commands.hemi->add_option("--angle-tolerance", options.stack.angle_tolerance, angle_tolerance_help())
      ->capture_default_str();
  add_common(commands.hemi, options.common, true);
  commands.hemi->footer(kHemiExample);
}

void add_material_commands(CLI::App& app, Options& options, Subcommands& commands) {
  commands.nk = app.add_subcommand("nk", "n and k of any material");
  commands.nk
      ->add_option("MATERIAL", options.material,
                   "material, e.g. silicon, W/Ordal, tungsten, film.csv or \"doped-silicon donors=1e19\"")
      ->required();
  add_common(commands.nk, options.common, true);
  commands.nk->footer(kNkExample);

  CLI::App* materials = app.add_subcommand("materials", "list and search the materials library");
  commands.materials = materials;
  materials->add_option("FILTER", options.materials_filter, "text to look for in names, aliases and references");
  materials->add_option("-f,--format", options.common.format, "output format")
      ->check(CLI::IsMember({"table", "csv", "json"}))
      ->default_str("table");
  materials->add_option("--materials-dir", options.common.materials_dirs,
                        "folder of material files searched first (repeatable); then KELVARA_MATERIALS_PATH");
  materials->footer(kMaterialsExample);

  CLI::App* carrier = app.add_subcommand("carriers", "free electrons and holes of doped silicon");
  commands.carriers = carrier;
  CarrierOptions& carriers = options.carriers;
  carrier->add_option("--donors", carriers.donors, "donor concentrations, cm^-3 (value list)")->capture_default_str();
  carrier->add_option("--acceptors", carriers.acceptors, "acceptor concentrations, cm^-3 (value list)")
      ->capture_default_str();
  carrier->add_option("--donor-energy", carriers.donor_energy, "donor ionisation energies, eV (value list)")
      ->capture_default_str();
  carrier->add_option("--acceptor-energy", carriers.acceptor_energy, "acceptor ionisation energies, eV (value list)")
      ->capture_default_str();
  add_common(carrier, options.common, false);
  carrier->footer(kCarriersExample);
}

// Every subcommand with its options, in the order --help lists them.
Subcommands add_commands(CLI::App& app, Options& options) {
  Subcommands commands;
  add_stack_commands(app, options, commands);
  add_material_commands(app, options, commands);
  std::vector<CLI::Option*> emittance_lines;
  add_emittance_commands(app, options.common, options.stack, options.emittance, commands.emittance, emittance_lines);
  commands.stack_lines.insert(commands.stack_lines.end(), emittance_lines.begin(), emittance_lines.end());
  CLI::Option* fit_line = nullptr;
  commands.fit = add_fit_command(app, options.common, options.stack, options.fit, fit_line);
  commands.stack_lines.push_back(fit_line);
  commands.serve = add_serve_command(app, options.serve, options.common);
  return commands;
}

// The exit status of a command line CLI11 refused (or of --help and
// --version), its message written.
int parse_failure(const CLI::App& app, const CLI::ParseError& e, int argc, char** argv) {
  if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(e);  // --help, --version
  std::string where = "kelvara";
  for (const auto* sub : app.get_subcommands()) where += " " + sub->get_name();
  // A mistyped option also makes a required one look missing: the slip is
  // the news, so its suggestion replaces CLI11's message.
  const std::string hint = suggestion(app, argc, argv);
  error_line((hint.empty() ? std::string(e.what()) : hint) + " (see " + where + " --help)");
  return 2;
}

// Runs the subcommand given, or the default example without one.
int dispatch(const Subcommands& commands, Options& options, const char* program) {
  set_up_materials(options.common, program);
  if (commands.materials->parsed()) return run_materials(options.common, options.materials_filter);
  if (commands.rta->parsed()) return run_rta(options.common, options.stack);
  if (commands.hemi->parsed()) return run_hemi(options.common, options.stack);
  if (commands.nk->parsed()) return run_nk(options.common, options.material);
  if (commands.carriers->parsed()) return run_carriers(options.common, options.carriers);
  if (commands.emittance[0]->parsed()) return run_emittance(options.common, options.stack, options.emittance);
  if (commands.emittance[1]->parsed()) return run_pyrometer(options.common, options.stack, options.emittance);
  if (commands.fit->parsed()) return run_fit(options.common, options.stack, options.fit);
  if (commands.serve->parsed()) return run_serve(options.common, options.serve);
  return run_default_example();
}

// The exit status of `body`, or of the failure it throws, its message
// written: 2 for a bad command line, 1 for bad input, failed output and the
// rest.
int reporting_failures(const std::function<int()>& body) {
  try {
    return body();
  } catch (const UsageError& e) {
    error_line(e.message);
    return 2;
  } catch (const kelvara::frontend::InputError& e) {
    error_line(e.what());
    return 1;
  } catch (const OutputError& e) {
    error_line(e.message);
    return 1;
  } catch (const std::bad_alloc&) {
    error_line("out of memory (try a smaller sweep)");
    return 1;
  } catch (const std::exception& e) {
    error_line(std::string("internal error: ") + e.what());
    return 1;
  }
}

int run(int argc, char** argv) {
  Options options;
  CLI::App app{
      "Kelvara: reflectance, transmittance and absorptance of layered specimens.\n"
      "Without a subcommand, computes the default example (an oxidised silicon wafer with a\n"
      "nitride film) and prints a short table.",
      "kelvara"};
  app.set_version_flag("--version", std::string("kelvara ") + kelvara_version());
  app.require_subcommand(0, 1);
  app.footer("Run kelvara SUBCOMMAND --help for a worked example.");
  const Subcommands commands = add_commands(app, options);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return parse_failure(app, e, argc, argv);
  }

  for (const auto* line : commands.stack_lines)
    options.stack.line_given = options.stack.line_given || line->count() > 0;
  if (commands.materials->parsed() && commands.materials->get_option("--format")->count() == 0)
    options.common.format = "table";
  return reporting_failures([&] { return dispatch(commands, options, argc > 0 ? argv[0] : "kelvara"); });
}

}  // namespace
