#include "suggest.h"

#include <algorithm>
#include <vector>

namespace kelvara::cli {

std::size_t edit_distance(const std::string& a, const std::string& b) {
  // Optimal string alignment: insertions, deletions, substitutions and
  // transpositions of neighbours ("lenght" -> "length" is one edit).
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

namespace {

// The closest of `names` to `word` when close enough to be a slip: at most
// two edits, and fewer than half the letters.
std::string closest(const std::string& word, const std::vector<std::string>& names) {
  std::string best;
  std::size_t best_distance = 0;
  for (const std::string& name : names) {
    const std::size_t distance = edit_distance(word, name);
    if (best.empty() || distance < best_distance) {
      best = name;
      best_distance = distance;
    }
  }
  if (best.empty() || best_distance == 0 || best_distance > 2 ||
      2 * best_distance >= std::max(word.size(), std::size_t{2}))
    return {};
  return best;
}

std::vector<std::string> long_names(const CLI::App& command) {
  std::vector<std::string> names;
  for (const CLI::Option* option : command.get_options()) {
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
  }
  return names;
}

bool is_number(const std::string& text) {
  return text.size() > 1 && (std::isdigit(static_cast<unsigned char>(text[1])) || text[1] == '.');
}

}  // namespace

std::string suggestion(const CLI::App& app, int argc, const char* const* argv) {
  const CLI::App* command = &app;
  for (const CLI::App* sub : app.get_subcommands()) command = sub;
  const std::vector<std::string> options = long_names(*command);
  bool subcommand_seen = command != &app;
  for (int i = 1; i < argc; ++i) {
    const std::string token = argv[i];
    if (token == "--") break;
    if (token.rfind("--", 0) == 0) {
      const std::string name = token.substr(0, token.find('='));
      if (std::find(options.begin(), options.end(), name) != options.end()) continue;
      const std::string match = closest(name, options);
      if (!match.empty()) return "unknown option " + name + ": did you mean " + match + "?";
      continue;
    }
    if (token.rfind("-", 0) == 0 || subcommand_seen || is_number(token)) continue;
    // The first word before any subcommand names the subcommand.
    subcommand_seen = true;
    std::vector<std::string> names;
    for (const CLI::App* sub : app.get_subcommands({})) names.push_back(sub->get_name());
    if (std::find(names.begin(), names.end(), token) != names.end()) continue;
    const std::string match = closest(token, names);
    if (!match.empty()) return "unknown subcommand " + token + ": did you mean " + match + "?";
  }
  return {};
}

}  // namespace kelvara::cli
