// The index-level stack functions against the material-code ones: a stack
// given by the indices kelvara_layer_index reports for its codes gives the
// same bits as the stack given by the codes, for every material code on
// every layer position. Also the contract queries and the carrier status.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kelvara/kelvara.h"

namespace {

// Equal bits, or NaN both (a stack may give NaN inside the contract: a very
// absorbing substrate at grazing angles).
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)); }

// Results compared that were numbers: the comparisons must not be NaN = NaN
// throughout.
int numbers_compared = 0;

// A stack by material codes with every row filled, so that any code may sit
// on any layer from 1 on.
struct CodedStack {
  std::vector<int32_t> material;
  std::vector<double> thickness;
  std::vector<double> n_rows, k_rows, donor, acceptor, electron, hole;

  CodedStack(std::vector<int32_t> codes, std::vector<double> thicknesses)
      : material(std::move(codes)), thickness(std::move(thicknesses)) {
    const std::size_t rows = material.size() - 1;
    for (std::size_t r = 0; r < rows; ++r) {
      const double x = static_cast<double>(r);
      n_rows.insert(n_rows.end(), {0.002 * x, -0.01, 1.5 + 0.3 * x});
      k_rows.insert(k_rows.end(), {0.0, 1e-4 * x, 0.001 + 0.01 * x});
      donor.push_back(r % 2 == 0 ? 1e19 : 0.0);
      acceptor.push_back(r % 2 == 0 ? 0.0 : 5e18);
      electron.push_back(r % 2 == 0 ? 9e18 : 1e3);
      hole.push_back(r % 2 == 0 ? 1e2 : 4.9e18);
    }
  }
  int32_t count() const { return static_cast<int32_t>(material.size()); }

  // n and k of every layer as the index-level functions take them.
  void indices(double wavelength, double temperature, bool doped, std::vector<double>& n,
               std::vector<double>& k) const {
    n.assign(material.size(), 0.0);
    k.assign(material.size(), 0.0);
    for (std::size_t i = 0; i < material.size(); ++i) {
      // Layer 0 has no row; its codes read none.
      const std::size_t row = i == 0 ? 0 : i - 1;
      const double doping[4] = {donor[row], acceptor[row], electron[row], hole[row]};
      double nk[2];
      kelvara_layer_index(material[i], wavelength, temperature, &n_rows[3 * row], &k_rows[3 * row],
                          doped ? doping : nullptr, nk);
      n[i] = nk[0];
      k[i] = nk[1];
    }
  }
};

struct Point {
  double wavelength, temperature, angle;
  int32_t polarization;
};

void expect_same_triple(const double* a, const double* b) {
  for (int q = 0; q < 3; ++q) EXPECT_TRUE(same_bits(a[q], b[q])) << "element " << q << ": " << a[q] << " vs " << b[q];
}

void expect_index_level_matches(const CodedStack& s, const Point& p) {
  const int32_t count = s.count();
  const int32_t* m = s.material.data();
  const double* t = s.thickness.data();
  for (bool doped : {false, true}) {
    SCOPED_TRACE(doped ? "doped form" : "undoped form");
    std::vector<double> n, k;
    s.indices(p.wavelength, p.temperature, doped, n, k);
    double by_code[3], by_index[3];
    for (int32_t treatment : {KELVARA_COHERENT, KELVARA_INCOHERENT}) {
      SCOPED_TRACE(treatment == KELVARA_COHERENT ? "coherent" : "incoherent");
      auto by_material = treatment == KELVARA_COHERENT ? kelvara_multi_coh_user : kelvara_multi_incoh_user;
      auto by_material_doped =
          treatment == KELVARA_COHERENT ? kelvara_multi_coh_user_doped : kelvara_multi_incoh_user_doped;
      if (doped) {
        by_material_doped(count, p.wavelength, p.temperature, p.angle, m, t, p.polarization, s.n_rows.data(),
                          s.k_rows.data(), s.donor.data(), s.acceptor.data(), s.electron.data(), s.hole.data(),
                          by_code);
      } else {
        by_material(count, p.wavelength, p.temperature, p.angle, m, t, p.polarization, s.n_rows.data(), s.k_rows.data(),
                    by_code);
      }
      kelvara_stack_rta(count, n.data(), k.data(), t, p.wavelength, p.angle, p.polarization, treatment, by_index);
      numbers_compared += std::isnan(by_code[0]) ? 0 : 1;
      expect_same_triple(by_code, by_index);
    }
    if (!doped) continue;
    // The hemispherical functions use the doped form.
    using Hemi = double (*)(int32_t, double, double, const int32_t*, const double*, int32_t, const double*,
                            const double*, const double*, const double*, const double*, const double*);
    const struct {
      Hemi by_code;
      int32_t treatment, quantity;
    } hemis[] = {{kelvara_hemi_coh, KELVARA_COHERENT, KELVARA_ABSORPTANCE},
                 {kelvara_hemi_coh_opaque, KELVARA_COHERENT, KELVARA_ONE_MINUS_REFLECTANCE},
                 {kelvara_hemi_incoh, KELVARA_INCOHERENT, KELVARA_ABSORPTANCE},
                 {kelvara_hemi_incoh_opaque, KELVARA_INCOHERENT, KELVARA_ONE_MINUS_REFLECTANCE}};
    for (const auto& h : hemis) {
      const double a = h.by_code(count, p.wavelength, p.temperature, m, t, p.polarization, s.n_rows.data(),
                                 s.k_rows.data(), s.donor.data(), s.acceptor.data(), s.electron.data(), s.hole.data());
      const double b =
          kelvara_stack_hemi(count, n.data(), k.data(), t, p.wavelength, p.polarization, h.treatment, h.quantity);
      numbers_compared += std::isnan(a) ? 0 : 1;
      EXPECT_TRUE(same_bits(a, b)) << a << " vs " << b;
    }
  }
}

TEST(IndexLevel, SameBitsAsMaterialCodesForEveryCode) {
  // Every code (and vacuum's stand-ins) in front of, as and behind the
  // substrate, and codes 0..4 as the incidence medium at oblique incidence.
  numbers_compared = 0;
  const int32_t codes[] = {0, 1, 2, 3, 4, 5, 6, 7, -2};
  const Point points[] = {{1.2, 300.0, 40.0, KELVARA_P}, {0.5, 700.0, 0.0, KELVARA_S}, {8.0, 450.0, 65.0, 0}};
  for (int32_t code : codes) {
    for (int32_t position = 0; position < 5; ++position) {
      if (position == 0 && (code == KELVARA_USER_DISPERSION || code == KELVARA_DOPED_SILICON)) continue;
      std::vector<int32_t> material = {0, 2, 1, 3, 0};
      material[static_cast<std::size_t>(position)] = code;
      const CodedStack s(material, {0.0, 0.12, 400.0, 0.07, 0.0});
      for (const Point& p : points) {
        SCOPED_TRACE(testing::Message() << "code " << code << " on layer " << position << ", " << p.wavelength
                                        << " um");
        expect_index_level_matches(s, p);
      }
    }
  }
  // 43 stacks x 3 points x (4 triples + 4 hemispherical values).
  EXPECT_GT(numbers_compared, 43 * 3 * 8 * 9 / 10);
}

TEST(IndexLevel, LongStackAtTheSideLimits) {
  // 49 layers with the substrate in the middle: 24 layers on each side.
  std::vector<int32_t> material(49);
  std::vector<double> thickness(49);
  for (int32_t i = 0; i < 49; ++i) {
    material[static_cast<std::size_t>(i)] = i == 0 || i == 48 ? 0 : (i % 6) + 1;
    thickness[static_cast<std::size_t>(i)] = 0.05 + 0.01 * (i % 5);
  }
  thickness[24] = 600.0;
  material[24] = KELVARA_SILICON;
  expect_index_level_matches(CodedStack(material, thickness), {2.0, 350.0, 30.0, 0});
}

TEST(IndexLevel, OutsideTheContractGivesNaN) {
  const double n[KELVARA_MAX_LAYERS + 1] = {1.0, 1.5, 3.4, 1.0};
  const double k[KELVARA_MAX_LAYERS + 1] = {};
  const double thick_middle[KELVARA_MAX_LAYERS + 1] = {0.0, 500.0, 0.1, 0.0};
  const double thick_inner[KELVARA_MAX_LAYERS + 1] = {0.0, 0.1, 500.0, 0.0};
  double r[3];
  struct Case {
    const char* what;
    int32_t count;
    const double* thickness;
    int32_t treatment;
  } cases[] = {{"no layers", 0, thick_inner, KELVARA_COHERENT},
               {"one layer too many", KELVARA_MAX_LAYERS + 1, thick_inner, KELVARA_COHERENT},
               {"unknown treatment", 4, thick_inner, 2},
               {"two layers, incoherent", 2, thick_inner, KELVARA_INCOHERENT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kelvara_stack_rta(c.count, n, k, c.thickness, 1.0, 0.0, 0, c.treatment, r);
    for (double v : r) EXPECT_TRUE(std::isnan(v));
    EXPECT_TRUE(std::isnan(kelvara_stack_hemi(c.count, n, k, c.thickness, 1.0, 0, c.treatment, 0)));
  }
  // The substrate must be an inner layer: here the thickest is layer 1 of 4, fine;
  // a thickest incidence medium is not.
  const double thick_front[4] = {1000.0, 0.1, 500.0, 0.0};
  kelvara_stack_rta(4, n, k, thick_middle, 1.0, 0.0, 0, KELVARA_INCOHERENT, r);
  EXPECT_FALSE(std::isnan(r[0]));
  kelvara_stack_rta(4, n, k, thick_front, 1.0, 0.0, 0, KELVARA_INCOHERENT, r);
  EXPECT_TRUE(std::isnan(r[0]));
  EXPECT_TRUE(std::isnan(kelvara_stack_hemi(4, n, k, thick_inner, 1.0, 0, KELVARA_COHERENT, 2)));
}

TEST(Contract, SubstrateSearchAndIncoherentForm) {
  const double ties[] = {0.0, 5.0, 5.0, 1.0};
  EXPECT_EQ(kelvara_thickest_layer(4, ties), 1);
  EXPECT_EQ(kelvara_thickest_layer(1, ties), 0);
  EXPECT_EQ(kelvara_thickest_layer(0, ties), -1);
  EXPECT_EQ(kelvara_thickest_layer(KELVARA_MAX_LAYERS + 1, ties), -1);

  // Substrate at index s of N layers: s layers in front, N-1-s behind.
  auto fits = [](int32_t count, int32_t substrate) {
    std::vector<double> t(static_cast<std::size_t>(count), 0.1);
    t[static_cast<std::size_t>(substrate)] = 100.0;
    return kelvara_incoherent_form_fits(count, t.data());
  };
  const int32_t side = KELVARA_MAX_LAYERS_BESIDE_SUBSTRATE;
  EXPECT_EQ(fits(3, 1), 1);
  EXPECT_EQ(fits(3, 0), 0);
  EXPECT_EQ(fits(3, 2), 0);
  EXPECT_EQ(fits(2 * side + 1, side), 1);
  EXPECT_EQ(fits(2 * side + 2, side), 0);
  EXPECT_EQ(fits(2 * side + 2, side + 1), 0);
  EXPECT_EQ(fits(side + 2, side + 1), 0);
  EXPECT_EQ(fits(side + 2, side), 1);
}

TEST(Contract, StackInContractFollowsTheCodesOfLayerZero) {
  const double t[] = {0.0, 500.0, 0.0};
  struct Case {
    int32_t incidence_code, treatment, doped, expected;
  } cases[] = {
      {KELVARA_USER_DISPERSION, KELVARA_COHERENT, 0, 0}, {KELVARA_DOPED_SILICON, KELVARA_COHERENT, 0, 1},
      {KELVARA_DOPED_SILICON, KELVARA_COHERENT, 1, 0},   {KELVARA_SILICON, KELVARA_INCOHERENT, 1, 1},
      {KELVARA_DOPED_SILICON, KELVARA_INCOHERENT, 1, 0}, {KELVARA_SILICON, 5, 0, 0},
  };
  for (const Case& c : cases) {
    const int32_t material[] = {c.incidence_code, 1, 0};
    EXPECT_EQ(kelvara_stack_in_contract(3, material, t, c.treatment, c.doped), c.expected)
        << "code " << c.incidence_code << ", treatment " << c.treatment << ", doped " << c.doped;
  }
  const int32_t material[] = {0, 1, 0};
  EXPECT_EQ(kelvara_stack_in_contract(0, material, t, KELVARA_COHERENT, 0), 0);
  EXPECT_EQ(kelvara_stack_in_contract(2, material, t, KELVARA_INCOHERENT, 0), 0);
}

TEST(LayerIndex, UserDispersionNeedsItsCoefficients) {
  double nk[2];
  kelvara_layer_index(KELVARA_USER_DISPERSION, 1.0, 300.0, nullptr, nullptr, nullptr, nk);
  EXPECT_TRUE(std::isnan(nk[0]));
  EXPECT_TRUE(std::isnan(nk[1]));
  // Without doping values, code 6 is vacuum (the undoped form).
  kelvara_layer_index(KELVARA_DOPED_SILICON, 1.0, 300.0, nullptr, nullptr, nullptr, nk);
  EXPECT_EQ(nk[0], 1.0);
  EXPECT_EQ(nk[1], 0.0);
  // Built-in tables and models as the material functions give them.
  kelvara_layer_index(KELVARA_FUSED_SILICA, 2.0, 300.0, nullptr, nullptr, nullptr, nk);
  EXPECT_TRUE(same_bits(nk[0], kelvara_silica_n(2.0)));
  EXPECT_TRUE(same_bits(nk[1], kelvara_silica_k(2.0)));
}

TEST(CarrierStatus, SameResultsAndNoRootWhereTheDiagnosticIsPrinted) {
  struct Case {
    double donor, acceptor, donor_energy, acceptor_energy, temperature;
    int32_t status;
  } cases[] = {
      {1e16, 0.0, 0.045, 0.045, 300.0, KELVARA_CARRIER_OK},
      {0.0, 0.0, 0.045, 0.045, 300.0, KELVARA_CARRIER_OK},
      // A NaN temperature leaves the balance NaN everywhere: no root.
      {1e16, 0.0, 0.045, 0.045, std::nan(""), KELVARA_CARRIER_NO_ROOT},
      // Near 0 K the dopant factors overflow before the balance changes sign.
      {1.5e13, 2e17, 0.22, 0.06, 1e-9, KELVARA_CARRIER_NO_ROOT},
  };
  for (const Case& c : cases) {
    double printed[2], quiet[2];
    testing::internal::CaptureStdout();
    kelvara_carrier_concentration(c.donor, c.acceptor, c.donor_energy, c.acceptor_energy, c.temperature, printed);
    const std::string text = testing::internal::GetCapturedStdout();
    const int32_t status = kelvara_carrier_concentration_status(c.donor, c.acceptor, c.donor_energy, c.acceptor_energy,
                                                                c.temperature, quiet);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(text.empty(), status == KELVARA_CARRIER_OK) << text;
    EXPECT_TRUE(same_bits(printed[0], quiet[0]));
    EXPECT_TRUE(same_bits(printed[1], quiet[1]));
  }
}

}  // namespace
