// The materials library: search path, the name index of every folder on it,
// the catalogue (material names, defaults, temperature series), the
// resolution of names and the process-wide cache of parsed files.
#include "kelvara/frontend/materials/material_library.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "kelvara/frontend/materials/coverage.h"
#include "kelvara/frontend/text/errors.h"
#include "kelvara/frontend/text/files.h"
#include "materials/doped_silicon_empirical.h"
#include "text/numbers.h"

#ifndef KELVARA_SOURCE_MATERIALS_DIR
#define KELVARA_SOURCE_MATERIALS_DIR ""
#endif

namespace kelvara::frontend {

namespace fs = std::filesystem;
using detail::trim;

namespace {

std::string normalise(std::string_view name) {
  std::string text(trim(name));
  for (char& c : text) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c == '_') c = '-';
    if (c == '\\') c = '/';
  }
  return text;
}

// Built-in models by every name they answer to (normalised).
struct BuiltinName {
  const char* name;
  Material material;
};
constexpr BuiltinName kBuiltinNames[] = {
    {"vacuum", Material::vacuum},
    {"air", Material::vacuum},
    {"silicon", Material::silicon},
    {"si", Material::silicon},
    {"silica", Material::silica},
    {"sio2", Material::silica},
    {"oxide", Material::silica},
    {"fused-silica", Material::silica},
    {"nitride", Material::nitride},
    {"si3n4", Material::nitride},
    {"silicon-nitride", Material::nitride},
    {"dispersion", Material::dispersion},
    {"doped-silicon", Material::doped_silicon},
    {"doped-si", Material::doped_silicon},
};

// Where a name leads in one folder.
struct Target {
  std::string display;               // "W/Ordal"
  std::string file;                  // page or series description (absolute)
  std::vector<SeriesMember> series;  // catalogue series (files absolute)
};

struct MaterialName {
  std::string name;                  // "tungsten"
  std::vector<std::string> aliases;  // "W", "wolfram"
  std::string default_source;        // "W/Ordal"
  std::string why;                   // why it is the default (the catalogue's "why")
};

struct Index {
  std::map<std::string, Target> targets;             // normalised key -> target (first folder wins)
  std::vector<MaterialName> materials;               // catalogue material names, all folders
  std::map<std::string, std::size_t> material_keys;  // normalised name/alias -> materials index
};

struct State {
  std::mutex mutex;
  std::vector<std::string> explicit_dirs;
  std::vector<std::string> installed_dirs;
  std::optional<Index> index;
  std::map<std::string, OpticalDataPtr> files;  // canonical path -> parsed data
};

State& state() {
  static State s;
  return s;
}

std::vector<std::string> search_path_locked(const State& s) {
  std::vector<std::string> candidates = s.explicit_dirs;
  if (const char* env = std::getenv("KELVARA_MATERIALS_PATH")) {
    std::string_view text(env);
    std::size_t start = 0;
    while (start <= text.size()) {
      const auto colon = text.find(':', start);
      const auto item = text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
      if (!trim(item).empty()) candidates.emplace_back(trim(item));
      if (colon == std::string_view::npos) break;
      start = colon + 1;
    }
  }
  candidates.insert(candidates.end(), s.installed_dirs.begin(), s.installed_dirs.end());
  if (std::string(KELVARA_SOURCE_MATERIALS_DIR).size() > 0) candidates.emplace_back(KELVARA_SOURCE_MATERIALS_DIR);
  std::vector<std::string> dirs;
  for (const auto& dir : candidates) {
    std::error_code error;
    if (!fs::is_directory(dir, error)) continue;
    const std::string canonical = fs::weakly_canonical(dir, error).string();
    if (std::find(dirs.begin(), dirs.end(), canonical) == dirs.end()) dirs.push_back(canonical);
  }
  return dirs;
}

bool is_data_file(const fs::path& path) {
  std::string extension = path.extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string stem = path.filename().string();
  if (stem == "about.yml" || stem == "catalogue.yml" || stem == "catalog-nk.yml" || stem == "library.yml") return false;
  return extension == ".yml" || extension == ".yaml" || extension == ".csv" || extension == ".tsv" ||
         extension == ".txt" || extension == ".dat";
}

void add_key(Index& index, const std::string& key, const Target& target) {
  index.targets.emplace(normalise(key), target);  // first folder on the path wins
}

// A catalogue's text field: a scalar, or an error naming the file and line.
std::string catalogue_text(const YAML::Node& node, const std::string& file, const char* key) {
  if (!node.IsScalar())
    throw InputError(file, "line " + std::to_string(node.Mark().line + 1) + ": \"" + key + "\" must be text (got a " +
                               (node.IsMap()        ? "map"
                                : node.IsSequence() ? "list"
                                                    : "null") +
                               ")");
  return node.Scalar();
}

void read_catalogue(Index& index, const fs::path& dir) {
  const fs::path file = dir / "catalogue.yml";
  std::error_code error;
  if (!fs::is_regular_file(file, error)) return;
  YAML::Node root;
  try {
    root =
        YAML::Load(read_input_file(file.string(), "catalogue", std::size_t{64} << 20, "not a catalogue of materials"));
  } catch (const YAML::Exception& e) {
    throw InputError(file.string(), "line " + std::to_string(e.mark.line + 1) + ": malformed YAML: " + e.msg);
  }
  if (!root.IsMap()) throw InputError(file.string(), "a catalogue holds \"materials\" and \"series\"");
  if (const YAML::Node series = root["series"]; series && series.IsSequence()) {
    for (const YAML::Node& item : series) {
      if (!item.IsMap() || !item["name"] || !item["members"] || !item["members"].IsSequence())
        throw InputError(file.string(),
                         "line " + std::to_string(item.Mark().line + 1) + ": a series needs \"name\" and \"members\"");
      Target target;
      target.display = catalogue_text(item["name"], file.string(), "name");
      target.file = file.string();
      for (const YAML::Node& member : item["members"]) {
        if (!member.IsMap() || !member["temperature"] || !member["file"])
          throw InputError(file.string(), "line " + std::to_string(member.Mark().line + 1) +
                                              ": a series member needs \"temperature\" and \"file\"");
        const auto temperature =
            detail::read_number(catalogue_text(member["temperature"], file.string(), "temperature"));
        if (!temperature)
          throw InputError(file.string(),
                           "line " + std::to_string(member.Mark().line + 1) + ": temperature is not a number");
        target.series.push_back(
            SeriesMember{*temperature, (dir / catalogue_text(member["file"], file.string(), "file")).string()});
      }
      add_key(index, target.display, target);
    }
  }
  if (const YAML::Node materials = root["materials"]; materials && materials.IsSequence()) {
    for (const YAML::Node& item : materials) {
      if (!item.IsMap() || !item["name"] || !item["default"])
        throw InputError(file.string(), "line " + std::to_string(item.Mark().line + 1) +
                                            ": a material needs \"name\" and \"default\"");
      MaterialName entry;
      entry.name = catalogue_text(item["name"], file.string(), "name");
      entry.default_source = catalogue_text(item["default"], file.string(), "default");
      if (const YAML::Node why = item["why"]; why && why.IsScalar())
        entry.why = catalogue_text(why, file.string(), "why");
      if (const YAML::Node aliases = item["aliases"]; aliases && aliases.IsSequence())
        for (const YAML::Node& alias : aliases)
          entry.aliases.push_back(catalogue_text(alias, file.string(), "aliases"));
      const std::size_t position = index.materials.size();
      index.materials.push_back(entry);
      index.material_keys.emplace(normalise(entry.name), position);
      for (const auto& alias : entry.aliases) index.material_keys.emplace(normalise(alias), position);
    }
  }
}

void index_folder(Index& index, const fs::path& dir) {
  read_catalogue(index, dir);
  std::error_code error;
  std::size_t files = 0;
  for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it.depth() > 8) {
      it.disable_recursion_pending();
      continue;
    }
    const fs::path& path = it->path();
    if (!path.filename().empty() && path.filename().string()[0] == '.') {
      if (it->is_directory(error)) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file(error) || !is_data_file(path)) continue;
    if (++files > 200000) break;
    const std::string relative = fs::relative(path, dir, error).generic_string();
    Target target{relative, path.string(), {}};
    // Database layout: [data/]<shelf>/<Book>/nk/<Page>.yml
    std::vector<std::string> parts;
    for (const auto& part : fs::path(relative)) parts.push_back(part.string());
    if (!parts.empty() && parts.front() == "data") parts.erase(parts.begin());
    if (parts.size() == 4 && parts[2] == "nk") {
      const std::string page = fs::path(parts[3]).stem().string();
      const std::string shelf_name = parts[0] + "/" + parts[1] + "/" + page;
      target.display = parts[0] == "main" ? parts[1] + "/" + page : shelf_name;
      add_key(index, target.display, target);
      add_key(index, shelf_name, target);
    }
    const std::string without_extension =
        (fs::path(relative).parent_path() / fs::path(relative).stem()).generic_string();
    add_key(index, relative, target);
    add_key(index, without_extension, target);
  }
}

const Index& index_locked(State& s) {
  if (!s.index) {
    Index index;
    for (const auto& dir : search_path_locked(s)) index_folder(index, dir);
    s.index = std::move(index);
  }
  return *s.index;
}

OpticalDataPtr load_locked(State& s, const std::string& path) {
  std::error_code error;
  const std::string key = fs::weakly_canonical(path, error).string();
  const auto found = s.files.find(key);
  if (found != s.files.end()) return found->second;
  auto data = std::make_shared<OpticalData>(load_optical_file(path));
  s.files.emplace(key, data);
  return data;
}

OpticalDataPtr load_target_locked(State& s, const Target& target) {
  if (target.series.empty()) {
    auto data = load_locked(s, target.file);
    if (data->name != target.display) {
      auto named = std::make_shared<OpticalData>(*data);
      named->name = target.display;
      std::error_code error;
      s.files[fs::weakly_canonical(target.file, error).string()] = named;
      return named;
    }
    return data;
  }
  const std::string key = target.file + "#" + target.display;
  const auto found = s.files.find(key);
  if (found != s.files.end()) return found->second;
  auto data = std::make_shared<OpticalData>(make_series(target.series, {}, target.display));
  s.files.emplace(key, data);
  return data;
}

std::vector<std::string> known_names_locked(State& s) {
  std::vector<std::string> names;
  for (const auto& b : kBuiltinNames) names.emplace_back(b.name);
  const Index& index = index_locked(s);
  for (const auto& m : index.materials) {
    names.push_back(m.name);
    names.insert(names.end(), m.aliases.begin(), m.aliases.end());
  }
  for (const auto& [key, target] : index.targets) names.push_back(target.display);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::string suggestion(State& s, std::string_view text) {
  const std::string wanted = normalise(text);
  std::size_t best = std::string::npos;
  std::vector<std::string> closest;
  for (const auto& name : known_names_locked(s)) {
    const std::size_t d = edit_distance(wanted, normalise(name));
    if (d < best) {
      best = d;
      closest = {name};
    } else if (d == best && closest.size() < 3) {
      closest.push_back(name);
    }
  }
  const std::size_t limit = std::max<std::size_t>(2, wanted.size() / 3);
  if (closest.empty() || best > limit) return {};
  std::string text_out = "; did you mean ";
  for (std::size_t i = 0; i < closest.size(); ++i)
    text_out += (i == 0 ? "" : i + 1 == closest.size() ? " or " : ", ") + ("\"" + closest[i] + "\"");
  return text_out + "?";
}

// Off in a process serving requests from a network: a material is then
// named only by the library, never by a path.
std::atomic<bool> files_allowed{true};

bool looks_like_path(std::string_view text) {
  if (!files_allowed.load(std::memory_order_relaxed)) return false;
  return text.find('/') != std::string_view::npos || text.find('.') != std::string_view::npos ||
         (!text.empty() && text.front() == '~');
}

}  // namespace

std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

void set_materials_dirs(std::vector<std::string> dirs) {
  // A folder named explicitly must be there: a misspelt one would otherwise
  // leave the search to the other folders without a word.
  for (const auto& dir : dirs) {
    std::error_code error;
    const auto status = fs::status(dir, error);
    if (!fs::exists(status)) throw InputError(dir, "materials folder: no such directory");
    if (!fs::is_directory(status)) throw InputError(dir, "materials folder: not a directory");
  }
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.explicit_dirs = std::move(dirs);
  s.index.reset();
}

void set_installed_materials_dirs(std::vector<std::string> dirs) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.installed_dirs = std::move(dirs);
  s.index.reset();
}

std::vector<std::string> materials_search_path() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return search_path_locked(s);
}

std::optional<Material> builtin_material(std::string_view text) {
  const std::string wanted = normalise(text);
  for (const auto& b : kBuiltinNames)
    if (wanted == b.name) return b.material;
  return std::nullopt;
}

OpticalDataPtr load_optical_file_cached(const std::string& path) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return load_locked(s, path);
}

void allow_material_files(bool allowed) { files_allowed.store(allowed, std::memory_order_relaxed); }

ResolvedMaterial resolve_material(std::string_view text, const std::string& source) {
  const std::string name(trim(text));
  if (const auto builtin = builtin_material(name)) return ResolvedMaterial{builtin, nullptr, material_name(*builtin)};
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // A file the text names directly.
  std::error_code error;
  if (looks_like_path(name) && fs::is_regular_file(name, error)) {
    auto data = load_locked(s, name);
    return ResolvedMaterial{std::nullopt, data, name};
  }
  const Index& index = index_locked(s);
  const std::string key = normalise(name);
  std::string target_name = key;
  if (const auto m = index.material_keys.find(key); m != index.material_keys.end())
    target_name = normalise(index.materials[m->second].default_source);
  if (const auto t = index.targets.find(target_name); t != index.targets.end()) {
    auto data = load_target_locked(s, t->second);
    return ResolvedMaterial{std::nullopt, data, t->second.display};
  }
  if (target_name != key)
    throw InputError(source, "material \"" + detail::shortened(name) + "\" names the default source \"" + target_name +
                                 "\", which is not on the materials search path");
  if (looks_like_path(name) && fs::exists(name, error))
    throw InputError(source, "material \"" + detail::shortened(name) + "\" is not a regular file");
  std::string hint = suggestion(s, name);
  if (hint.empty())
    hint =
        " (known: vacuum, silicon, silica, nitride, dispersion, doped-silicon, the names `kelvara materials` "
        "lists, or a material file)";
  if (search_path_locked(s).empty())
    hint += "; no materials library found: set KELVARA_MATERIALS_PATH or --materials-dir";
  throw InputError(source, "unknown material \"" + detail::shortened(name) + "\"" + hint);
}

namespace {

// "0.4-25 µm": the wavelengths a built-in model rests on, as the core reports them.
std::string builtin_range(Material material) {
  const Interval range = *model_range(material);
  return detail::format_number(range.low) + "-" + detail::format_number(range.high) + " µm";
}

}  // namespace

std::vector<LibraryRow> list_materials(std::string_view filter) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  const Index& index = index_locked(s);
  std::vector<LibraryRow> rows;
  const struct {
    Material material;
    const char* aliases;
    std::string range;
    const char* temperatures;
    const char* reference;
    const char* why;
  } builtins[] = {
      {Material::vacuum, "air", "any", "any", "n = 1, k = 0", "exact"},
      {Material::silicon, "Si", builtin_range(Material::silicon), "any (model)",
       "built-in silicon model (index, band-gap, phonon, "
       "free-carrier and lattice absorption)",
       "model with temperature dependence, 0.4-25 µm; below 0.4 µm take Si/Green-2008 or a series (Si/Sik to 1123 K)"},
      {Material::silica, "SiO2, oxide, fused-silica", builtin_range(Material::silica), "any (tables)",
       "built-in fused silica tables", "n and k tables across the infrared bands, no temperature dependence"},
      {Material::nitride, "Si3N4, silicon-nitride", builtin_range(Material::nitride), "any (tables)",
       "built-in silicon nitride tables",
       "visible and near-infrared tables without infrared absorption (n held beyond 1.24 µm, k = 0); for the "
       "infrared take Si3N4/Kischkat"},
      {Material::doped_silicon, "doped-Si", builtin_range(Material::doped_silicon), "any (model)",
       "built-in doped silicon (Drude terms)", "silicon model with free carriers from the doping at each temperature"},
  };
  for (const auto& b : builtins)
    rows.push_back(LibraryRow{material_name(b.material), material_name(b.material), b.aliases, true, "built-in",
                              b.range, b.temperatures, b.reference, "", b.why});
  // Doped silicon with the empirical free-carrier absorption (front-end model).
  rows.push_back(
      LibraryRow{kEmpiricalDopedSiliconName, kEmpiricalDopedSiliconName, kEmpiricalDopedSiliconAlias, true, "model",
                 builtin_range(Material::silicon), "any (model)",
                 "silicon model + measured free-carrier absorption fits (Nedeljkovic, Soref & "
                 "Mashanovich 2011)",
                 "", "the carriers' absorption fitted to measurements (choose it for doped wafers in the infrared)"});

  std::map<std::string, const MaterialName*> default_of;  // normalised source -> material
  for (const auto& m : index.materials) default_of.emplace(normalise(m.default_source), &m);
  std::set<std::string> seen;
  for (const auto& [key, target] : index.targets) {
    if (normalise(target.display) != key) continue;  // list each under its display name
    if (!seen.insert(target.display).second) continue;
    LibraryRow row;
    row.name = target.display;
    row.file = target.file;
    const std::string book = target.display.substr(0, target.display.find('/'));
    if (const auto builtin = builtin_material(book)) row.material = material_name(*builtin);
    for (const auto& m : index.materials) {
      const auto& a = m.aliases;
      if (!a.empty() && (a.front() == book || normalise(m.default_source).rfind(normalise(book) + "/", 0) == 0)) {
        row.material = m.name;
        break;
      }
    }
    if (const auto d = default_of.find(key); d != default_of.end()) {
      row.is_default = true;
      row.material = d->second->name;
      row.why = d->second->why;
      for (const auto& alias : d->second->aliases) row.aliases += (row.aliases.empty() ? "" : ", ") + alias;
    }
    try {
      const auto data = load_target_locked(s, target);
      row.kind = data->is_series()                      ? "series"
                 : data->members.front().n.formula != 0 ? "formula " + std::to_string(data->members.front().n.formula)
                                                        : "table";
      row.range = data->range_text();
      row.temperatures = data->temperature_text();
      row.reference = data->reference.substr(0, 120);
    } catch (const InputError& e) {
      row.kind = "unreadable";
      row.reference = e.what();
    }
    rows.push_back(std::move(row));
  }
  const std::string wanted = normalise(filter);
  if (wanted.empty()) return rows;
  std::vector<LibraryRow> kept;
  for (auto& row : rows) {
    const std::string haystack = normalise(row.name + " " + row.material + " " + row.aliases + " " + row.reference);
    if (haystack.find(wanted) != std::string::npos) kept.push_back(std::move(row));
  }
  return kept;
}

}  // namespace kelvara::frontend
