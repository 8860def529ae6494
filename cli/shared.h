// Helpers the subcommands share (defined in commands.cpp): reading options and
// stacks, running a computation with a progress bar, writing tables.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "commands.h"
#include "kelvara/frontend/frontend.h"
#include "output.h"

namespace kelvara::cli {

// A value list of an option; malformed lists are usage errors. A long range
// is laid out on up to `threads` threads (0: every hardware thread).
std::vector<double> values_of(const std::string& text, const std::string& option, unsigned threads = 1);
// Temperatures typed with K or C (950C, 500C:900C:100, 27C,1000), in kelvin;
// malformed lists are usage errors.
std::vector<double> temperatures_of(const std::string& text, const std::string& option);
// Usage error unless every value lies in (low, high) or [low, high).
void check_range(const std::vector<double>& values, const std::string& option, double low, bool low_inclusive,
                 double high, const char* requirement);
// The stack of a file, standard input or --stack.
frontend::Stack read_stack(const StackOptions& options);
frontend::Polarization polarization_of(const std::string& name);
frontend::TreatmentChoice treatment_choice_of(const std::string& name);
// The accepted --treatment words and the option's help, its 100 µm rule
// stated from frontend::kIncoherentThicknessUm.
std::vector<std::string> treatment_words();
std::string treatment_help();
// The help of --angle-tolerance (hemi, emittance --hemispherical), and the
// usage error naming the option when its value is refused
// (frontend::angle_tolerance_problem).
std::string angle_tolerance_help();
void check_angle_tolerance(double tolerance);
// "kelvara: warning: TEXT" on standard error.
void warn(const std::string& text);
// Runs body(engine options) with a progress bar; returns (and writes to
// standard error) the warning about a failed carrier-solver search, if any.
std::vector<std::string> compute(const CommonOptions& common,
                                 const std::function<void(const frontend::EngineOptions&)>& body);
// Appends `more` to `warnings`.
void append(std::vector<std::string>& warnings, const std::vector<std::string>& more);
std::string warnings_json(const std::vector<std::string>& warnings);
// Writes the table as CSV or JSON to standard output or the output file.
void write(const CommonOptions& common, const Metadata& metadata, const std::vector<Column>& columns, std::size_t rows);
Metadata metadata_for(const std::string& command);

}  // namespace kelvara::cli
