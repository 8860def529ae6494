// The subcommands of the kelvara tool. Each returns the process exit status
// and throws UsageError, frontend::InputError or OutputError on bad input.
#pragma once

#include <string>

namespace kelvara::cli {

// A command-line mistake: exit status 2.
struct UsageError {
  std::string message;
};

// Options every computing subcommand has.
struct CommonOptions {
  std::string wavelength;            // value list, µm
  std::string temperature = "300";   // value list, K
  std::string format = "csv";        // csv | json
  std::string output;                // file; empty: standard output
  unsigned threads = 0;              // 0: all cores
};

struct StackOptions {
  std::string file;                  // JSON stack file, "-" for standard input
  std::string line;                  // one-line form
  bool line_given = false;           // --stack was given (possibly empty)
  std::string angle = "0";           // value list, degrees
  std::string polarization = "mean";
  std::string treatment = "auto";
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
int run_default_example();

// The embedded default example stack (JSON).
extern const char* const kDefaultExampleJson;
extern const char* const kDefaultExampleFile;

}  // namespace kelvara::cli
