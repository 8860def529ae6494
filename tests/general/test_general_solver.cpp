// The general layered solver through its C API: closed forms, agreement with
// the single-substrate and coherent computations where their models coincide,
// determinism over batch splits, and calls outside the contract.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "kelvara/kelvara.h"

namespace {

using cd = std::complex<double>;

constexpr double kPi = 3.141592653589793;

// A stack for the general solver: one index per layer (every point the same).
struct Stack {
  std::vector<cd> index;
  std::vector<double> thickness;
  std::vector<int32_t> coherence;
  int32_t count() const { return static_cast<int32_t>(index.size()); }
};

struct Triple {
  double r, t, a;
};

Triple general(const Stack& s, double wavelength, double angle, int32_t pol) {
  std::vector<double> n, k;
  for (const cd& x : s.index) {
    n.push_back(x.real());
    k.push_back(x.imag());
  }
  Triple out{};
  kelvara_general_rta(s.count(), s.coherence.data(), s.thickness.data(), 1, n.data(), k.data(), &wavelength, &angle,
                      pol, &out.r, &out.t, &out.a);
  return out;
}

Triple dll_path(const Stack& s, double wavelength, double angle, int32_t pol, int32_t treatment) {
  std::vector<double> n, k;
  for (const cd& x : s.index) {
    n.push_back(x.real());
    k.push_back(x.imag());
  }
  double r[3];
  kelvara_stack_rta(s.count(), n.data(), k.data(), s.thickness.data(), wavelength, angle, pol, treatment, r);
  return Triple{r[0], r[1], r[2]};
}

// Fresnel power reflectance of one face from medium 1 into medium 2 at
// angle theta (rad) in medium 1, lossless media, for s (pol 2) or p (pol 1).
double face_reflectance(double n1, double n2, double theta, int32_t pol) {
  const double sine = n1 * std::sin(theta) / n2;
  const double c1 = std::cos(theta);
  const double c2 = std::sqrt(1.0 - sine * sine);
  const double r = pol == 2 ? (n1 * c1 - n2 * c2) / (n1 * c1 + n2 * c2) : (n2 * c1 - n1 * c2) / (n2 * c1 + n1 * c2);
  return r * r;
}

TEST(GeneralSolver, OpaqueAbsorberAbsorbsWhatItsSurfaceDoesNotReflect) {
  // 1 - |(N - 1)/(N + 1)|^2 at normal incidence: the absorptance of a thick
  // incoherent slab, whose back face the radiation never reaches, and the
  // transmittance into the semi-infinite absorber (the flux just inside its
  // face).
  for (cd index : {cd(1.45, 2.2), cd(3.4, 0.3), cd(0.2, 5.0), cd(1.0, 3.0), cd(12.0, 40.0)}) {
    SCOPED_TRACE(testing::Message() << index);
    const double expected = 1.0 - std::norm((index - 1.0) / (index + 1.0));
    for (int32_t pol : {0, 1, 2}) {
      const Triple slab = general(Stack{{1.0, index, 1.0}, {0.0, 3000.0, 0.0}, {0, 1, 0}}, 9.0, 0.0, pol);
      EXPECT_NEAR(slab.a, expected, 2e-15);
      EXPECT_EQ(slab.t, 0.0);
      const Triple half_space = general(Stack{{1.0, index}, {0.0, 0.0}, {0, 0}}, 9.0, 0.0, pol);
      EXPECT_NEAR(half_space.t, expected, 2e-15);
      EXPECT_NEAR(half_space.a, 0.0, 2e-15);
    }
  }
}

TEST(GeneralSolver, LosslessIncoherentSlabSumsItsPasses) {
  // R = 2 R1 / (1 + R1), T = 1 - R, R1 the Fresnel reflectance of one face,
  // at normal and oblique incidence for each polarization.
  for (double n : {1.45, 3.42, 1.0001}) {
    for (double angle : {0.0, 30.0, 75.0}) {
      for (int32_t pol : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "n " << n << ", " << angle << " deg, pol " << pol);
        const double r1 = face_reflectance(1.0, n, angle * kPi / 180.0, pol);
        const Triple x = general(Stack{{1.0, n, 1.0}, {0.0, 500.0, 0.0}, {0, 1, 0}}, 2.0, angle, pol);
        EXPECT_NEAR(x.r, 2.0 * r1 / (1.0 + r1), 1e-15);
        EXPECT_NEAR(x.t, (1.0 - r1) / (1.0 + r1), 1e-15);
      }
    }
  }
}

// Power matrix of a lossless face with reflectance R (the same from both
// sides) and transmittance T = 1 - R: (1/T) [[1, -R], [R, T^2 - R^2]].
using Matrix = std::array<double, 4>;
Matrix face_matrix(double r) {
  const double t = 1.0 - r;
  return {1.0 / t, -r / t, r / t, (t * t - r * r) / t};
}
Matrix product(const Matrix& a, const Matrix& b) {
  return {a[0] * b[0] + a[1] * b[2], a[0] * b[1] + a[1] * b[3], a[2] * b[0] + a[3] * b[2], a[2] * b[1] + a[3] * b[3]};
}

TEST(GeneralSolver, LosslessIncoherentSlabsMultiplyAsPowerMatrices) {
  // Vacuum | slab n1 | slab n2 | vacuum, both incoherent and adjacent, and the
  // same with an incoherent gap of index 1.2 between them: the product of the
  // faces' power matrices gives R = M21 / M11 and T = 1 / M11.
  const double n1 = 1.5, n2 = 3.4, gap = 1.2;
  for (double angle : {0.0, 40.0}) {
    for (int32_t pol : {1, 2}) {
      const double theta = angle * kPi / 180.0;
      // Snell's invariant sin(theta) fixes the angle in each medium.
      auto angle_in = [&](double n) { return std::asin(std::sin(theta) / n); };
      const Matrix adjacent = product(product(face_matrix(face_reflectance(1.0, n1, theta, pol)),
                                              face_matrix(face_reflectance(n1, n2, angle_in(n1), pol))),
                                      face_matrix(face_reflectance(n2, 1.0, angle_in(n2), pol)));
      const Matrix separated = product(product(product(face_matrix(face_reflectance(1.0, n1, theta, pol)),
                                                       face_matrix(face_reflectance(n1, gap, angle_in(n1), pol))),
                                               face_matrix(face_reflectance(gap, n2, angle_in(gap), pol))),
                                       face_matrix(face_reflectance(n2, 1.0, angle_in(n2), pol)));
      const Triple x = general(Stack{{1.0, n1, n2, 1.0}, {0.0, 300.0, 500.0, 0.0}, {0, 1, 1, 0}}, 4.0, angle, pol);
      EXPECT_NEAR(x.r, adjacent[2] / adjacent[0], 1e-15);
      EXPECT_NEAR(x.t, 1.0 / adjacent[0], 1e-15);
      const Triple y =
          general(Stack{{1.0, n1, gap, n2, 1.0}, {0.0, 300.0, 50.0, 500.0, 0.0}, {0, 1, 1, 1, 0}}, 4.0, angle, pol);
      EXPECT_NEAR(y.r, separated[2] / separated[0], 1e-15);
      EXPECT_NEAR(y.t, 1.0 / separated[0], 1e-15);
    }
  }
}

// Random stack of `count` layers: films 0.01..1 um, incoherent layers
// 50..800 um at the positions given.
Stack random_stack(std::mt19937_64& rng, int32_t count, const std::vector<int32_t>& incoherent, bool lossless) {
  std::uniform_real_distribution<double> n(1.0, 4.0), k(0.0, 1.0), film(0.01, 1.0), thick(50.0, 800.0);
  Stack s;
  for (int32_t j = 0; j < count; ++j) {
    const double nj = n(rng);
    s.index.push_back(cd(nj, lossless ? 0.0 : 3.0 * nj * k(rng) * k(rng)));
    s.thickness.push_back(film(rng));
    s.coherence.push_back(0);
  }
  for (int32_t j : incoherent) {
    s.coherence[j] = 1;
    s.thickness[j] = thick(rng);
  }
  return s;
}

TEST(GeneralSolver, LosslessStacksConserveEnergy) {
  // R + T = 1 with every layer lossless. Coherent stacks from a dense
  // incidence medium reach beyond the critical angles of films and of the
  // exit medium (T = 0 there). Stacks with incoherent layers are entered
  // from vacuum: a lossless incoherent layer between a total reflection and
  // a barrier the wave tunnels through is a cavity whose powers adding
  // cannot resolve (1 - R' rounds to 0), see the header.
  std::mt19937_64 rng(7);
  const std::vector<std::vector<int32_t>> incoherent_sets = {{}, {2}, {1, 2}, {1, 3, 4, 6}, {5}};
  for (const auto& set : incoherent_sets) {
    for (int trial = 0; trial < 20; ++trial) {
      Stack s = random_stack(rng, 8, set, true);
      if (!set.empty()) s.index.front() = 1.0;
      for (double angle : {0.0, 35.0, 60.0, 85.0}) {
        for (int32_t pol : {0, 1, 2}) {
          const Triple x = general(s, 1.7, angle, pol);
          EXPECT_NEAR(x.r + x.t, 1.0, 2e-14);
          EXPECT_GE(x.r, 0.0);
          EXPECT_GE(x.t, 0.0);
        }
      }
    }
  }
  // Beyond the exit's critical angle behind an incoherent slab: everything
  // that enters the slab returns, R = 1.
  for (int32_t pol : {0, 1, 2}) {
    const Triple x = general(Stack{{1.5, 2.0, 1.38, 1.0}, {0.0, 400.0, 0.1, 0.0}, {0, 1, 0, 0}}, 1.0, 60.0, pol);
    EXPECT_NEAR(x.r, 1.0, 2e-15);
    EXPECT_EQ(x.t, 0.0);
  }
}

TEST(GeneralSolver, EqualsTheSingleSubstrateComputationWhereTheirModelsCoincide) {
  // Vacuum ends and one lossless incoherent substrate: the single-substrate
  // computation's substrate faces (n + 0i) and attenuation (none) are exact
  // there, with absorbing films on both sides. And every layer coherent,
  // absorbing incidence and exit media included: the coherent computation.
  std::mt19937_64 rng(11);
  double worst_incoherent = 0.0, worst_coherent = 0.0;
  for (int trial = 0; trial < 60; ++trial) {
    const int32_t count = 3 + trial % 10;
    const int32_t substrate = 1 + trial % (count - 2);
    Stack s = random_stack(rng, count, {substrate}, false);
    s.index.front() = 1.0;
    s.index.back() = 1.0;
    s.index[substrate] = s.index[substrate].real();
    Stack c = random_stack(rng, count, {}, false);
    for (double angle : {0.0, 20.0, 50.0, 80.0}) {
      for (int32_t pol : {0, 1, 2}) {
        const Triple g = general(s, 2.5, angle, pol);
        const Triple d = dll_path(s, 2.5, angle, pol, KELVARA_INCOHERENT);
        worst_incoherent =
            std::max({worst_incoherent, std::fabs(g.r - d.r), std::fabs(g.t - d.t), std::fabs(g.a - d.a)});
        const Triple gc = general(c, 2.5, angle, pol);
        const Triple dc = dll_path(c, 2.5, angle, pol, KELVARA_COHERENT);
        worst_coherent =
            std::max({worst_coherent, std::fabs(gc.r - dc.r), std::fabs(gc.t - dc.t), std::fabs(gc.a - dc.a)});
      }
    }
  }
  EXPECT_LE(worst_incoherent, 1e-13);
  EXPECT_LE(worst_coherent, 1e-13);
}

// A batch of points of one stack: indices, wavelengths and angles vary per point.
struct Batch {
  int32_t layers;
  std::vector<int32_t> coherence;
  std::vector<double> thickness, n, k, wavelength, angle;
  int64_t size() const { return static_cast<int64_t>(wavelength.size()); }
};

Batch random_batch(int64_t points) {
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Batch b{7, {0, 0, 1, 0, 1, 1, 0}, {0.0, 0.12, 400.0, 0.3, 100.0, 200.0, 0.0}, {}, {}, {}, {}};
  for (int64_t p = 0; p < points; ++p) {
    for (int32_t j = 0; j < b.layers; ++j) {
      const double n = 1.0 + 3.0 * u(rng);
      b.n.push_back(n);
      b.k.push_back(j == 0 ? 0.0 : 0.01 * n * u(rng));
    }
    b.wavelength.push_back(0.5 + 20.0 * u(rng));
    b.angle.push_back(89.0 * u(rng));
  }
  return b;
}

// Results of b's points [first, first + count) into r, t, a at the same offsets.
void run(const Batch& b, int64_t first, int64_t count, int32_t pol, double* r, double* t, double* a) {
  kelvara_general_rta(b.layers, b.coherence.data(), b.thickness.data(), count, b.n.data() + first * b.layers,
                      b.k.data() + first * b.layers, b.wavelength.data() + first, b.angle.data() + first, pol,
                      r + first, t + first, a + first);
}

TEST(GeneralSolver, ResultsDoNotDependOnHowABatchIsSplit) {
  const Batch b = random_batch(1000);
  for (int32_t pol : {0, 1, 2}) {
    std::vector<double> r(b.size()), t(b.size()), a(b.size());
    run(b, 0, b.size(), pol, r.data(), t.data(), a.data());
    for (int64_t piece : {1, 2, 3, 7, 8, 9, 13, 64, 333, 999}) {
      SCOPED_TRACE(testing::Message() << "pieces of " << piece << ", pol " << pol);
      std::vector<double> r2(b.size()), t2(b.size()), a2(b.size());
      for (int64_t first = 0; first < b.size(); first += piece) {
        run(b, first, std::min(piece, b.size() - first), pol, r2.data(), t2.data(), a2.data());
      }
      EXPECT_EQ(std::memcmp(r.data(), r2.data(), r.size() * sizeof(double)), 0);
      EXPECT_EQ(std::memcmp(t.data(), t2.data(), t.size() * sizeof(double)), 0);
      EXPECT_EQ(std::memcmp(a.data(), a2.data(), a.size() * sizeof(double)), 0);
    }
  }
}

TEST(GeneralSolver, HemisphericalValueOfAPointDoesNotDependOnTheBatch) {
  const Batch b = random_batch(21);
  std::vector<double> a(b.size()), m(b.size());
  kelvara_general_hemi(b.layers, b.coherence.data(), b.thickness.data(), b.size(), b.n.data(), b.k.data(),
                       b.wavelength.data(), 0, 0.0, a.data(), m.data());
  for (int64_t p : {int64_t{0}, int64_t{5}, int64_t{20}}) {
    double alone_a = 0.0, alone_m = 0.0;
    kelvara_general_hemi(b.layers, b.coherence.data(), b.thickness.data(), 1, b.n.data() + p * b.layers,
                         b.k.data() + p * b.layers, b.wavelength.data() + p, 0, 0.0, &alone_a, nullptr);
    kelvara_general_hemi(b.layers, b.coherence.data(), b.thickness.data(), 1, b.n.data() + p * b.layers,
                         b.k.data() + p * b.layers, b.wavelength.data() + p, 0, 0.0, nullptr, &alone_m);
    EXPECT_EQ(std::memcmp(&alone_a, &a[p], sizeof(double)), 0) << p;
    EXPECT_EQ(std::memcmp(&alone_m, &m[p], sizeof(double)), 0) << p;
  }
}

TEST(GeneralSolver, OutOfContractPointsGetNaNAndLeaveTheirNeighboursAlone) {
  Batch b = random_batch(24);
  const Batch good = b;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Point p spoiled one way each; the other points keep their results.
  b.wavelength[1] = 0.0;
  b.wavelength[2] = -1.0;
  b.wavelength[3] = nan;
  b.angle[4] = 90.0;
  b.angle[5] = -1.0;
  b.angle[6] = nan;
  b.n[7 * b.layers + 3] = -0.5;
  b.k[8 * b.layers + 0] = -1e-9;
  b.k[9 * b.layers + 6] = inf;
  b.n[10 * b.layers + 2] = nan;
  const std::vector<int64_t> spoiled = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  std::vector<double> r(b.size()), t(b.size()), a(b.size()), r0(b.size()), t0(b.size()), a0(b.size());
  run(b, 0, b.size(), 0, r.data(), t.data(), a.data());
  run(good, 0, good.size(), 0, r0.data(), t0.data(), a0.data());
  for (int64_t p = 0; p < b.size(); ++p) {
    const bool bad = std::find(spoiled.begin(), spoiled.end(), p) != spoiled.end();
    if (bad) {
      EXPECT_TRUE(std::isnan(r[p]) && std::isnan(t[p]) && std::isnan(a[p])) << p;
    } else {
      EXPECT_EQ(std::memcmp(&r[p], &r0[p], sizeof(double)), 0) << p;
      EXPECT_EQ(std::memcmp(&a[p], &a0[p], sizeof(double)), 0) << p;
    }
  }
  // Hemispherical values take the same per-point contract (no angle).
  std::vector<double> h(b.size());
  kelvara_general_hemi(b.layers, b.coherence.data(), b.thickness.data(), b.size(), b.n.data(), b.k.data(),
                       b.wavelength.data(), 0, 1e-6, h.data(), nullptr);
  for (int64_t p : {1, 2, 3, 7, 8, 9, 10}) EXPECT_TRUE(std::isnan(h[p])) << p;
  for (int64_t p : {0, 4, 5, 6, 11}) EXPECT_TRUE(std::isfinite(h[p])) << p;
}

TEST(GeneralSolver, OutOfContractStacksGiveNaNForEveryPoint) {
  const Batch b = random_batch(3);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    int32_t layers;
    std::vector<int32_t> coherence;
    std::vector<double> thickness;
    bool null_indices;
  };
  const std::vector<Case> cases = {
      {"one layer", 1, b.coherence, b.thickness, false},
      {"more than the most layers", KELVARA_MAX_LAYERS + 1, b.coherence, b.thickness, false},
      {"coherence 2", 7, {0, 0, 2, 0, 1, 1, 0}, b.thickness, false},
      {"coherence -1", 7, {0, -1, 1, 0, 1, 1, 0}, b.thickness, false},
      {"negative thickness", 7, b.coherence, {0.0, 0.12, -400.0, 0.3, 100.0, 200.0, 0.0}, false},
      {"NaN thickness", 7, b.coherence, {0.0, nan, 400.0, 0.3, 100.0, 200.0, 0.0}, false},
      {"infinite thickness", 7, b.coherence, {0.0, 0.1, 400.0, 0.3, inf, 200.0, 0.0}, false},
      {"null indices", 7, b.coherence, b.thickness, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Arrays large enough for any layer count the call could read.
    std::vector<double> n(3 * (KELVARA_MAX_LAYERS + 1), 1.5), k(3 * (KELVARA_MAX_LAYERS + 1), 0.0);
    std::vector<int32_t> coherence(KELVARA_MAX_LAYERS + 1, 0);
    std::vector<double> thickness(KELVARA_MAX_LAYERS + 1, 1.0);
    std::copy(c.coherence.begin(), c.coherence.end(), coherence.begin());
    std::copy(c.thickness.begin(), c.thickness.end(), thickness.begin());
    std::vector<double> r(3, 0.0), t(3, 0.0), a(3, 0.0), h(3, 0.0);
    kelvara_general_rta(c.layers, coherence.data(), thickness.data(), 3, c.null_indices ? nullptr : n.data(), k.data(),
                        b.wavelength.data(), b.angle.data(), 0, r.data(), t.data(), a.data());
    kelvara_general_hemi(c.layers, coherence.data(), thickness.data(), 3, c.null_indices ? nullptr : n.data(), k.data(),
                         b.wavelength.data(), 0, 0.0, h.data(), nullptr);
    for (int p = 0; p < 3; ++p) {
      EXPECT_TRUE(std::isnan(r[p]) && std::isnan(t[p]) && std::isnan(a[p]) && std::isnan(h[p])) << p;
    }
  }
  // The end media's coherence and thickness entries are not part of the stack.
  std::vector<double> r(3), r_ends(3);
  std::vector<int32_t> coherence = b.coherence;
  std::vector<double> thickness = b.thickness;
  coherence.front() = 7;
  coherence.back() = -3;
  thickness.front() = nan;
  thickness.back() = -1.0;
  kelvara_general_rta(b.layers, b.coherence.data(), b.thickness.data(), 3, b.n.data(), b.k.data(), b.wavelength.data(),
                      b.angle.data(), 0, r.data(), nullptr, nullptr);
  kelvara_general_rta(b.layers, coherence.data(), thickness.data(), 3, b.n.data(), b.k.data(), b.wavelength.data(),
                      b.angle.data(), 0, r_ends.data(), nullptr, nullptr);
  EXPECT_EQ(std::memcmp(r.data(), r_ends.data(), 3 * sizeof(double)), 0);
}

}  // namespace
