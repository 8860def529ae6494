// Parameterised stacks: a stack description in which numeric fields are named
// parameters, written {name}, whose values are given per evaluation point.
//
//   one-line form:  "vacuum | silica {t_ox} | dispersion 0.1 n={n1} k=0 | silicon"
//                   "vacuum | dispersion 0.2 n=0,{slope},{n0} | silicon"
//   JSON / dicts:   {"material": "silica", "thickness": "{t_ox}"}
//                   {"material": "dispersion", "n": [0, "{slope}", "{n0}"], "thickness": 0.2}
//
// A name is a letter or '_' followed by letters, digits or '_'. Fields that
// may be parameters: thickness (µm), the n and k of a dispersion layer (each a
// constant or any of its three coefficients), and the donors, acceptors
// (cm^-3), donor_energy, acceptor_energy (eV), electrons and holes (cm^-3) of a
// doped-silicon layer. One name may appear in several fields (one value for
// all of them).
//
// The description is parsed once, with every parameter at a placeholder; per
// point only the parameter values are written into the C API arrays. A point
// whose values equal the numbers of a plain description gives, bit for bit,
// that description's results.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/frontend/engine/engine.h"
#include "kelvara/frontend/stack/arrays.h"
#include "kelvara/frontend/stack/stack.h"

namespace kelvara::frontend {

enum class ParameterField {
  thickness,
  n,
  k,
  donors,
  acceptors,
  donor_energy,
  acceptor_energy,
  electrons,
  holes,
};

// The JSON field name of a parameter field ("thickness", "n", "donor_energy", ...).
const char* parameter_field_name(ParameterField field);

// One place a parameter is written into.
struct ParameterSlot {
  int layer = 0;  // layer index, 0 = incidence medium
  ParameterField field = ParameterField::thickness;
  int coefficient = 0;        // n, k: 0..2 of (x*c0 + c1)*x + c2; a constant is c2
  std::size_t parameter = 0;  // index into ParametricStack::names
};

struct ParametricStack {
  Stack stack;                       // checked, every parameter at its placeholder value
  std::vector<std::string> names;    // parameter names, in order of first appearance
  std::vector<ParameterSlot> slots;  // every place a parameter is written into
  std::vector<double> placeholders;  // the placeholder value of each slot

  // The one-line form with {name} in place of each parameter.
  std::string to_line() const;
};

// Parsers: as parse_stack_json / parse_stack_file / parse_stack_line, with
// {name} accepted in the parameter fields. A description without parameters
// gives a ParametricStack with no names. Throws InputError.
ParametricStack parse_parametric_json(std::string_view json_text, std::string_view source = "<json>");
ParametricStack parse_parametric_file(const std::string& path);
ParametricStack parse_parametric_line(std::string_view line, std::string_view source = "--stack");
// A stack without parameters.
ParametricStack parametric(const Stack& stack);

// The stack with the parameters at `values` (one per name), checked as a
// plain stack is. Throws InputError naming the parameter for a value the
// field cannot take.
Stack substitute(const ParametricStack& stack, const double* values);

// The treatment of the stack with the parameters at `values` (one per name):
// resolve_treatment on the substituted stack.
Treatment resolve_parametric_treatment(const ParametricStack& stack, TreatmentChoice choice, const double* values);

// R, T, A, and the hemispherical pair, at every point with the parameters of
// row i of `values` (count rows of names.size() values, row-major). Each
// point is the C API call of evaluate_rta / evaluate_hemispherical on the
// substituted stack, in the treatment resolve_parametric_treatment gives for
// its values (so with thickness parameters the automatic choice may differ
// between points; it never depends on the other points of a run). Writes
// each point's treatment to `treatments` when not null. Throws InputError
// naming "point <i>" and the parameter (or the point field) for a value that
// cannot be computed, also when the incoherent treatment is needed but not
// possible for a point's thicknesses.
// The validity warnings of these points with their parameter values (row i
// of `values` for point i): each distinct set of values is substituted and
// warned about as a plain stack would be, so that a value given as a
// parameter warns as the same value written into the stack does. Each
// message once, in order of first appearance.
std::vector<std::string> validity_warnings(const ParametricStack& stack, const Point* points, const double* values,
                                           std::size_t count, Extrapolation extrapolate);

void evaluate_rta(const ParametricStack& stack, TreatmentChoice treatment, Polarization polarization,
                  const Point* points, const double* values, std::size_t count, Rta* out,
                  Treatment* treatments = nullptr, const EngineOptions& options = {});
void evaluate_hemispherical(const ParametricStack& stack, TreatmentChoice treatment, Polarization polarization,
                            const Point* points, const double* values, std::size_t count, Hemispherical* out,
                            Treatment* treatments = nullptr, const EngineOptions& options = {});

}  // namespace kelvara::frontend
