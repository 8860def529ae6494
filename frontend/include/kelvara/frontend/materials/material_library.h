// The materials library: where material data are found, the names that
// address them, and the resolution of a name a person wrote.
//
// Search path, first match wins:
//   1. folders given explicitly (--materials-dir, the Python argument),
//   2. the folders of the environment variable KELVARA_MATERIALS_PATH
//      (separated by ':'),
//   3. the installed library the host program registers
//      (<prefix>/share/kelvara/materials next to the binary, the `materials`
//      folder of the Python package),
//   4. the source tree's data/materials (compiled in).
// A folder is either a library like data/materials (a catalogue.yml with
// material names, defaults and series, and pages under main/<Book>/nk/) or any
// folder of material files, such as a user's copy of the whole database.
// Pages are addressed as the database's catalogue does: "Au/Johnson" (shelf
// main), "main/Au/Johnson", or by their path inside the folder.
//
// Names forgive: case is ignored, '_' equals '-', and chemical formulas and
// common aliases name the built-in models (Si -> silicon, SiO2 and oxide ->
// silica, Si3N4 -> nitride, air -> vacuum). A material name of the catalogue
// ("tungsten", "W") takes its default source. Every file is read and parsed
// once per process.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/frontend/materials/optical_data.h"
#include "kelvara/frontend/stack/stack.h"

namespace kelvara::frontend {

// 1. explicit; throws InputError naming a folder that does not exist or is no directory
void set_materials_dirs(std::vector<std::string> dirs);
void set_installed_materials_dirs(std::vector<std::string> dirs);  // 3. host's install locations
// The whole search path as it stands (existing folders only).
std::vector<std::string> materials_search_path();

// What a name resolves to: a built-in model, or data.
struct ResolvedMaterial {
  std::optional<Material> builtin;  // set for built-in models
  OpticalDataPtr data;              // set for data sources
  std::string name;                 // canonical name ("silicon", "W/Ordal", a path)
};

// Resolves a material name, library name or file path. Throws InputError
// (source, problem) naming the closest known names for an unknown one:
//   unknown material "silcon"; did you mean "silicon"?
ResolvedMaterial resolve_material(std::string_view text, const std::string& source);
// Whether a material may be named by a file path (the default). A server
// turns it off once, before any request: materials then come from the
// built-in models and the library's names alone, and no text a client sends
// is ever opened as a file.
void allow_material_files(bool allowed);
// Built-in models and their aliases only (no files, no library): nullopt when
// the name is not one of them.
std::optional<Material> builtin_material(std::string_view text);

// A file read once per process (cached by its canonical path).
OpticalDataPtr load_optical_file_cached(const std::string& path);

// One row of the library listing.
struct LibraryRow {
  std::string name;          // "W/Ordal", "Si/Franta" (series), "silicon" (built-in)
  std::string material;      // "tungsten"
  std::string aliases;       // "W, wolfram" on the default source's row
  bool is_default = false;   // the source the material name takes
  std::string kind;          // "built-in", "table", "formula", "series"
  std::string range;         // "0.667-200 µm"
  std::string temperatures;  // "10-500 K (11 tables)", "293 K", "any"
  std::string reference;     // plain-text citation (shortened)
  std::string file;          // the file or series description
  std::string why;           // on a default's row: why the material name takes it (range, temperature, method)
};
// The library's materials: built-ins first, then every page and series found
// on the search path, sorted by name. `filter` (case-insensitive substring of
// name, material, aliases or reference) narrows the list.
std::vector<LibraryRow> list_materials(std::string_view filter = {});

// Edit distance used for suggestions (exposed for tests).
std::size_t edit_distance(std::string_view a, std::string_view b);

}  // namespace kelvara::frontend
