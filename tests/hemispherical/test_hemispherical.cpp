// Hemispherical sums: agreement with a literal per-angle loop, the
// normalisation of the weights and the calls outside the contract.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "coherent/coherent_stack.h"
#include "incoherent/incoherent_stack.h"
#include "kelvara/kelvara.h"

namespace {

// Arrays of one stack in the argument order of the hemispherical functions.
struct Specimen {
  std::vector<int32_t> material;
  std::vector<double> thickness;
  std::vector<double> n_rows;
  std::vector<double> k_rows;
  std::vector<double> donor, acceptor, electron, hole;

  Specimen(std::vector<int32_t> codes, std::vector<double> d) : material(std::move(codes)), thickness(std::move(d)) {
    const size_t rows = material.size() - 1;
    n_rows.assign(3 * rows, 0.0);
    k_rows.assign(3 * rows, 0.0);
    donor.assign(rows, 0.0);
    acceptor.assign(rows, 0.0);
    electron.assign(rows, 0.0);
    hole.assign(rows, 0.0);
  }
  // Code-5 layer i: n + ik at every wavelength.
  void dispersion(size_t i, double n, double k) {
    n_rows[3 * (i - 1) + 2] = n;
    k_rows[3 * (i - 1) + 2] = k;
  }
  int32_t count() const { return static_cast<int32_t>(material.size()); }
};

using HemiFunction = double (*)(int32_t, double, double, const int32_t*, const double*, int32_t, const double*,
                                const double*, const double*, const double*, const double*, const double*);
using AngleEval = void (*)(int32_t, double, double, double, const int32_t*, const double*, int32_t, const double*,
                           const double*, const double*, const double*, const double*, const double*, double*);

double call(HemiFunction f, const Specimen& s, double wavelength, double temperature, int32_t pol) {
  return f(s.count(), wavelength, temperature, s.material.data(), s.thickness.data(), pol, s.n_rows.data(),
           s.k_rows.data(), s.donor.data(), s.acceptor.data(), s.electron.data(), s.hole.data());
}

// The sum written out angle by angle, each angle a full per-angle evaluation
// that assembles the layer indices again.
double literal_sum(AngleEval eval, bool opaque, const Specimen& s, double wavelength, double temperature, int32_t pol) {
  double theta = 0.1;
  double sum = 0.0;
  double triple[3] = {0.0, 0.0, 0.0};
  int evaluations = 0;
  do {
    eval(s.count(), wavelength, temperature, theta, s.material.data(), s.thickness.data(), pol, s.n_rows.data(),
         s.k_rows.data(), s.donor.data(), s.acceptor.data(), s.electron.data(), s.hole.data(), triple);
    const double r = theta * 0.017453292519943295;
    const double w = std::sin(r) * std::cos(r);
    sum = sum + w * (opaque ? (1.0 - triple[0]) : triple[2]);
    theta = theta + 0.5;
    ++evaluations;
  } while (theta < 89.9);
  EXPECT_EQ(evaluations, 180);
  return sum * 0.017453292519943295;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Coherent: vacuum | oxide | doped silicon | user dispersion | silicon.
Specimen doped_coherent_specimen() {
  Specimen coh({0, 2, 6, 5, 1}, {0.0, 0.3, 0.2, 0.1, 0.0});
  coh.dispersion(3, 2.1, 0.05);
  coh.donor[1] = 3e18;
  coh.electron[1] = 3e18;
  coh.hole[1] = 1e3;
  return coh;
}

// Incoherent: vacuum | nitride | doped silicon wafer | user dispersion | vacuum.
Specimen doped_incoherent_specimen() {
  Specimen inc({0, 3, 6, 5, 0}, {0.0, 0.08, 500.0, 0.2, 0.0});
  inc.dispersion(3, 1.6, 0.001);
  inc.acceptor[1] = 1e17;
  inc.hole[1] = 1e17;
  inc.electron[1] = 1e3;
  return inc;
}

TEST(Hemispherical, AssemblingIndicesOnceMatchesTheLiteralLoopBitForBit) {
  const Specimen coh = doped_coherent_specimen();
  const Specimen inc = doped_incoherent_specimen();

  struct Case {
    const char* what;
    HemiFunction hemi;
    AngleEval eval;
    bool opaque;
    const Specimen* specimen;
  };
  const Case cases[] = {
      {"coherent", kelvara_hemi_coh, kelvara_multi_coh_user_doped, false, &coh},
      {"coherent opaque", kelvara_hemi_coh_opaque, kelvara_multi_coh_user_doped, true, &coh},
      {"incoherent", kelvara_hemi_incoh, kelvara_multi_incoh_user_doped, false, &inc},
      {"incoherent opaque", kelvara_hemi_incoh_opaque, kelvara_multi_incoh_user_doped, true, &inc},
  };
  for (const Case& c : cases) {
    for (double wavelength : {0.6, 4.0}) {
      for (int32_t pol : {1, 2, 0}) {
        SCOPED_TRACE(testing::Message() << c.what << ", " << wavelength << " um, pol " << pol);
        const double fast = call(c.hemi, *c.specimen, wavelength, 500.0, pol);
        const double literal = literal_sum(c.eval, c.opaque, *c.specimen, wavelength, 500.0, pol);
        EXPECT_TRUE(same_bits(fast, literal)) << fast << " vs " << literal;
        EXPECT_GT(fast, 0.0);
        EXPECT_LT(fast, 1.0);
      }
    }
  }
}

TEST(Hemispherical, ConstantQuantityIntegratesToOne) {
  // The 180 weights sin cos sum to about 180/pi, so a quantity equal to 1 at
  // every angle gives 1 and one equal to 0 gives 0.
  // A lone vacuum layer: R = 0, T = 1, A = 0 at every angle.
  const Specimen vacuum({0}, {0.0});
  EXPECT_NEAR(call(kelvara_hemi_coh_opaque, vacuum, 1.0, 300.0, 0), 1.0, 1e-5);
  EXPECT_EQ(call(kelvara_hemi_coh, vacuum, 1.0, 300.0, 0), 0.0);
  // An index-matched opaque substrate (n = 1, strongly absorbing) absorbs
  // everything: R = 0, T = 0, A = 1 at every angle.
  Specimen black({0, 5, 0}, {0.0, 1000.0, 0.0});
  black.dispersion(1, 1.0, 0.5);
  for (HemiFunction f : {kelvara_hemi_incoh, kelvara_hemi_incoh_opaque}) {
    EXPECT_NEAR(call(f, black, 1.0, 300.0, 0), 1.0, 1e-5);
  }
}

TEST(Hemispherical, PlainAndOpaqueAgreeWhenNothingIsTransmitted) {
  // T = 0 exactly at every angle: A = (1 - R) - 0 = 1 - R, the same sums.
  Specimen coh({0, 2, 5, 0}, {0.0, 0.2, 200.0, 0.0});  // 200 um of k = 1: T underflows to 0
  coh.dispersion(2, 2.5, 1.0);
  Specimen inc({0, 2, 5, 0}, {0.0, 0.2, 1000.0, 0.0});  // opaque substrate: tau = 0
  inc.dispersion(2, 3.0, 0.5);
  for (int32_t pol : {1, 2, 0}) {
    SCOPED_TRACE(pol);
    EXPECT_EQ(call(kelvara_hemi_coh, coh, 1.0, 300.0, pol), call(kelvara_hemi_coh_opaque, coh, 1.0, 300.0, pol));
    EXPECT_EQ(call(kelvara_hemi_incoh, inc, 1.0, 300.0, pol), call(kelvara_hemi_incoh_opaque, inc, 1.0, 300.0, pol));
  }
}

TEST(Hemispherical, StacksLitFromADenseMediumGiveValuesBetweenZeroAndOne) {
  // Lit from silica, silicon or nitride (codes 2, 1, 3) at every angle up to
  // grazing, beyond their critical angles: every hemispherical value lies in
  // [0, 1]. Silica | vacuum has no absorbing layer between the two media, so
  // its absorptance is about 0 (it was -77195 with a complex Snell invariant).
  struct Case {
    const char* what;
    Specimen specimen;
    double wavelength;
    bool incoherent;
  };
  const Case cases[] = {
      {"silica | vacuum", Specimen({2, 0}, {0.0, 0.0}), 1.0, false},
      {"silicon | silica 0.1 | vacuum", Specimen({1, 2, 0}, {0.0, 0.1, 0.0}), 5.0, false},
      {"nitride | silicon 725 | vacuum", Specimen({3, 1, 0}, {0.0, 725.0, 0.0}), 5.0, true},
      {"silica | silicon 500 | silica 0.3 | vacuum", Specimen({2, 1, 2, 0}, {0.0, 500.0, 0.3, 0.0}), 1.2, true},
  };
  for (const Case& c : cases) {
    for (int32_t pol : {1, 2, 0}) {
      SCOPED_TRACE(testing::Message() << c.what << ", pol " << pol);
      const double a = call(c.incoherent ? kelvara_hemi_incoh : kelvara_hemi_coh, c.specimen, c.wavelength, 300.0, pol);
      const double one_minus_r = call(c.incoherent ? kelvara_hemi_incoh_opaque : kelvara_hemi_coh_opaque, c.specimen,
                                      c.wavelength, 300.0, pol);
      EXPECT_GE(a, 0.0);
      EXPECT_LE(a, 1.0);
      EXPECT_GE(one_minus_r, 0.0);
      EXPECT_LE(one_minus_r, 1.0);
    }
  }
  EXPECT_NEAR(call(kelvara_hemi_coh, cases[0].specimen, 1.0, 300.0, 0), 0.0, 1e-4);
}

TEST(Hemispherical, CallsOutsideTheContractReturnNaN) {
  const HemiFunction all[] = {kelvara_hemi_coh, kelvara_hemi_coh_opaque, kelvara_hemi_incoh, kelvara_hemi_incoh_opaque};
  for (HemiFunction f : all) {
    for (int32_t count : {0, -1, 51}) {
      EXPECT_TRUE(
          std::isnan(f(count, 1.0, 300.0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)));
    }
    EXPECT_TRUE(std::isnan(call(f, Specimen({5, 0, 0}, {0.0, 500.0, 0.0}), 1.0, 300.0, 0)));
    EXPECT_TRUE(std::isnan(call(f, Specimen({6, 0, 0}, {0.0, 500.0, 0.0}), 1.0, 300.0, 0)));
  }
  // Incoherent only: the substrate (thickest layer) must be an inner layer.
  const Specimen exit_thickest({0, 2, 0}, {0.0, 0.1, 5.0});
  EXPECT_TRUE(std::isnan(call(kelvara_hemi_incoh, exit_thickest, 1.0, 300.0, 0)));
  EXPECT_TRUE(std::isnan(call(kelvara_hemi_incoh_opaque, exit_thickest, 1.0, 300.0, 0)));
  EXPECT_FALSE(std::isnan(call(kelvara_hemi_coh, exit_thickest, 1.0, 300.0, 0)));
}

// Both sums from one pass: the bits of the two separate calls, for stacks in
// and outside the contract, every polarization, doped and undoped, coherent
// and incoherent, and on per-layer indices.
TEST(Hemispherical, PairGivesTheBitsOfTheTwoSeparateSums) {
  const Specimen coh = doped_coherent_specimen();
  const Specimen inc = doped_incoherent_specimen();
  Specimen black({0, 5, 0}, {0.0, 1000.0, 0.0});
  black.dispersion(1, 1.0, 0.5);
  struct Case {
    const char* what;
    Specimen specimen;
    int32_t treatment;
  };
  const Case cases[] = {
      {"coherent, doped", coh, KELVARA_COHERENT},
      {"incoherent, doped", inc, KELVARA_INCOHERENT},
      {"wafer", Specimen({0, 2, 1, 0}, {0.0, 0.1, 725.0, 0.0}), KELVARA_INCOHERENT},
      {"wafer as coherent", Specimen({0, 2, 1, 0}, {0.0, 0.1, 725.0, 0.0}), KELVARA_COHERENT},
      {"lit from silica", Specimen({2, 1, 2, 0}, {0.0, 500.0, 0.3, 0.0}), KELVARA_INCOHERENT},
      {"black substrate", black, KELVARA_INCOHERENT},
      {"lone vacuum", Specimen({0}, {0.0}), KELVARA_COHERENT},
      {"exit medium thickest (incoherent: outside)", Specimen({0, 2, 0}, {0.0, 0.1, 5.0}), KELVARA_INCOHERENT},
      {"dispersion as incidence medium (outside)", Specimen({5, 0, 0}, {0.0, 500.0, 0.0}), KELVARA_COHERENT},
      {"doped silicon as incidence medium (outside)", Specimen({6, 0, 0}, {0.0, 500.0, 0.0}), KELVARA_INCOHERENT},
  };
  for (const Case& c : cases) {
    const bool coherent = c.treatment == KELVARA_COHERENT;
    for (double wavelength : {0.6, 4.0, 15.0}) {
      for (double temperature : {300.0, 900.0}) {
        for (int32_t pol : {1, 2, 0}) {
          SCOPED_TRACE(testing::Message()
                       << c.what << ", " << wavelength << " um, " << temperature << " K, pol " << pol);
          const Specimen& s = c.specimen;
          double pair[2];
          kelvara_hemi_pair(c.treatment, s.count(), wavelength, temperature, s.material.data(), s.thickness.data(), pol,
                            s.n_rows.data(), s.k_rows.data(), s.donor.data(), s.acceptor.data(), s.electron.data(),
                            s.hole.data(), pair);
          const double a = call(coherent ? kelvara_hemi_coh : kelvara_hemi_incoh, s, wavelength, temperature, pol);
          const double one_minus_r =
              call(coherent ? kelvara_hemi_coh_opaque : kelvara_hemi_incoh_opaque, s, wavelength, temperature, pol);
          EXPECT_TRUE(same_bits(pair[0], a)) << pair[0] << " vs " << a;
          EXPECT_TRUE(same_bits(pair[1], one_minus_r)) << pair[1] << " vs " << one_minus_r;
        }
      }
    }
  }
  // Outside the contract by count or treatment: NaN for both.
  double pair[2] = {0.0, 0.0};
  kelvara_hemi_pair(KELVARA_COHERENT, 0, 1.0, 300.0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                    nullptr, pair);
  EXPECT_TRUE(std::isnan(pair[0]) && std::isnan(pair[1]));
  const Specimen& wafer = cases[2].specimen;
  pair[0] = pair[1] = 0.0;
  kelvara_hemi_pair(7, wafer.count(), 1.0, 300.0, wafer.material.data(), wafer.thickness.data(), 0, wafer.n_rows.data(),
                    wafer.k_rows.data(), wafer.donor.data(), wafer.acceptor.data(), wafer.electron.data(),
                    wafer.hole.data(), pair);
  EXPECT_TRUE(std::isnan(pair[0]) && std::isnan(pair[1]));

  // Per-layer indices: kelvara_stack_hemi of each quantity.
  struct Indices {
    int32_t count;
    double n[4], k[4], thickness[4];
    int32_t treatment;
  };
  const Indices stacks[] = {
      {4, {1.0, 2.0, 3.4, 1.0}, {0.0, 0.01, 1e-4, 0.0}, {0.0, 0.1, 500.0, 0.0}, KELVARA_INCOHERENT},
      {4, {1.0, 2.0, 3.4, 1.0}, {0.0, 0.01, 1e-4, 0.0}, {0.0, 0.1, 500.0, 0.0}, KELVARA_COHERENT},
      {3, {1.45, 0.2, 1.0}, {0.0, 3.5, 0.0}, {0.0, 0.05, 0.0}, KELVARA_COHERENT},
      {3, {1.0, 2.0, 1.0}, {0.0, 0.0, 0.0}, {0.0, 0.1, 5.0}, KELVARA_INCOHERENT},  // outside
      {3, {1.0, 2.0, 1.0}, {0.0, 0.0, 0.0}, {0.0, 0.1, 0.0}, 9},                   // no such treatment
  };
  for (const Indices& x : stacks) {
    for (int32_t pol : {1, 2, 0}) {
      SCOPED_TRACE(testing::Message() << x.count << " layers, treatment " << x.treatment << ", pol " << pol);
      double both[2];
      kelvara_stack_hemi_pair(x.count, x.n, x.k, x.thickness, 2.0, pol, x.treatment, both);
      const double a = kelvara_stack_hemi(x.count, x.n, x.k, x.thickness, 2.0, pol, x.treatment, KELVARA_ABSORPTANCE);
      const double one_minus_r =
          kelvara_stack_hemi(x.count, x.n, x.k, x.thickness, 2.0, pol, x.treatment, KELVARA_ONE_MINUS_REFLECTANCE);
      EXPECT_TRUE(same_bits(both[0], a)) << both[0] << " vs " << a;
      EXPECT_TRUE(same_bits(both[1], one_minus_r)) << both[1] << " vs " << one_minus_r;
    }
  }
}

}  // namespace
