// Bindings of the materials library: what a material is made of (its range,
// reference, breakpoints), tables given as arrays, the library listing and
// its search path, and layers placed into parsed stacks.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <vector>

#include "kelvara/frontend/frontend.h"
#include "kelvara/frontend/materials/coverage.h"
#include "kelvara/frontend/materials/material_library.h"

namespace py = pybind11;
namespace fe = kelvara::frontend;

namespace {

using Array = py::array_t<double, py::array::c_style | py::array::forcecast>;

std::vector<double> to_vector(const Array& a) { return std::vector<double>(a.data(), a.data() + a.size()); }

// Wavelength range (µm) a built-in model rests on, as the core reports it;
// None where any wavelength is valid.
py::object builtin_range(fe::Material material) {
  const auto range = fe::model_range(material);
  if (!range) return py::none();
  return py::make_tuple(range->low, range->high);
}

py::dict material_info(const fe::Layer& layer) {
  py::dict info;
  if (layer.material != fe::Material::data || !layer.data) {
    info["name"] = fe::describe_layer(layer, false);
    info["kind"] = layer.material == fe::Material::dispersion ? "dispersion" : "built-in";
    info["range"] = builtin_range(layer.material);
    info["temperature_range"] = py::none();
    info["reference"] = layer.material == fe::Material::dispersion ? "" : "Kelvara's built-in model";
    info["files"] = py::list();
    info["breakpoints"] = py::list();
    return info;
  }
  const fe::OpticalData& data = *layer.data;
  info["name"] = layer.data_name;
  info["kind"] = data.members.empty()             ? "model"
                 : data.is_series()               ? "series"
                 : data.members.front().n.formula ? "formula"
                                                  : "table";
  const fe::Interval span = data.range();
  info["range"] = py::make_tuple(span.low, span.high);
  if (const auto t = data.temperature_range())
    info["temperature_range"] = py::make_tuple(t->low, t->high);
  else
    info["temperature_range"] = py::none();
  info["reference"] = data.reference;
  info["comments"] = data.comments;
  py::list files, temperatures;
  for (const auto& member : data.members) {
    files.append(member.file);
    temperatures.append(member.temperature_k);
  }
  info["files"] = files;
  info["temperatures"] = temperatures;
  info["breakpoints"] = data.breakpoints();
  return info;
}

fe::Layer data_layer(fe::OpticalData data, const std::string& name) {
  fe::Layer layer;
  layer.material = fe::Material::data;
  layer.data_name = name;
  data.name = name;
  layer.data = std::make_shared<const fe::OpticalData>(std::move(data));
  return layer;
}

}  // namespace

void register_materials(py::module_& m) {
  m.def("material_info", &material_info, py::arg("material"));
  m.def(
      "table_material",
      [](const Array& wavelength, const Array& n, const Array& k, const std::string& name) {
        return data_layer(fe::make_table(to_vector(wavelength), to_vector(n), to_vector(k), name), name);
      },
      py::arg("wavelength"), py::arg("n"), py::arg("k"), py::arg("name"));
  m.def(
      "file_material",
      [](const std::string& path) {
        fe::Layer layer;
        layer.material = fe::Material::data;
        layer.data = fe::load_optical_file_cached(path);
        layer.data_name = path;
        return layer;
      },
      py::arg("path"));
  m.def(
      "replace_layer",
      [](fe::Stack stack, std::size_t index, const fe::Layer& layer) {
        if (index >= stack.layers.size()) throw py::index_error("layer index out of range");
        fe::Layer placed = layer;
        placed.thickness_um = stack.layers[index].thickness_um;
        placed.label = stack.layers[index].label;
        stack.layers[index] = placed;
        fe::check_stack(stack);
        return stack;
      },
      py::arg("stack"), py::arg("index"), py::arg("layer"));
  m.def(
      "list_materials",
      [](const std::string& filter) {
        py::list rows;
        for (const auto& row : fe::list_materials(filter)) {
          py::dict d;
          d["name"] = row.name;
          d["material"] = row.material;
          d["aliases"] = row.aliases;
          d["default"] = row.is_default;
          d["kind"] = row.kind;
          d["range"] = row.range;
          d["temperatures"] = row.temperatures;
          d["reference"] = row.reference;
          d["file"] = row.file;
          d["why"] = row.why;
          rows.append(d);
        }
        return rows;
      },
      py::arg("filter"));
  m.def("set_materials_dirs", &fe::set_materials_dirs, py::arg("dirs"));
  m.def("set_installed_materials_dirs", &fe::set_installed_materials_dirs, py::arg("dirs"));
  m.def("materials_search_path", &fe::materials_search_path);
}
