#include "kelvara/frontend/errors.h"

#include <utility>

namespace kelvara::frontend {
namespace {

std::string compose(const std::string& source, int layer, const std::string& layer_label, const std::string& field,
                    const std::string& problem) {
  std::string text;
  auto part = [&text](const std::string& piece) {
    if (piece.empty()) return;
    if (!text.empty()) text += ": ";
    text += piece;
  };
  part(source);
  if (layer >= 0) {
    std::string where = "layer " + std::to_string(layer);
    if (!layer_label.empty()) where += " (" + layer_label + ")";
    part(where);
  }
  if (!field.empty()) part("field \"" + field + "\"");
  part(problem);
  return text;
}

}  // namespace

InputError::InputError(std::string source, int layer, std::string field, std::string problem,
                       std::string layer_label)
    : std::runtime_error(compose(source, layer, layer_label, field, problem)),
      source_(std::move(source)),
      layer_(layer),
      field_(std::move(field)),
      problem_(std::move(problem)) {}

InputError::InputError(std::string source, std::string problem)
    : InputError(std::move(source), -1, {}, std::move(problem)) {}

}  // namespace kelvara::frontend
