// Material-code dispatch of the layer assembly, row addressing and the
// contract test shared by the stack computations.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "materials/doped_silicon.h"
#include "materials/silicon.h"
#include "materials/tabulated.h"
#include "stack/layer_stack.h"

using kelvara::Complex;
using kelvara::LayerIndex;

namespace {

void expect_index(const LayerIndex& layer, double n, double k) {
  EXPECT_EQ(layer.n, n);
  EXPECT_EQ(layer.k, k);
  EXPECT_EQ(layer.index.re, n);
  EXPECT_EQ(layer.index.im, k);
}

// Distinct rows so that reading the wrong one shows: row r gives n = 1.5 + r
// and k = 0.01 (r + 1) at every wavelength.
const double kNRows[] = {0.0, 0.0, 1.5, 0.0, 0.0, 2.5, 0.0, 0.0, 3.5};
const double kKRows[] = {0.0, 0.0, 0.01, 0.0, 0.0, 0.02, 0.0, 0.0, 0.03};
const double kDonor[] = {1e15, 2e16, 3e17};
const double kAcceptor[] = {4e14, 5e15, 6e16};
const double kElectron[] = {1e15, 2e18, 3e19};
const double kHole[] = {7e13, 8e14, 9e15};

LayerIndex undoped(int32_t i, int32_t code, double wavelength, double temperature) {
  return kelvara::layer_index(i, code, wavelength, temperature, kNRows, kKRows);
}
LayerIndex doped(int32_t i, int32_t code, double wavelength, double temperature) {
  return kelvara::layer_index(i, code, wavelength, temperature, kNRows, kKRows, kDonor, kAcceptor, kElectron, kHole);
}

TEST(LayerIndex, UnclaimedCodesAreVacuumInBothForms) {
  for (int32_t code : {0, 7, 100, -1, -6}) {
    SCOPED_TRACE(code);
    expect_index(undoped(1, code, 1.0, 300.0), 1.0, 0.0);
    expect_index(doped(1, code, 1.0, 300.0), 1.0, 0.0);
  }
  // Doped silicon exists only in the doped form.
  expect_index(undoped(2, 6, 1.0, 300.0), 1.0, 0.0);
}

TEST(LayerIndex, ModelCodesCallTheirModelsWithTemperatureFirst) {
  struct Case {
    double wavelength, temperature;
  };
  for (const Case c : {Case{0.5, 300.0}, Case{1.1, 600.0}, Case{5.0, 900.0}}) {
    SCOPED_TRACE(c.wavelength);
    const double si_n = kelvara::silicon_n(c.temperature, c.wavelength);
    const double si_k = kelvara::silicon_k(c.temperature, c.wavelength);
    for (int32_t code : {1, 4}) {
      expect_index(undoped(1, code, c.wavelength, c.temperature), si_n, si_k);
      expect_index(doped(1, code, c.wavelength, c.temperature), si_n, si_k);
    }
    expect_index(undoped(1, 2, c.wavelength, c.temperature), kelvara::silica_n(c.wavelength),
                 kelvara::silica_k(c.wavelength));
    expect_index(undoped(1, 3, c.wavelength, c.temperature), kelvara::nitride_n(c.wavelength),
                 kelvara::nitride_k(c.wavelength));
  }
}

TEST(LayerIndex, TemperatureReachesOnlySiliconCodes) {
  for (int32_t code : {0, 2, 3, 5}) {
    SCOPED_TRACE(code);
    const LayerIndex cold = doped(1, code, 2.0, 300.0);
    const LayerIndex hot = doped(1, code, 2.0, 1000.0);
    EXPECT_EQ(cold.n, hot.n);
    EXPECT_EQ(cold.k, hot.k);
  }
  for (int32_t code : {1, 4, 6}) {
    SCOPED_TRACE(code);
    EXPECT_NE(doped(1, code, 2.0, 300.0).index.re, doped(1, code, 2.0, 1000.0).index.re);
  }
}

TEST(LayerIndex, UserDispersionReadsRowOfPreviousLayer) {
  // Layer i reads row i-1 of both coefficient arrays.
  expect_index(undoped(1, 5, 0.7, 300.0), 1.5, 0.01);
  expect_index(undoped(2, 5, 0.7, 300.0), 2.5, 0.02);
  expect_index(doped(3, 5, 0.7, 300.0), 3.5, 0.03);

  // c0 x^2 + c1 x + c2: (0.01, 0, 2) at 10 um gives n = 3.
  const double n_row[] = {0.01, 0.0, 2.0};
  const double k_row[] = {0.0, 0.001, 0.0};
  const LayerIndex quadratic = kelvara::layer_index(1, 5, 10.0, 300.0, n_row, k_row);
  EXPECT_EQ(quadratic.n, 3.0);
  EXPECT_DOUBLE_EQ(quadratic.k, 0.01);
}

TEST(LayerIndex, UserDispersionIsEvaluatedInNestedForm) {
  // (x c0 + c1) x + c2 and c0 x^2 + c1 x + c2 round differently here:
  // 0.21899999999999997 against 0.219.
  const double c[] = {0.1, 0.1, 0.1};
  EXPECT_EQ(kelvara::user_dispersion(0.7, c), 0.21899999999999997);
}

TEST(LayerIndex, DopedSiliconReadsItsRowAndConvertsOnlyCarriersToPerCubicMetre) {
  for (int32_t i : {1, 3}) {
    SCOPED_TRACE(i);
    const int32_t row = i - 1;
    const Complex expected = kelvara::doped_silicon_index(1.5, 400.0, kDonor[row], kAcceptor[row],
                                                          kElectron[row] * 1000000.0, kHole[row] * 1000000.0);
    expect_index(doped(i, 6, 1.5, 400.0), expected.re, expected.im);
  }
}

TEST(LayerIndex, AssemblyReadsOnlyTheRowsItsCodesNeed) {
  // Exactly sized arrays (AddressSanitizer flags any read past them): the
  // code-5 layer 2 reads row 1, the code-6 layer 1 reads row 0.
  const std::vector<int32_t> material = {0, 6, 5, 1};
  const std::vector<double> n_rows = {9.0, 9.0, 9.0, 0.0, 0.0, 1.7};
  const std::vector<double> k_rows = {9.0, 9.0, 9.0, 0.0, 0.0, 0.2};
  const std::vector<double> donor = {1e16};
  const std::vector<double> acceptor = {0.0};
  const std::vector<double> electron = {1e16};
  const std::vector<double> hole = {1e4};
  const kelvara::DopingRows doping{donor.data(), acceptor.data(), electron.data(), hole.data()};
  LayerIndex layers[kelvara::kMaxLayers];
  kelvara::assemble_layer_indices(3, material.data(), 2.0, 300.0, n_rows.data(), k_rows.data(), &doping, layers);
  expect_index(layers[0], 1.0, 0.0);
  const Complex doped_si = kelvara::doped_silicon_index(2.0, 300.0, 1e16, 0.0, 1e22, 1e10);
  expect_index(layers[1], doped_si.re, doped_si.im);
  expect_index(layers[2], 1.7, 0.2);

  // Undoped form: code 6 is vacuum and the doping rows are never touched.
  kelvara::assemble_layer_indices(3, material.data(), 2.0, 300.0, n_rows.data(), k_rows.data(), nullptr, layers);
  expect_index(layers[1], 1.0, 0.0);
}

TEST(StackContract, LayerCountAndIncidenceMediumCode) {
  struct Case {
    int32_t layer_count;
    int32_t incidence_code;
    bool doped;
    bool expected;
  };
  const Case cases[] = {
      {1, 0, false, true},
      {50, 1, true, true},
      {0, 0, false, false},
      {-3, 0, true, false},
      {51, 0, false, false},
      {3, 5, false, false},
      {3, 5, true, false},
      {3, 6, true, false},
      {3, 6, false, true},  // code 6 is vacuum in the
                            // undoped form
      {3, 4, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.layer_count << " " << c.incidence_code << " " << c.doped);
    const int32_t material[] = {c.incidence_code};
    EXPECT_EQ(kelvara::stack_in_contract(c.layer_count, material, c.doped), c.expected);
  }
  // Out-of-range counts are refused before the material array is looked at.
  EXPECT_FALSE(kelvara::stack_in_contract(0, nullptr, false));
  EXPECT_FALSE(kelvara::stack_in_contract(51, nullptr, true));
}

}  // namespace
