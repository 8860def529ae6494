// kelvara materials: the materials library as a table, CSV or JSON; and the
// search path of the library for every subcommand.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "commands.h"
#include "kelvara/frontend/materials/material_library.h"

namespace kelvara::cli {

namespace fe = kelvara::frontend;
namespace fs = std::filesystem;

void set_up_materials(const CommonOptions& common, const char* argv0) {
  fe::set_materials_dirs(common.materials_dirs);
  // The installed library: <prefix>/share/kelvara/materials for <prefix>/bin/kelvara.
  std::error_code error;
  fs::path binary = fs::read_symlink("/proc/self/exe", error);
  if (error) binary = fs::absolute(argv0, error);
  if (!binary.empty())
    fe::set_installed_materials_dirs(
        {(binary.parent_path().parent_path() / "share" / "kelvara" / "materials").string()});
}

namespace {

std::size_t text_width(const std::string& text) {
  // Columns of UTF-8 text: count the bytes that start a character.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

}  // namespace

std::string materials_json(const std::vector<fe::LibraryRow>& rows) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& row : rows)
    list.push_back({{"name", row.name},
                    {"material", row.material},
                    {"aliases", row.aliases},
                    {"default", row.is_default},
                    {"kind", row.kind},
                    {"range", row.range},
                    {"temperatures", row.temperatures},
                    {"reference", row.reference},
                    {"file", row.file},
                    {"why", row.why}});
  return list.dump(1);
}

int run_materials(const CommonOptions& common, const std::string& filter) {
  const auto rows = fe::list_materials(filter);
  if (common.format == "json") {
    const std::string list = materials_json(rows);
    std::printf("%s\n", list.c_str());
    return 0;
  }
  if (common.format == "csv") {
    std::printf("name,material,aliases,default,kind,range,temperatures,reference,file,why\n");
    for (const auto& row : rows)
      std::printf("%s\n", (csv_field(row.name) + "," + csv_field(row.material) + "," + csv_field(row.aliases) + "," +
                           (row.is_default ? "yes" : "no") + "," + csv_field(row.kind) + "," + csv_field(row.range) +
                           "," + csv_field(row.temperatures) + "," + csv_field(row.reference) + "," +
                           csv_field(row.file) + "," + csv_field(row.why))
                              .c_str());
    return 0;
  }
  // Table: name (with * for the default source of a material name), material
  // and aliases, kind, range, temperatures, reference (cut to fit).
  std::vector<std::vector<std::string>> table{
      {"name", "material (aliases)", "kind", "range", "temperatures", "reference"}};
  for (const auto& row : rows) {
    std::string material = row.material;
    if (!row.aliases.empty()) material += " (" + row.aliases + ")";
    std::string reference = row.reference;
    if (text_width(reference) > 60) {
      std::size_t cut = 57;
      while (cut > 0 && (static_cast<unsigned char>(reference[cut]) & 0xC0) == 0x80) --cut;
      reference = reference.substr(0, cut) + "...";
    }
    table.push_back(
        {row.name + (row.is_default ? " *" : ""), material, row.kind, row.range, row.temperatures, reference});
  }
  std::vector<std::size_t> widths(table.front().size(), 0);
  for (const auto& line : table)
    for (std::size_t c = 0; c < line.size(); ++c) widths[c] = std::max(widths[c], text_width(line[c]));
  for (const auto& line : table) {
    std::string text;
    for (std::size_t c = 0; c < line.size(); ++c) {
      text += line[c];
      if (c + 1 < line.size()) text += std::string(widths[c] - text_width(line[c]) + 2, ' ');
    }
    std::printf("%s\n", text.c_str());
  }
  if (rows.empty()) std::fprintf(stderr, "kelvara: no material matches \"%s\"\n", filter.c_str());
  std::printf("\n* the source a material name (and its aliases) takes, and why:\n");
  for (const auto& row : rows)
    if (row.is_default && !row.why.empty())
      std::printf("  %s%s%s: %s\n", row.material.c_str(), row.name == row.material ? "" : " -> ",
                  row.name == row.material ? "" : row.name.c_str(), row.why.c_str());
  std::printf("Search path:");
  for (const auto& dir : fe::materials_search_path()) std::printf(" %s", dir.c_str());
  std::printf("\n");
  return rows.empty() ? 1 : 0;
}

}  // namespace kelvara::cli
