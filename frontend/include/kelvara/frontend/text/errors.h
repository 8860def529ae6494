// Errors raised by the front end (stack parser, sweep parser, evaluation
// engine). The numerical library itself never throws; everything here is about
// descriptions a person wrote.
#pragma once

#include <stdexcept>
#include <string>

namespace kelvara::frontend {

// Bad input: a stack description, a material, a value list or a point that
// cannot be computed. what() is one line naming the place first and the
// problem second, e.g.
//   stack.json: layer 2 (silicon): field "thickness": must not be negative (got -5)
class InputError : public std::runtime_error {
 public:
  // source: file name, "--stack", "<json>", an option name such as
  //         "--wavelength", or "point 17"; may be empty.
  // layer:  layer index (0 = incidence medium) or -1 when no layer is concerned.
  // field:  the JSON field or key=value name, or empty.
  // Bytes that are not UTF-8 are written as \xNN, and a long field name is
  // shortened, so that what() is one line of text of bounded length.
  InputError(std::string source, int layer, std::string field, std::string problem, std::string layer_label = {});
  // Shorthand for errors that concern no layer.
  InputError(std::string source, std::string problem);

  const std::string& source() const noexcept { return source_; }
  int layer() const noexcept { return layer_; }
  const std::string& field() const noexcept { return field_; }
  const std::string& problem() const noexcept { return problem_; }

 private:
  struct Parts {
    std::string source;
    int layer;
    std::string field;
    std::string problem;
    std::string layer_label;
  };
  explicit InputError(Parts parts);

  std::string source_;
  int layer_;
  std::string field_;
  std::string problem_;
};

// A progress callback asked the engine to stop (it returned false).
class Cancelled : public std::runtime_error {
 public:
  Cancelled() : std::runtime_error("computation cancelled") {}
};

}  // namespace kelvara::frontend
