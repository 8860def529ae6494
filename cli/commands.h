// The subcommands of the kelvara tool. Each returns the process exit status
// and throws UsageError, frontend::InputError or OutputError on bad input.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "kelvara/frontend/materials/material_library.h"
#include "kelvara/frontend/stack/arrays.h"

namespace kelvara::cli {

// A command-line mistake: exit status 2.
struct UsageError {
  std::string message;
};

// Options every computing subcommand has.
struct CommonOptions {
  std::string wavelength;                   // value list, µm
  std::string temperature = "300";          // value list, K
  std::string format = "csv";               // csv | json
  std::string output;                       // file; empty: standard output
  unsigned threads = 0;                     // 0: all cores
  std::string extrapolate = "error";        // outside a data material's range: error | hold
  std::vector<std::string> materials_dirs;  // --materials-dir, searched first
  // kelvara serve: the table goes to this stream (not closed) instead of
  // `output`, and the computation stops with frontend::Cancelled once
  // keep_going() says false (the client went away).
  std::FILE* sink = nullptr;
  std::function<bool()> keep_going;
};

struct StackOptions {
  std::string file;         // JSON stack file, "-" for standard input
  std::string line;         // one-line form
  bool line_given = false;  // --stack was given (possibly empty)
  std::string json;         // kelvara serve: a JSON stack document, parsed in memory
  bool json_given = false;
  std::string angle = "0";  // value list, degrees
  std::string polarization = "mean";
  std::string treatment = "auto";
  // hemi, emittance --hemispherical: absolute accuracy of the general
  // solver's integral over the angle of incidence (checked by
  // angle_tolerance_check).
  double angle_tolerance = frontend::kDefaultAngleTolerance;
};

struct CarrierOptions {
  std::string donors = "0";
  std::string acceptors = "0";
  std::string donor_energy = "0.045";
  std::string acceptor_energy = "0.045";
};

int run_rta(const CommonOptions& common, const StackOptions& stack);
int run_hemi(const CommonOptions& common, const StackOptions& stack);
int run_nk(const CommonOptions& common, const std::string& material);
int run_carriers(const CommonOptions& common, const CarrierOptions& carriers);
// The materials library: built-ins, pages and series with range and source.
int run_materials(const CommonOptions& common, const std::string& filter);
// The rows of the library as the JSON array `kelvara materials -f json` prints.
std::string materials_json(const std::vector<frontend::LibraryRow>& rows);
// Registers the search path of the materials library: --materials-dir, then
// (after KELVARA_MATERIALS_PATH) the installed library next to the binary.
void set_up_materials(const CommonOptions& common, const char* argv0);
int run_default_example();

// The embedded default example stack (JSON).
extern const char* const kDefaultExampleJson;
extern const char* const kDefaultExampleFile;

}  // namespace kelvara::cli
