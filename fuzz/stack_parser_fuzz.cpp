// Fuzz target: the stack-description parser shared by the command-line tool
// and the Python package.
//
// The first byte chooses the reader, the rest is the text: a JSON stack file,
// the one-line form, or a single material; or, since inputs of a few
// kilobytes cannot nest deeply, a JSON document nested up to 131 070 levels
// deep around the rest of the text. Checked on every input:
//   - the parser either returns or throws InputError with a non-empty message
//     that names the source; any other exception escapes and is reported;
//   - a returned stack passes check_stack;
//   - it survives its own JSON form unchanged, bit for bit, and its one-line
//     form reads back to the same one-line form.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "kelvara/frontend/stack/stack.h"
#include "kelvara/frontend/text/errors.h"

namespace {

namespace fe = kelvara::frontend;

constexpr std::string_view kSource = "fuzz-source";

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "kelvara stack parser fuzz check failed: %s\n%s\n", what, detail.c_str());
  std::abort();
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool same_optional(const std::optional<double>& a, const std::optional<double>& b) {
  return a.has_value() == b.has_value() && (!a || same_bits(*a, *b));
}

bool same_layer(const fe::Layer& a, const fe::Layer& b) {
  if (a.material != b.material || !same_bits(a.thickness_um, b.thickness_um) || a.label != b.label) return false;
  for (int j = 0; j < 3; ++j)
    if (!same_bits(a.dispersion.n[j], b.dispersion.n[j]) || !same_bits(a.dispersion.k[j], b.dispersion.k[j]))
      return false;
  const fe::Doping &x = a.doping, &y = b.doping;
  return same_bits(x.donors_cm3, y.donors_cm3) && same_bits(x.acceptors_cm3, y.acceptors_cm3) &&
         same_bits(x.donor_energy_ev, y.donor_energy_ev) && same_bits(x.acceptor_energy_ev, y.acceptor_energy_ev) &&
         same_optional(x.free_electrons_cm3, y.free_electrons_cm3) && same_optional(x.free_holes_cm3, y.free_holes_cm3);
}

void check_round_trips(const fe::Stack& stack) {
  try {
    fe::check_stack(stack);
  } catch (const fe::InputError& e) {
    fail("a parsed stack fails check_stack", e.what());
  }
  const std::string json = fe::to_json(stack);
  fe::Stack from_json;
  try {
    from_json = fe::parse_stack_json(json, kSource);
  } catch (const fe::InputError& e) {
    fail("the JSON form of a parsed stack does not parse", json + "\n" + e.what());
  }
  if (from_json.name != stack.name || from_json.layers.size() != stack.layers.size())
    fail("the JSON form changes the stack", json);
  for (std::size_t i = 0; i < stack.layers.size(); ++i)
    if (!same_layer(stack.layers[i], from_json.layers[i])) fail("the JSON form changes a layer", json);

  const std::string line = fe::to_line(stack);
  try {
    const std::string again = fe::to_line(fe::parse_stack_line(line, kSource));
    if (again != line) fail("the one-line form does not read back to itself", line + "\n" + again);
  } catch (const fe::InputError& e) {
    fail("the one-line form of a parsed stack does not parse", line + "\n" + e.what());
  }
}

// A document nested `depth` levels deep (from two bytes, times two) in arrays,
// objects or both (a third byte), optionally as the "layers" of a stack,
// around `inner`, closed or left open.
std::string nested_document(const uint8_t* data, std::size_t size, std::string_view& inner) {
  std::size_t depth = 0;
  uint8_t shape = 0;
  if (size >= 3) {
    depth = 2 * (static_cast<std::size_t>(data[0]) << 8 | data[1]);
    shape = data[2];
    inner = std::string_view(reinterpret_cast<const char*>(data + 3), size - 3);
  }
  std::string text = (shape & 4) ? "{\"layers\": " : "";
  std::string closing;
  for (std::size_t level = 0; level < depth; ++level) {
    const bool object = (shape & 3) == 1 || ((shape & 3) == 2 && level % 2 == 1);
    text += object ? "{\"a\": " : "[";
    closing += object ? '}' : ']';
  }
  text += inner;
  if (!(shape & 8)) text.append(closing.rbegin(), closing.rend());
  if (shape & 4) text += "}";
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int reader = data[0] % 4;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    if (reader == 3) {
      const std::string document = nested_document(data + 1, size - 1, text);
      check_round_trips(fe::parse_stack_json(document, kSource));
    } else if (reader == 0) {
      check_round_trips(fe::parse_stack_json(text, kSource));
    } else if (reader == 1) {
      check_round_trips(fe::parse_stack_line(text, kSource));
    } else {
      const fe::Layer layer = fe::parse_material(text, kSource);
      (void)fe::describe_layer(layer, false);
    }
  } catch (const fe::InputError& e) {
    const std::string message = e.what();
    if (message.empty() || message.find(kSource) == std::string::npos)
      fail("an input error does not name its source", message);
  }
  return 0;
}
