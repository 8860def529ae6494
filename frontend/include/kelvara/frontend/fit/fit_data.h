// What the fitters of the command-line tool and of Python share: the reader
// of measured data, and the rules that refuse data or a model no fit can use,
// with one message each.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kelvara::frontend {

// Measured data files are tables of a few thousand rows; the bound keeps a
// device or a wrong path from being read until memory runs out.
inline constexpr std::size_t kMaxDataFileBytes = std::size_t{64} << 20;

// Rows of numbers from a table file (kelvara/frontend/text/table.h: fields
// separated by commas, semicolons or white space; '#' comments; one header
// line of names before the first row; a UTF-8 byte-order mark ignored).
// Every row as wide as the first, of a width in [min_width, max_width]
// (`expected` names them in messages). Refuses, naming the line, a row that
// is not of finite numbers. The file must be a regular file of at most
// kMaxDataFileBytes. Throws InputError.
std::vector<std::vector<double>> read_number_rows(const std::string& path, std::size_t min_width, std::size_t max_width,
                                                  const std::string& expected);
// The same rows from text already in memory (an upload); `path` names it in
// messages.
std::vector<std::vector<double>> parse_number_rows(std::string_view text, const std::string& path,
                                                   std::size_t min_width, std::size_t max_width,
                                                   const std::string& expected);

// Checks the data of a fit: residuals are (model - measured) * scale, with
// models between 0 and 1. Refuses (InputError from `source`, naming the row
// counted from 1) a wavelength that is not positive, a measured value or
// scale that is not finite, a row whose squared residual would overflow
// for a model in [0, 1] (so that no start could have a finite chi2), and
// data whose scales are all 0 (every weight 0: nothing to fit).
void check_fit_data(const std::vector<double>& wavelength, const std::vector<double>& measured,
                    const std::vector<double>& scale, const std::string& source);

// The problem of a model that is not a number at some data points, for a
// fit that must fail: how many and which points, at which parameter values,
// and why (`warnings`: the validity warnings of the stack there, or none).
std::string model_nan_problem(const std::vector<double>& wavelength, const std::vector<double>& model,
                              const std::vector<std::string>& names, const std::vector<double>& values,
                              const std::vector<std::string>& warnings);

// The problem of a free parameter whose start `value` is a value its fields
// take but which cannot be varied on both sides of it (a thickness of 0):
// `problem` is what a value beside it earns (its "(got ...)" left out). The
// caller adds how to give bounds.
std::string edge_start_problem(const std::string& name, double value, const std::string& problem);

}  // namespace kelvara::frontend
