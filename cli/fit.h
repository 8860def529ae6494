// The fit subcommand (cli/fit.cpp): stack parameters fitted to a measured spectrum.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "commands.h"

namespace kelvara::cli {

struct FitOptions {
  std::string data;                // CSV file: wavelength (µm), value[, sigma or weight]
  std::vector<std::string> fit;    // name=LOW:HIGH, name=LOW:HIGH:INITIAL or name=INITIAL
  std::vector<std::string> fixed;  // name=VALUE
  std::string quantity = "R";      // R | T | A | emittance | hemispherical
  std::string weights;             // "", "column" (third column holds weights) or a file of weights
  bool absolute_sigma = false;
  bool curve = false;    // the table is the fitted curve instead of the parameters
  unsigned samples = 0;  // points of the global stage; 0: 128 per bounded parameter (>= 256 for two or more)
  unsigned starts = 3;
  double diff_step = 1e-4;
  // kelvara serve: the measured spectrum's CSV text, parsed in memory and
  // named `data` in messages and output.
  std::string data_text;
  bool data_given = false;
};

// Adds the subcommand; its --stack option goes to `line`.
CLI::App* add_fit_command(CLI::App& app, CommonOptions& common, StackOptions& stack, FitOptions& options,
                          CLI::Option*& line);
int run_fit(const CommonOptions& common, const StackOptions& stack, const FitOptions& options);

}  // namespace kelvara::cli
