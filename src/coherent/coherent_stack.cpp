// Coherent stack computation with wave amplitudes and Poynting fluxes.
//
// Axes: x along the interfaces in the plane of incidence, y normal to it, z
// along the stack normal from layer 0 towards layer N-1. A plane wave varies as
// exp(i(kx*x + kz*z)); a forward wave has Im(kz) >= 0 so that it decays in an
// absorbing layer. Amplitudes are those of E_x for p and of E_y for s.
// Wave-vector components are in rad/um; with the speed of light and the
// magnetic constant below the fluxes are in physical units (the common factors
// cancel in R and T).
#include "coherent/coherent_stack.h"

#include <cmath>
#include <limits>

#include "complex/vector3.h"
#include "constants/physical_constants.h"

namespace kelvara {

namespace {

// Per-polarization quantities: admittances per layer, Fresnel coefficients per
// interface j (between layers j and j+1), reflection coefficient of the stack
// beyond each interface, forward amplitudes at the front face of each layer and
// the reflected amplitude in layer 0.
struct Polarized {
  Complex admittance[kMaxLayers];
  Complex r[kMaxLayers];
  Complex t[kMaxLayers];
  Complex stack_r[kMaxLayers];  // entry N-1 is 0: nothing returns from the exit medium
  // Denominator 1 + r_j R_(j+1) q_(j+1) of the backward step at j, which the
  // forward step from layer j to j+1 divides by as well.
  Divisor round_trip_denominator[kMaxLayers];
  Complex forward[kMaxLayers];
  Complex reflected;
};

// Normal wave-vector component kz_j = sqrt(k0^2 eps_j - kx^2) on the decaying
// side (Im >= 0, which the upper-half-plane root of Complex already gives).
Complex normal_component(double k0_squared, const Complex& eps, const Complex& kx) {
  Complex kz = sqrt((k0_squared * eps) - (kx * kx));
  if (imag(kz) < 0.0) kz = -kz;
  return kz;
}

// Fresnel amplitude coefficients of interface j from the admittances of its
// two sides: t = 2 Y_j / (Y_j + Y_(j+1)), r = (Y_j - Y_(j+1)) / (Y_j + Y_(j+1)),
// for p and s side by side.
void interface_coefficients(int32_t j, Polarized& p, Polarized& s) {
  const Complex& p0 = p.admittance[j];
  const Complex& p1 = p.admittance[j + 1];
  const Complex& s0 = s.admittance[j];
  const Complex& s1 = s.admittance[j + 1];
  Divisor p_sum;
  Divisor s_sum;
  divisor_pair(p0 + p1, s0 + s1, p_sum, s_sum);
  p.t[j] = (2.0 * p0) / p_sum;
  s.t[j] = (2.0 * s0) / s_sum;
  p.r[j] = (p0 - p1) / p_sum;
  s.r[j] = (s0 - s1) / s_sum;
}

// One step of the reflection coefficient of the stack beyond interface j, from
// the exit medium backwards: R_j = (r_j + R_(j+1) q) / (1 + r_j R_(j+1) q),
// with the round-trip phase factor q = exp(2i kz_(j+1) d_(j+1)) of layer j+1;
// p and s side by side.
void backward_step(int32_t j, const Complex* round_trip, Polarized& p, Polarized& s) {
  const Complex& q = round_trip[j + 1];
  divisor_pair(1.0 + ((p.r[j] * p.stack_r[j + 1]) * q), 1.0 + ((s.r[j] * s.stack_r[j + 1]) * q),
               p.round_trip_denominator[j], s.round_trip_denominator[j]);
  p.stack_r[j] = (p.r[j] + p.stack_r[j + 1] * q) / p.round_trip_denominator[j];
  s.stack_r[j] = (s.r[j] + s.stack_r[j + 1] * q) / s.round_trip_denominator[j];
}

// Forward amplitudes from A_0 = 1 at interface 0 to the front face of the exit
// medium; `one_way` holds exp(i kz_j d_j), `round_trip` exp(2i kz_j d_j).
// Layer 0 contributes no phase; nothing returns from the exit medium, so the
// last step has no denominator. The denominators of the steps into the films
// are those of the backward recursion; a two-layer stack has no backward step,
// and its one denominator (with R_1 = 0) is formed here.
//
// p and s side by side: the two chains of divisions are independent.
void forward_recursion(int32_t n, const Complex* one_way, const Complex* round_trip, Polarized& p, Polarized& s) {
  p.forward[0] = Complex(1.0, 0.0);
  s.forward[0] = Complex(1.0, 0.0);
  // A single medium reflects nothing.
  p.reflected = Complex(0.0, 0.0);
  s.reflected = Complex(0.0, 0.0);
  if (n < 2) return;
  p.reflected = p.stack_r[0] * p.forward[0];
  s.reflected = s.stack_r[0] * s.forward[0];
  if (n == 2) {
    p.forward[1] = (p.t[0] * p.forward[0]) / (1.0 + ((p.r[0] * p.stack_r[1]) * round_trip[1]));
    s.forward[1] = (s.t[0] * s.forward[0]) / (1.0 + ((s.r[0] * s.stack_r[1]) * round_trip[1]));
    return;
  }
  p.forward[1] = (p.t[0] * p.forward[0]) / p.round_trip_denominator[0];
  s.forward[1] = (s.t[0] * s.forward[0]) / s.round_trip_denominator[0];
  for (int32_t j = 1; j <= n - 3; ++j) {
    p.forward[j + 1] = (p.forward[j] * (p.t[j] * one_way[j])) / p.round_trip_denominator[j];
    s.forward[j + 1] = (s.forward[j] * (s.t[j] * one_way[j])) / s.round_trip_denominator[j];
  }
  p.forward[n - 1] = (p.t[n - 2] * one_way[n - 2]) * p.forward[n - 2];
  s.forward[n - 1] = (s.t[n - 2] * one_way[n - 2]) * s.forward[n - 2];
}

// z component of the time-averaged Poynting vector 0.5 Re(E x H*).
double normal_flux(const ComplexVector3& e, const ComplexVector3& h) {
  return z_component(0.5 * real(cross(e, conj(h))));
}

struct Powers {
  double reflectance;
  double transmittance;
};

// R and T as ratios of the normal fluxes of the reflected and transmitted waves
// to that of the incident wave; the absolute values make the sign of the
// reflected flux irrelevant.
Powers flux_ratios(double incident, double reflected, double transmitted) {
  return Powers{std::fabs(reflected) / std::fabs(incident), std::fabs(transmitted) / std::fabs(incident)};
}

// p polarization, amplitude of E_x: E = A (1, 0, -kx/kz), H = (a A) (0, eps/kz, 0)
// with a = omega eps0; the reflected wave has kz -> -kz. The incident and
// reflected waves are taken at interface 0, the transmitted one at the front
// face of the exit medium (no position phase). eps/kz of the two media is their
// admittance, already formed; kz0 and kz_exit come as prepared divisors.
Powers p_powers(const Complex& a0, const Complex& b0, const Complex& a_exit, const Complex& kx, const Divisor& kz0,
                const Complex& eps0, const Complex& admittance0, const Divisor& kz_exit, const Complex& admittance_exit,
                double a) {
  const Complex zero(0.0);
  const Complex one(1.0);
  // kx / kz0 and (-kx) / kz0 share their division by |kz0|.
  Complex kx_over_kz0;
  Complex minus_kx_over_kz0;
  opposite_quotients(kx, kz0, kx_over_kz0, minus_kx_over_kz0);
  const ComplexVector3 e_in = a0 * ComplexVector3(one, zero, minus_kx_over_kz0);
  const ComplexVector3 h_in = (a * a0) * ComplexVector3(zero, admittance0, zero);
  const ComplexVector3 e_back = b0 * ComplexVector3(one, zero, kx_over_kz0);
  const ComplexVector3 h_back = (a * b0) * ComplexVector3(zero, (-eps0) / kz0, zero);
  const ComplexVector3 e_out = a_exit * ComplexVector3(one, zero, (-kx) / kz_exit);
  const ComplexVector3 h_out = (a * a_exit) * ComplexVector3(zero, admittance_exit, zero);
  return flux_ratios(normal_flux(e_in, h_in), normal_flux(e_back, h_back), normal_flux(e_out, h_out));
}

// s polarization, amplitude of E_y: E = A (0, 1, 0), H = (a A) (-kz, 0, kx) with
// a = 1/(omega mu0); the reflected wave has kz -> -kz.
Powers s_powers(const Complex& a0, const Complex& b0, const Complex& a_exit, const Complex& kx, const Complex& kz0,
                const Complex& kz_exit, double a) {
  const Complex zero(0.0);
  const Complex one(1.0);
  const ComplexVector3 e_in = a0 * ComplexVector3(zero, one, zero);
  const ComplexVector3 h_in = (a * a0) * ComplexVector3(-kz0, zero, kx);
  const ComplexVector3 e_back = b0 * ComplexVector3(zero, one, zero);
  const ComplexVector3 h_back = (a * b0) * ComplexVector3(kz0, zero, kx);
  const ComplexVector3 e_out = a_exit * ComplexVector3(zero, one, zero);
  const ComplexVector3 h_out = (a * a_exit) * ComplexVector3(-kz_exit, zero, kx);
  return flux_ratios(normal_flux(e_in, h_in), normal_flux(e_back, h_back), normal_flux(e_out, h_out));
}

}  // namespace

void prepare_coherent_stack(int32_t layer_count, double wavelength, const LayerIndex* layers, const double* thickness,
                            CoherentPrepared& prepared) {
  const int32_t n = layer_count;
  prepared.count = n;

  // Relative permittivities eps_j = N_j^2.
  for (int32_t j = 0; j < n; ++j) prepared.eps[j] = layers[j].index * layers[j].index;

  // Film thicknesses (um); the semi-infinite media keep 0.
  for (int32_t j = 0; j < n; ++j) prepared.d[j] = 0.0;
  for (int32_t j = 1; j <= n - 2; ++j) prepared.d[j] = thickness[j];

  // Vacuum wavenumber (rad/um) and the factor k0 sqrt(eps_0) of the tangential
  // component kx = k0 Re(sqrt(eps_0)) sin(theta).
  const double k0 = kTwoPi / wavelength;
  prepared.k0_squared = k0 * k0;
  prepared.kx_scale = k0 * sqrt(prepared.eps[0]);

  // Field scale factors: omega eps0 = omega/(mu0 c^2) for p, 1/(omega mu0) for s.
  const double c = constants::light_speed_microns_per_second();
  const double mu0 = constants::magnetic_constant();
  const double omega = (c * kTwoPi) / wavelength;
  prepared.a_p = omega / ((mu0 * c) * c);
  prepared.a_s = 1.0 / (omega * mu0);
}

void coherent_stack_rt_prepared(const CoherentPrepared& prepared, double sine, int32_t polarization, double* result) {
  const int32_t n = prepared.count;
  const Complex* eps = prepared.eps;
  const double* d = prepared.d;
  const double k0_squared = prepared.k0_squared;

  // The tangential component fixed by the incidence medium. kx is the Snell
  // invariant shared by every layer and must be real: a complex kx from an
  // absorbing incidence medium would put the decaying root (Im kz >= 0) of a
  // lossless layer on a backward-running wave. Layer 0 itself keeps its full
  // complex eps in kz_0 and in the fluxes.
  const Complex kx(real(prepared.kx_scale * sine));

  // One pass from the exit medium backwards. Layer j's normal component,
  // admittances and phase factors and interface j's Fresnel coefficients do
  // not depend on one another across layers; the backward recursion is one
  // chain per polarization. Pass j computes layer j, interface j+1 and the
  // recursion's step at interface j+2, whose inputs earlier passes completed,
  // so that no part of a pass waits for another and the chains overlap.
  //   kz_j: normal component; admittances eps/kz for p, kz for s (the
  //   divisors kz of the end media serve the fluxes too); phase factors of the
  //   films, shared by both polarizations: one-way exp(i kz_j d_j) for layers
  //   1 .. N-2 and round-trip exp(2i kz_j d_j) for layers 1 .. N-2 (layer 1
  //   also when it is the exit medium of a two-layer stack, whose thickness
  //   entry is the stored 0).
  Complex kz[kMaxLayers];
  Divisor kz_divisor[kMaxLayers];
  Complex one_way[kMaxLayers];
  Complex round_trip[kMaxLayers];
  Polarized p;
  Polarized s;
  const Complex i1(0.0, 1.0);
  const Complex i2(0.0, 2.0);
  const int32_t last_round_trip = (n == 2) ? 1 : n - 2;
  // Nothing returns from the exit medium.
  p.stack_r[n - 1] = Complex(0.0, 0.0);
  s.stack_r[n - 1] = Complex(0.0, 0.0);
  for (int32_t j = n - 1; j >= -2; --j) {
    const int32_t step = j + 2;
    if (step <= n - 3) backward_step(step, round_trip, p, s);
    const int32_t face = j + 1;
    if (face >= 0 && face <= n - 2) {
      interface_coefficients(face, p, s);
      if (face == n - 2) {
        // The stack beyond the last interface is the exit medium alone.
        p.stack_r[face] = p.r[face];
        s.stack_r[face] = s.r[face];
      }
    }
    if (j >= 0) {
      kz[j] = normal_component(k0_squared, eps[j], kx);
      kz_divisor[j] = divisor(kz[j]);
      p.admittance[j] = eps[j] / kz_divisor[j];
      s.admittance[j] = kz[j];
      if (j >= 1 && j <= n - 2) one_way[j] = exp((i1 * kz[j]) * d[j]);
      if (j >= 1 && j <= last_round_trip) round_trip[j] = exp((i2 * kz[j]) * d[j]);
    }
  }

  forward_recursion(n, one_way, round_trip, p, s);

  const double a_p = prepared.a_p;
  const double a_s = prepared.a_s;
  const int32_t exit = n - 1;
  const Powers wp = p_powers(p.forward[0], p.reflected, p.forward[exit], kx, kz_divisor[0], eps[0], p.admittance[0],
                             kz_divisor[exit], p.admittance[exit], a_p);
  const Powers ws = s_powers(s.forward[0], s.reflected, s.forward[exit], kx, kz[0], kz[exit], a_s);

  const double r = select_polarization(polarization, wp.reflectance, ws.reflectance);
  const double t = select_polarization(polarization, wp.transmittance, ws.transmittance);
  result[0] = r;
  result[1] = t;
  result[2] = (1.0 - r) - t;
}

void coherent_stack_rt(int32_t layer_count, double wavelength, double angle, const LayerIndex* layers,
                       const double* thickness, int32_t polarization, double* result) {
  CoherentPrepared prepared;
  prepare_coherent_stack(layer_count, wavelength, layers, thickness, prepared);
  coherent_stack_rt_prepared(prepared, std::sin(angle * kDegreesToRadians), polarization, result);
}

void coherent_stack_eval(const LayerStack& stack, const EvaluationPoint& at, double* result) {
  if (!stack_in_contract(stack.count, stack.material, stack.doping != nullptr)) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    result[0] = nan;
    result[1] = nan;
    result[2] = nan;
    return;
  }
  LayerIndex layers[kMaxLayers];
  assemble_layer_indices(stack, at, layers);
  coherent_stack_rt(stack.count, at.wavelength, at.angle, layers, stack.thickness, at.polarization, result);
}

}  // namespace kelvara
