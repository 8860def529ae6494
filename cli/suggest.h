// "did you mean" for mistyped options and subcommands.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace kelvara::cli {

// For a command line that CLI11 refused: "unknown option --wavelenght: did you
// mean --wavelength?" for the first option (or, before any subcommand, the
// first word) that the command does not know but closely resembles one it
// does; "" when there is none.
std::string suggestion(const CLI::App& app, int argc, const char* const* argv);

// Edit distance counting an exchange of neighbouring letters as one edit.
std::size_t edit_distance(const std::string& a, const std::string& b);

}  // namespace kelvara::cli
