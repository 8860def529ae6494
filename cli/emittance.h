// The emittance and pyrometer subcommands (cli/emittance.cpp).
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "commands.h"

namespace kelvara::cli {

struct EmittanceOptions {
  std::string temperature;  // typed temperatures (K, or C)
  std::string band;         // LOW:HIGH µm, or one wavelength
  std::string response;     // response table file
  double angle = 0.0;       // degrees
  bool hemispherical = false;
  std::string source_temperature;  // typed temperature of another source
  std::string beyond = "exclude";  // exclude | grey
  double tolerance = 1e-4;         // emittance: absolute quadrature tolerance
  // pyrometer
  std::string reading;  // typed readings
  double emissivity = 1.0;
  std::string second_band;  // ratio pyrometers
  std::string second_response;
  double emissivity_ratio = 1.0;
  double pyrometer_tolerance = 1e-7;
  // kelvara serve: the response tables as text, parsed in memory and named
  // by `response` and `second_response` in messages and output.
  std::string response_text, second_response_text;
  bool response_given = false, second_response_given = false;
};

// Adds the two subcommands; their --stack options go to `lines`.
void add_emittance_commands(CLI::App& app, CommonOptions& common, StackOptions& stack, EmittanceOptions& options,
                            std::vector<CLI::App*>& commands, std::vector<CLI::Option*>& lines);
int run_emittance(const CommonOptions& common, const StackOptions& stack, const EmittanceOptions& options);
int run_pyrometer(const CommonOptions& common, const StackOptions& stack, const EmittanceOptions& options);

}  // namespace kelvara::cli
