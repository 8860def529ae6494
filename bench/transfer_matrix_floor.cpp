#include "transfer_matrix_floor.h"

#include <cmath>

namespace kelvara_bench {

namespace {

using C = std::complex<double>;
constexpr double kPi = 3.141592653589793;

struct M2 {
  C a, b, c, d;  // [[a, b], [c, d]]
};

M2 times(const M2& x, const M2& y) {
  return {x.a * y.a + x.b * y.c, x.a * y.b + x.b * y.d, x.c * y.a + x.d * y.c, x.c * y.b + x.d * y.d};
}

}  // namespace

FloorPowers transfer_matrix_floor(int count, const C* index, const double* thickness, double wavelength, double angle) {
  const C invariant = index[0] * std::sin(angle * kPi / 180.0);  // n_j sin(theta_j)
  C cosine[50];
  for (int j = 0; j < count; ++j) {
    const C s = invariant / index[j];
    cosine[j] = std::sqrt(1.0 - s * s);
  }
  M2 ms{1.0, 0.0, 0.0, 1.0};
  M2 mp{1.0, 0.0, 0.0, 1.0};
  const C i(0.0, 1.0);
  for (int j = 1; j < count - 1; ++j) {
    const C delta = 2.0 * kPi * index[j] * cosine[j] * thickness[j] / wavelength;
    const C e = std::exp(i * delta);
    const C inv = 1.0 / e;
    const C cos_d = 0.5 * (e + inv);
    const C minus_i_sin_d = 0.5 * (inv - e);  // -i sin(delta)
    const C eta_s = index[j] * cosine[j];
    const C eta_p = index[j] / cosine[j];
    ms = times(ms, M2{cos_d, minus_i_sin_d / eta_s, minus_i_sin_d * eta_s, cos_d});
    mp = times(mp, M2{cos_d, minus_i_sin_d / eta_p, minus_i_sin_d * eta_p, cos_d});
  }
  const int last = count - 1;
  auto powers = [&](const M2& m, const C& eta0, const C& eta_exit, double& r, double& t) {
    const C b = m.a + m.b * eta_exit;
    const C c = m.c + m.d * eta_exit;
    const C denominator = eta0 * b + c;
    r = std::norm((eta0 * b - c) / denominator);
    t = 4.0 * eta0.real() * eta_exit.real() / std::norm(denominator);
  };
  FloorPowers out{};
  powers(mp, index[0] / cosine[0], index[last] / cosine[last], out.rp, out.tp);
  powers(ms, index[0] * cosine[0], index[last] * cosine[last], out.rs, out.ts);
  return out;
}

void incoherent_floor(int count, const C* index, const double* thickness, int substrate, double wavelength,
                      double angle, double* rt) {
  C front[50], reversed[50], back[50];
  double front_d[50], reversed_d[50], back_d[50];
  const double n_s = index[substrate].real();
  for (int j = 0; j < substrate; ++j) {
    front[j] = index[j];
    front_d[j] = thickness[j];
  }
  front[substrate] = n_s;
  front_d[substrate] = 0.0;
  for (int j = 0; j <= substrate; ++j) {
    reversed[j] = front[substrate - j];
    reversed_d[j] = front_d[substrate - j];
  }
  const int back_count = count - substrate;
  back[0] = n_s;
  back_d[0] = 0.0;
  for (int j = 1; j < back_count; ++j) {
    back[j] = index[substrate + j];
    back_d[j] = thickness[substrate + j];
  }
  const double theta_s = std::asin(std::sin(angle * kPi / 180.0) / n_s);
  const double tau =
      std::exp(-4.0 * kPi * index[substrate].imag() * thickness[substrate] / (wavelength * std::cos(theta_s)));
  const FloorPowers f = transfer_matrix_floor(substrate + 1, front, front_d, wavelength, angle);
  const FloorPowers r = transfer_matrix_floor(substrate + 1, reversed, reversed_d, wavelength, theta_s * 180.0 / kPi);
  const FloorPowers b = transfer_matrix_floor(back_count, back, back_d, wavelength, theta_s * 180.0 / kPi);
  auto sum = [tau](double rf, double tf, double rf_reverse, double rb, double tb, double& r_out, double& t_out) {
    const double d = 1.0 - tau * tau * rb * rf_reverse;
    r_out = rf + tf * tf * tau * tau * rb / d;
    t_out = tb * tf * tau / d;
  };
  double rp, tp, rs, ts;
  sum(f.rp, f.tp, r.rp, b.rp, b.tp, rp, tp);
  sum(f.rs, f.ts, r.rs, b.rs, b.ts, rs, ts);
  rt[0] = 0.5 * (rp + rs);
  rt[1] = 0.5 * (tp + ts);
}

}  // namespace kelvara_bench
