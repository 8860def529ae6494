// Incoherent substrate treatment.
//
// With S the substrate, three coherent film stacks are solved for p and s:
//   front          layers 0 .. S-1, then the substrate as exit medium, seen from layer 0
//   reversed front the same entries in reverse order, seen from the substrate
//   back           the substrate, then layers S+1 .. N-1, seen from the substrate
// The film stacks see the substrate as n_S + 0i on both faces; its extinction
// coefficient enters only through the single-pass transmissivity tau. Summing
// the passes through the substrate gives
//   R = R_f + T_f^2 tau^2 R_b / D,  T = T_b T_f tau / D,  D = 1 - tau^2 R_b R_f'
// (the transmittance of the front stack from the substrate side is taken equal
// to T_f). The refraction angle in the substrate follows from Snell's law with
// the real parts of the incidence medium's and the substrate's indices; where
// no real angle exists (total internal reflection at the substrate), R = R_f
// and T = 0.
#include "incoherent/incoherent_stack.h"

#include <cmath>
#include <limits>

#include "coherent/film_stack.h"

namespace kelvara {

namespace {

constexpr double kRadiansToDegrees = 57.29577951308232;
constexpr double kFourPi = 12.566370614359172;

// Front stack: layers 0 .. S-1, then the substrate (real index, thickness 0).
void build_front_stack(int32_t substrate, const LayerIndex* layers, const double* thickness, FilmStack& front) {
  for (int32_t j = 0; j < substrate; ++j) {
    front.index[j] = layers[j].index;
    front.thickness[j] = thickness[j];
  }
  front.index[substrate] = Complex(layers[substrate].n);
  front.thickness[substrate] = 0.0;
  front.count = substrate + 1;
  for (int32_t j = 0; j <= substrate; ++j) front.index_divisor[j] = divisor(front.index[j]);
}

void build_reversed_stack(const FilmStack& front, FilmStack& reversed) {
  const int32_t last = front.count - 1;
  for (int32_t j = 0; j <= last; ++j) {
    reversed.index[j] = front.index[last - j];
    reversed.index_divisor[j] = front.index_divisor[last - j];
    reversed.thickness[j] = front.thickness[last - j];
  }
  reversed.count = front.count;
}

// Back stack: the substrate (real index, thickness 0), then layers S+1 .. N-1.
// The substrate's divisor is the front stack's last.
void build_back_stack(int32_t layer_count, int32_t substrate, const LayerIndex* layers, const double* thickness,
                      const FilmStack& front, FilmStack& back) {
  back.count = layer_count - substrate;
  back.index[0] = Complex(layers[substrate].n);
  back.thickness[0] = 0.0;
  for (int32_t j = 1; j < back.count; ++j) {
    back.index[j] = layers[substrate + j].index;
    back.thickness[j] = thickness[substrate + j];
  }
  back.index_divisor[0] = front.index_divisor[substrate];
  for (int32_t j = 1; j < back.count; ++j) back.index_divisor[j] = divisor(back.index[j]);
}

// Sine of the refraction angle in the substrate from Snell's law with the real
// parts of the two indices: (n_0 sin(theta_0)) / n_S; sine0 = sin(theta_0).
double substrate_refraction_sine(double n_incidence, double sine0, double n_substrate) {
  return (n_incidence * sine0) / n_substrate;
}

// The exponent of the single-pass transmissivity at normal incidence,
// (4 pi k / lambda) d; d and lambda in um.
double substrate_attenuation(double k_substrate, double d_substrate, double wavelength) {
  return (kFourPi * k_substrate / wavelength) * d_substrate;
}

// Single-pass power transmissivity of the substrate along the refracted ray,
// exp(-4 pi k d / (lambda cos theta_s)).
double substrate_transmissivity(double attenuation, double theta_s) {
  return std::exp(-attenuation / std::cos(theta_s));
}

struct Powers {
  double reflectance;
  double transmittance;
};

// Sum of the multiple passes through the substrate for one polarization.
// front, reversed, back: film-stack triples (R, T, A).
Powers sum_substrate_passes(const double* front, const double* reversed, const double* back, double tau) {
  const double r_f = front[0];
  const double t_f = front[1];
  const double r_f_reverse = reversed[0];
  const double r_b = back[0];
  const double t_b = back[1];
  const double d = 1.0 - ((tau * tau) * r_b) * r_f_reverse;
  return Powers{((((t_f * t_f) * tau) * tau) * r_b) / d + r_f, ((t_b * t_f) * tau) / d};
}

// No real refraction angle in the substrate (total internal reflection at its
// front face): no wave propagates in it. What the front film stack does not
// reflect it absorbs, nothing is transmitted: R = R_f, T = 0, A = 1 - R_f.
void total_internal_reflection(const FilmStack& front, double wavelength, double sine0, int32_t polarization,
                               double* result) {
  double front_p[3] = {};
  double front_s[3] = {};
  film_stack_rt_both_prepared(front.count, front.thickness, front.index, front.index_divisor, wavelength, sine0,
                              front_p, front_s);
  double r;
  if (polarization == 1) {
    r = front_p[0];
  } else if (polarization == 2) {
    r = front_s[0];
  } else {
    r = (front_s[0] + front_p[0]) * 0.5;
  }
  result[0] = r;
  result[1] = 0.0;
  result[2] = (1.0 - r) - 0.0;
}

void write_nan(double* result) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  result[0] = nan;
  result[1] = nan;
  result[2] = nan;
}

}  // namespace

int32_t thickest_layer(const double* thickness, int32_t count) {
  double largest = thickness[0];
  int32_t index = 0;
  for (int32_t i = 1; i < count; ++i) {
    if (largest < thickness[i]) {
      largest = thickness[i];
      index = i;
    }
  }
  return index;
}

bool incoherent_stack_in_contract(int32_t layer_count, const int32_t* material, const double* thickness, bool doped) {
  if (layer_count < 3 || layer_count > kMaxLayers) return false;
  if (!stack_in_contract(layer_count, material, doped)) return false;
  return incoherent_form_fits(layer_count, thickness);
}

bool incoherent_form_fits(int32_t layer_count, const double* thickness) {
  if (layer_count < 3 || layer_count > kMaxLayers) return false;
  const int32_t s = thickest_layer(thickness, layer_count);
  if (s < 1 || s > layer_count - 2) return false;
  // Front stack S+1 entries, back stack N-S entries, each at most 25.
  return s + 1 <= kMaxSideEntries && layer_count - s <= kMaxSideEntries;
}

void prepare_incoherent_stack(int32_t layer_count, double wavelength, const LayerIndex* layers, const double* thickness,
                              IncoherentPrepared& prepared) {
  const int32_t s = thickest_layer(thickness, layer_count);
  build_front_stack(s, layers, thickness, prepared.front);
  build_reversed_stack(prepared.front, prepared.reversed);
  build_back_stack(layer_count, s, layers, thickness, prepared.front, prepared.back);
  prepared.n_incidence = real(layers[0].index);
  prepared.n_substrate = layers[s].n;
  prepared.attenuation = substrate_attenuation(layers[s].k, thickness[s], wavelength);
  prepared.wavelength = wavelength;
}

void incoherent_stack_rt_prepared(const IncoherentPrepared& prepared, double sine, int32_t polarization,
                                  double* result) {
  const FilmStack& front = prepared.front;
  const FilmStack& reversed = prepared.reversed;
  const FilmStack& back = prepared.back;
  const double wavelength = prepared.wavelength;

  const double sine_s = substrate_refraction_sine(prepared.n_incidence, sine, prepared.n_substrate);
  if (std::fabs(sine_s) >= 1.0) {
    total_internal_reflection(front, wavelength, sine, polarization, result);
    return;
  }
  const double theta_s = std::asin(sine_s);
  const double theta_s_degrees = theta_s * kRadiansToDegrees;
  const double tau = substrate_transmissivity(prepared.attenuation, theta_s);
  // The reversed front and the back stack are both entered at theta_s.
  const double sine_reversed = std::sin(theta_s_degrees * kDegreesToRadians);

  // Three film-stack evaluations (front, reversed front, back), each giving p
  // and s, solved side by side.
  double front_p[3] = {};
  double reversed_p[3] = {};
  double back_p[3] = {};
  double front_s[3] = {};
  double reversed_s[3] = {};
  double back_s[3] = {};
  const FilmStackInput stacks[3] = {
      {front.count, front.thickness, front.index, front.index_divisor, sine, front_p, front_s},
      {reversed.count, reversed.thickness, reversed.index, reversed.index_divisor, sine_reversed, reversed_p,
       reversed_s},
      {back.count, back.thickness, back.index, back.index_divisor, sine_reversed, back_p, back_s}};
  film_stacks_rt_both_prepared(3, stacks, wavelength);

  const Powers p = sum_substrate_passes(front_p, reversed_p, back_p, tau);
  const Powers q = sum_substrate_passes(front_s, reversed_s, back_s, tau);

  const double r = select_polarization(polarization, p.reflectance, q.reflectance);
  const double t = select_polarization(polarization, p.transmittance, q.transmittance);
  result[0] = r;
  result[1] = t;
  result[2] = (1.0 - r) - t;
}

void incoherent_stack_rt(int32_t layer_count, double wavelength, double angle, const LayerIndex* layers,
                         const double* thickness, int32_t polarization, double* result) {
  IncoherentPrepared prepared;
  prepare_incoherent_stack(layer_count, wavelength, layers, thickness, prepared);
  incoherent_stack_rt_prepared(prepared, std::sin(angle * kDegreesToRadians), polarization, result);
}

void incoherent_stack_eval(const LayerStack& stack, const EvaluationPoint& at, double* result) {
  if (!incoherent_stack_in_contract(stack.count, stack.material, stack.thickness, stack.doping != nullptr)) {
    write_nan(result);
    return;
  }
  LayerIndex layers[kMaxLayers];
  assemble_layer_indices(stack, at, layers);
  incoherent_stack_rt(stack.count, at.wavelength, at.angle, layers, stack.thickness, at.polarization, result);
}

}  // namespace kelvara
