// Planck's law, band fractions, Planck-weighted emittance and pyrometry.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

#include "fixed_partition_emittance.h"
#include "kelvara/frontend/engine/engine.h"
#include "kelvara/frontend/materials/coverage.h"
#include "kelvara/frontend/radiometry/emittance.h"
#include "kelvara/frontend/radiometry/planck.h"
#include "kelvara/frontend/text/errors.h"
#include "radiometry/quadrature.h"

namespace kelvara::frontend {
namespace {

constexpr double kPi = 3.141592653589793;

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// ---- Planck ------------------------------------------------------------------------

TEST(Planck, ConstantsAreTheCodata2018Values) {
  // CODATA 2018: sigma = 5.670374419e-8 W m^-2 K^-4, c2 = 1.438776877e-2 m K,
  // c1L = 1.191042972e-16 W m^2 sr^-1 (all given to 10 digits, truncated).
  EXPECT_NEAR(planck::stefan_boltzmann() / 5.670374419e-8, 1.0, 1e-9);
  EXPECT_NEAR(planck::second_radiation_constant() / 14387.76877, 1.0, 1e-9);
  EXPECT_NEAR(planck::first_radiation_constant() / 1.191042972e8, 1.0, 1e-9);
}

// The whole-spectrum integral, by the trapezoid rule in u = ln(lambda) on a
// fine grid: for this smooth integrand, decaying fast at both ends, the rule
// converges exponentially, independently of the library's own quadrature.
double trapezoid_whole_spectrum(double temperature) {
  const double peak = 2897.771955 / temperature;  // Wien's displacement, µm
  const double h = 1e-3;
  double sum = 0.0;
  for (double u = std::log(peak) - 6.0; u < std::log(peak) + 30.0; u += h) {
    const double lambda = std::exp(u);
    sum += planck::spectral_radiance(lambda, temperature) * lambda;
  }
  return sum * h;
}

TEST(Planck, WholeSpectrumIntegralIsSigmaT4OverPi) {
  for (double t : {50.0, 300.0, 1000.0, 3000.0, 6000.0}) {
    SCOPED_TRACE(t);
    const double expected = planck::stefan_boltzmann() * t * t * t * t / kPi;
    EXPECT_NEAR(trapezoid_whole_spectrum(t) / expected, 1.0, 1e-9);
    EXPECT_DOUBLE_EQ(planck::total_radiance(t), expected);
    EXPECT_NEAR(planck::band_radiance(0.0, HUGE_VAL, t) / expected, 1.0, 1e-15);
  }
}

TEST(Planck, RadianceAndItsDerivative) {
  // Wien's displacement law: the peak of B(lambda) lies at 2897.771955 µm K / T.
  const double t = 1500.0, peak = 2897.771955 / t;
  EXPECT_GT(planck::spectral_radiance(peak, t), planck::spectral_radiance(peak * 1.001, t));
  EXPECT_GT(planck::spectral_radiance(peak, t), planck::spectral_radiance(peak * 0.999, t));
  // dB/dT against a central difference.
  for (double lambda : {0.5, 1.0, 10.0, 100.0}) {
    const double d = (planck::spectral_radiance(lambda, t + 0.01) - planck::spectral_radiance(lambda, t - 0.01)) / 0.02;
    EXPECT_NEAR(planck::spectral_radiance_derivative(lambda, t) / d, 1.0, 1e-7) << lambda;
  }
  // No overflow far on the short side: the radiance is 0.
  EXPECT_EQ(planck::spectral_radiance(0.01, 300.0), 0.0);
}

TEST(Planck, BandFractionsAgainstTheStandardTable) {
  // Standard table of F(0 -> lambda T) (e.g. F. P. Incropera et al.,
  // Fundamentals of Heat and Mass Transfer, table 12.2): 0.250 at 2898 µm K,
  // 0.9141 at 10 000 µm K.
  EXPECT_NEAR(planck::band_fraction(2898.0), 0.250, 5e-4);
  EXPECT_NEAR(planck::band_fraction(10000.0), 0.9141, 1e-4);
  // To full precision, against (15/pi^4) int_x^inf t^3/(e^t - 1) dt with
  // x = c2/(lambda T), integrated by mpmath.quad at 30 digits with the
  // CODATA 2018 value of c2 (both series are used: x = 2 at 7194 µm K).
  const struct {
    double lambda_t, fraction;
  } cases[] = {{1000.0, 0.00032076978404489},
               {2898.0, 0.250106293657295},
               {5000.0, 0.63372587191591},
               {10000.0, 0.914156970928016},
               {50000.0, 0.9989038770547}};
  for (const auto& c : cases) EXPECT_NEAR(planck::band_fraction(c.lambda_t), c.fraction, 1e-13) << c.lambda_t;
  // The two series meet at x = 2 without a step.
  const double at = planck::second_radiation_constant() / 2.0;
  EXPECT_NEAR(planck::band_fraction(std::nextafter(at, 0.0)), planck::band_fraction(std::nextafter(at, 1e9)), 1e-14);
  EXPECT_EQ(planck::band_fraction(0.0), 0.0);
  EXPECT_EQ(planck::band_fraction(HUGE_VAL), 1.0);
}

TEST(Planck, BlackbodyTemperatureInvertsTheSignal) {
  for (double t : {300.0, 800.0, 1400.0, 3000.0}) {
    EXPECT_NEAR(blackbody_temperature(0.9, 1.0, nullptr, blackbody_signal(0.9, 1.0, nullptr, t)), t, 1e-6);
    EXPECT_NEAR(blackbody_temperature(8.0, 14.0, nullptr, blackbody_signal(8.0, 14.0, nullptr, t)), t, 1e-6);
    EXPECT_NEAR(blackbody_temperature(0.65, 0.65, nullptr, blackbody_signal(0.65, 0.65, nullptr, t)), t, 1e-6);
  }
}

// ---- Integrals of given spectra ------------------------------------------------------

SpectralCoverage everywhere() {
  SpectralCoverage c;
  c.shortest_um = 0.0;
  c.longest_um = HUGE_VAL;
  return c;
}

TEST(Emittance, AStepInEmittanceGivesTheBandFraction) {
  // eps = 1 below 3 µm, 0 above: the total is F(0 -> 3 µm * T).
  const SpectralFunction step = [](double lambda, double) { return lambda < 3.0 ? 1.0 : 0.0; };
  const std::vector<double> temperatures{300.0, 700.0, 1000.0, 2000.0};
  SpectralCoverage with_switch = everywhere();
  with_switch.breakpoints_um = {3.0};
  const EmittanceRun exact = compute_emittance(step, with_switch, true, temperatures, EmittanceSettings{});
  // Without the switch point the adaptive quadrature must find the step.
  const EmittanceRun found = compute_emittance(step, everywhere(), true, temperatures, EmittanceSettings{});
  for (std::size_t i = 0; i < temperatures.size(); ++i) {
    const double expected = planck::band_fraction(3.0 * temperatures[i]);
    EXPECT_NEAR(exact.values[i].emittance, expected, 1e-13) << temperatures[i];
    const EmittanceValue& v = found.values[i];
    EXPECT_TRUE(v.converged);
    EXPECT_LE(v.error_estimate, 1e-4);
    EXPECT_NEAR(v.emittance, expected, std::max(v.error_estimate, 1e-12)) << temperatures[i];
    EXPECT_EQ(v.covered_fraction, 1.0);
  }
}

TEST(Emittance, BeyondTheCoveredRangeExcludeOrGrey) {
  // eps = 0.2 below 5 µm and 0.6 above, covered 1-10 µm only.
  const SpectralFunction two_level = [](double lambda, double) { return lambda < 5.0 ? 0.2 : 0.6; };
  SpectralCoverage covered;
  covered.shortest_um = 1.0;
  covered.longest_um = 10.0;
  covered.breakpoints_um = {5.0};
  const std::vector<double> temperatures{400.0, 1200.0};
  EmittanceSettings settings;
  settings.beyond = Beyond::exclude;
  const EmittanceRun excluded = compute_emittance(two_level, covered, true, temperatures, settings);
  settings.beyond = Beyond::grey;
  const EmittanceRun grey = compute_emittance(two_level, covered, true, temperatures, settings);
  for (std::size_t i = 0; i < temperatures.size(); ++i) {
    const double t = temperatures[i];
    const double f1 = planck::band_fraction(1.0 * t), f5 = planck::band_fraction(5.0 * t),
                 f10 = planck::band_fraction(10.0 * t);
    EXPECT_NEAR(excluded.values[i].covered_fraction, f10 - f1, 1e-12);
    EXPECT_NEAR(excluded.values[i].emittance, (0.2 * (f5 - f1) + 0.6 * (f10 - f5)) / (f10 - f1), 1e-11);
    // Grey: 0.2 held below 1 µm, 0.6 held above 10 µm.
    EXPECT_NEAR(grey.values[i].emittance, 0.2 * f5 + 0.6 * (1.0 - f5), 1e-11);
    EXPECT_EQ(grey.values[i].short_end, 0.2);
    EXPECT_EQ(grey.values[i].long_end, 0.6);
  }
  // Below 99 % of the power inside, a warning says so and names the choice.
  ASSERT_FALSE(excluded.warnings.empty());
  EXPECT_NE(excluded.warnings.back().find("excluded"), std::string::npos) << excluded.warnings.back();
  EXPECT_NE(grey.warnings.back().find("grey"), std::string::npos) << grey.warnings.back();
}

TEST(Emittance, SourceAtAnotherTemperatureWeightsWithItsSpectrum) {
  // Absorptance of the 3000 K radiation of a lamp by a body at 300 K whose
  // absorptance is 1 below 2 µm: F(0 -> 2 µm * 3000 K).
  const SpectralFunction edge = [](double lambda, double) { return lambda < 2.0 ? 1.0 : 0.0; };
  SpectralCoverage c = everywhere();
  c.breakpoints_um = {2.0};
  EmittanceSettings settings;
  settings.source_temperature_k = 3000.0;
  const EmittanceRun run = compute_emittance(edge, c, true, {300.0}, settings);
  EXPECT_NEAR(run.values[0].emittance, planck::band_fraction(6000.0), 1e-13);
}

TEST(Emittance, BandsResponsesAndOneWavelength) {
  // eps(lambda) = lambda/10 on 1-5 µm with a triangular response peaking at
  // 3 µm: compare with the same integral by a fine midpoint rule.
  const SpectralFunction linear = [](double lambda, double) { return lambda / 10.0; };
  auto response = std::make_shared<const Response>(make_response({1.0, 3.0, 5.0}, {0.0, 1.0, 0.0}, "triangle"));
  EmittanceSettings settings;
  settings.response = response;
  const double t = 900.0;
  const EmittanceRun run = compute_emittance(linear, everywhere(), true, {t}, settings);
  double num = 0.0, den = 0.0;
  const int n = 400000;
  for (int i = 0; i < n; ++i) {
    const double lambda = 1.0 + 4.0 * (i + 0.5) / n;
    const double w = planck::spectral_radiance(lambda, t) * response->at(lambda);
    num += lambda / 10.0 * w;
    den += w;
  }
  EXPECT_NEAR(run.values[0].emittance, num / den, 1e-9);
  EXPECT_LE(run.values[0].error_estimate, 1e-4);
  EXPECT_EQ(run.band_low_um, 1.0);
  EXPECT_EQ(run.band_high_um, 5.0);
  // One wavelength: the spectral value itself.
  settings.response = nullptr;
  settings.band_low_um = settings.band_high_um = 2.5;
  EXPECT_EQ(compute_emittance(linear, everywhere(), true, {t}, settings).values[0].emittance, 0.25);
}

// ---- Stacks ---------------------------------------------------------------------------

TEST(Emittance, AGreyStackHasItsSpectralEmittance) {
  // An opaque slab of constant index 2 + 0.5i: eps = 1 - R, the same at every
  // wavelength where the slab is opaque (all of 0.5-100 µm).
  const Stack slab = parse_stack_line("vacuum | dispersion 1000 n=2 k=0.5 | vacuum");
  const double spectral = evaluate_rta(slab, resolve_treatment(slab, TreatmentChoice::incoherent), Polarization::mean,
                                       {Point{2.0, 0.0, 500.0}})[0]
                              .A;
  EmittanceSettings settings;
  settings.treatment = TreatmentChoice::incoherent;
  settings.band_low_um = 0.5;
  settings.band_high_um = 100.0;
  const EmittanceRun band = compute_emittance(slab, {300.0, 1500.0}, settings);
  for (const EmittanceValue& v : band.values) {
    EXPECT_NEAR(v.emittance, spectral, 1e-12);
    EXPECT_LE(v.error_estimate, 1e-4);
  }
  // The whole spectrum, to the tolerance (far out in the infrared the slab
  // starts to let radiation through).
  settings.band_low_um = 0.0;
  settings.band_high_um = HUGE_VAL;
  const EmittanceRun whole = compute_emittance(slab, {300.0}, settings);
  EXPECT_NEAR(whole.values[0].emittance, spectral, 1e-4);
  EXPECT_EQ(whole.values[0].covered_fraction, 1.0);
  EXPECT_TRUE(whole.warnings.empty());
}

TEST(Emittance, DataMaterialsSetTheCoveredBandAndItsSwitchPoints) {
  // A measured table of a constant index 2 + 0.5i from 0.5 to 20 µm: as an
  // opaque slab it has the grey emittance of the same dispersion layer, over
  // the table's range.
  const std::string path = testing::TempDir() + "grey_slab_table.csv";
  {
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("wavelength_um, n, k\n0.5, 2, 0.5\n3, 2, 0.5\n20, 2, 0.5\n", f);
    std::fclose(f);
  }
  const Stack slab = parse_stack_line("vacuum | " + path + " 1000 | vacuum");
  const SpectralCoverage c = spectral_coverage(slab);
  EXPECT_EQ(c.shortest_um, 0.5);
  EXPECT_EQ(c.longest_um, 20.0);
  EXPECT_EQ(c.breakpoints_um, std::vector<double>{3.0});
  EXPECT_TRUE(temperature_independent(slab));
  const Stack dispersion = parse_stack_line("vacuum | dispersion 1000 n=2 k=0.5 | vacuum");
  const double spectral = evaluate_rta(dispersion, resolve_treatment(dispersion, TreatmentChoice::automatic),
                                       Polarization::mean, {Point{2.0, 0.0, 500.0}})[0]
                              .A;
  const EmittanceRun run = compute_emittance(slab, {600.0}, EmittanceSettings{});
  EXPECT_NEAR(run.values[0].emittance, spectral, 1e-12);
  EXPECT_NEAR(run.values[0].covered_fraction, planck::band_fraction(12000.0) - planck::band_fraction(300.0), 1e-12);
  std::remove(path.c_str());
}

TEST(Emittance, CoverageOfTheBuiltInModels) {
  const Stack wafer = parse_stack_line("vacuum | nitride 0.1 | silica 0.1 | silicon 725 | silica 0.1 | vacuum");
  const SpectralCoverage c = spectral_coverage(wafer);
  EXPECT_EQ(c.shortest_um, 0.4);
  EXPECT_EQ(c.longest_um, 25.0);
  EXPECT_EQ(c.breakpoints_um, (std::vector<double>{0.84, 0.9, 1.2, 1.24, 3.636, 5.882, 14.0}));
  EXPECT_FALSE(temperature_independent(wafer));
  EXPECT_TRUE(temperature_independent(parse_stack_line("vacuum | silica 1 | nitride 2 | dispersion 3 n=2 | vacuum")));

  // The fraction reported is that of the blackbody power in 0.4-25 µm, with
  // a warning below 99 % (about 83 % at 300 K).
  EmittanceSettings settings;
  const EmittanceRun run = compute_emittance(wafer, {300.0, 1000.0}, settings);
  for (const EmittanceValue& v : run.values) {
    const double t = v.temperature_k;
    EXPECT_NEAR(v.covered_fraction, planck::band_fraction(25.0 * t) - planck::band_fraction(0.4 * t), 1e-12);
    EXPECT_LE(v.error_estimate, 1e-4);
    EXPECT_TRUE(v.converged);
  }
  EXPECT_LT(run.values[0].covered_fraction, 0.99);
  EXPECT_GT(run.values[1].covered_fraction, 0.99);
  bool warned = false;
  for (const auto& w : run.warnings) warned = warned || w.find("at 300 K") != std::string::npos;
  EXPECT_TRUE(warned);
  // Free carriers: the wafer emits far more at 1000 K than at 300 K.
  EXPECT_GT(run.values[1].emittance, 0.7);
  EXPECT_LT(run.values[0].emittance, 0.2);
}

TEST(Emittance, IndependentOfThreadsAndOfTheOtherTemperatures) {
  // Many temperatures are integrated a group at a time: every value, in the
  // first group, a later one or the last, is the one of its own run; for a
  // stack whose spectrum shares values between temperatures as well.
  for (const char* line :
       {"vacuum | silica 0.1 | silicon 725 | vacuum", "vacuum | dispersion 0.5 n=0,0,2 k=0,0,0.01 | vacuum"}) {
    const Stack stack = parse_stack_line(line);
    EmittanceSettings settings;
    settings.band_low_um = 1.0;
    settings.band_high_um = 12.0;
    std::vector<double> temperatures;
    for (int i = 0; i < 70; ++i) temperatures.push_back(400.0 + 13.0 * i);
    const EmittanceRun many = compute_emittance(stack, temperatures, settings, EngineOptions{8, {}});
    for (std::size_t i : {0, 1, 31, 32, 33, 64, 69}) {
      const EmittanceRun one = compute_emittance(stack, {temperatures[i]}, settings, EngineOptions{1, {}});
      EXPECT_TRUE(same_bits(one.values[0].emittance, many.values[i].emittance)) << line << ", " << temperatures[i];
      EXPECT_TRUE(same_bits(one.values[0].error_estimate, many.values[i].error_estimate));
    }
  }
}

TEST(Emittance, TheWafersTotalLiesWithinItsErrorEstimate) {
  // Against the same integral to 1e-9: the actual error must not exceed the
  // reported estimate, cold (every band of the oxide and the lattice shows),
  // warming and hot (an opaque wafer).
  const Stack wafer = parse_stack_line("vacuum | nitride 0.1 | silica 0.1 | silicon 725 | silica 0.1 | vacuum");
  const std::vector<double> temperatures{300.0, 600.0, 1000.0};
  EmittanceSettings settings;
  const EmittanceRun run = compute_emittance(wafer, temperatures, settings);
  settings.tolerance = 1e-9;
  const EmittanceRun reference = compute_emittance(wafer, temperatures, settings);
  for (std::size_t i = 0; i < temperatures.size(); ++i) {
    const EmittanceValue& v = run.values[i];
    EXPECT_TRUE(v.converged && reference.values[i].converged);
    EXPECT_LE(v.error_estimate, 1e-4);
    EXPECT_LE(std::fabs(v.emittance - reference.values[i].emittance), v.error_estimate) << temperatures[i] << " K";
  }
}

TEST(Emittance, ErrorEstimatesAreHonestOnBothSides) {
  // The actual error of the covered emittance at the default tolerance,
  // against the fixed-partition reference, lies between a hundredth of the
  // reported estimate and the estimate: for the default wafer, a bare one, a
  // doped one and a data material, cold and hot, normal and hemispherical.
  // (A lightly doped wafer at 1000 K, hemispherical, once reported 4.6e-8 and
  // was 8e-8 off: its absorption thresholds were straddled by the first
  // intervals. Estimates 70 to 16000 times the actual error once cost the
  // default wafer 2700 spectral values at 300 K.)
  const char* stacks[] = {
      "vacuum | nitride 0.1 | silica 0.1 | silicon 725 | silica 0.1 | vacuum",
      "vacuum | silicon 725 | vacuum",
      "vacuum | doped-silicon 725 donors=1e16 | vacuum",
      "vacuum | W/Ordal 0.01 | silica 0.3 | vacuum",
  };
  for (const char* line : stacks) {
    const Stack stack = parse_stack_line(line);
    for (bool hemispherical : {false, true}) {
      EmittanceSettings settings;
      settings.hemispherical = hemispherical;
      const std::vector<double> temperatures{300.0, 1000.0};
      const EmittanceRun run = compute_emittance(stack, temperatures, settings);
      for (std::size_t i = 0; i < temperatures.size(); ++i) {
        const EmittanceValue& v = run.values[i];
        const double reference = fixed_partition_emittance(stack, temperatures[i], hemispherical, 1.01);
        const double actual = std::fabs(v.covered_emittance - reference);
        SCOPED_TRACE(testing::Message() << line << (hemispherical ? ", hemispherical, " : ", normal, ")
                                        << temperatures[i] << " K: estimate " << v.error_estimate << ", actual "
                                        << actual);
        EXPECT_TRUE(v.converged);
        EXPECT_LE(v.error_estimate, settings.tolerance);
        EXPECT_LE(actual, v.error_estimate);
        EXPECT_GE(actual, 0.01 * v.error_estimate);
      }
    }
  }
}

TEST(Emittance, TightTolerancesAreMetWhereAKinkHidesItsError) {
  // The default wafer's hemispherical total at 300 K: a node of the silica
  // table at 20.83 µm inside a panel whose Gauss and Kronrod sums agreed by
  // chance held the result 2.5e-7 from the converged value while 4e-7 to
  // 2e-9 was reported. Every tolerance is met, and its estimate is honest.
  const Stack wafer = parse_stack_line("vacuum | nitride 0.1 | silica 0.1 | silicon 725 | silica 0.1 | vacuum");
  const double reference = fixed_partition_emittance(wafer, 300.0, true, 1.01);
  for (double tolerance : {1e-6, 1e-7, 1e-8}) {
    EmittanceSettings settings;
    settings.hemispherical = true;
    settings.tolerance = tolerance;
    const EmittanceValue v = compute_emittance(wafer, {300.0}, settings).values[0];
    const double actual = std::fabs(v.covered_emittance - reference);
    SCOPED_TRACE(testing::Message() << "tolerance " << tolerance << ": estimate " << v.error_estimate << ", actual "
                                    << actual);
    EXPECT_TRUE(v.converged);
    EXPECT_LE(v.error_estimate, tolerance);
    EXPECT_LE(actual, v.error_estimate);
    EXPECT_GE(actual, 0.01 * v.error_estimate);
  }
}

TEST(Quadrature, KinksOfAnInterpolatedTableAreCaughtByTheBatchedDriver) {
  // A table interpolated linearly (kinks at its 97 unevenly spaced nodes):
  // its exact integral is the trapezoid sum over the nodes. The driver starts
  // from panels that ignore the nodes and must meet each tolerance with an
  // estimate that covers the actual error, asking for every node of a level
  // in one call.
  std::vector<double> nodes, values;
  for (int i = 0; i <= 96; ++i) {
    const double x = 1.0 + i * 0.25 + 0.07 * std::sin(7.0 * i);
    nodes.push_back(x);
    values.push_back(std::sin(x) + 0.3 * std::cos(3.1 * x));
  }
  const auto table = [&](double x) {
    const std::size_t i = static_cast<std::size_t>(std::upper_bound(nodes.begin(), nodes.end(), x) - nodes.begin());
    const double t = (x - nodes[i - 1]) / (nodes[i] - nodes[i - 1]);
    return values[i - 1] + t * (values[i] - values[i - 1]);
  };
  double exact = 0.0;
  for (std::size_t i = 0; i + 1 < nodes.size(); ++i)
    exact += 0.5 * (nodes[i + 1] - nodes[i]) * (values[i] + values[i + 1]);
  const std::vector<double> kinks(nodes.begin() + 1, nodes.end() - 1);
  for (double tolerance : {1e-3, 1e-6, 1e-9}) {
    std::vector<detail::AdaptiveIntegral> integrals(1);
    detail::set_panels(integrals[0], detail::initial_edges(nodes.front(), nodes.back(), {}), kinks);
    int calls = 0;
    detail::integrate_adaptive(
        integrals, 0, 1, kinks,
        [&](const std::vector<std::size_t>& owner, const std::vector<double>& x, std::vector<double>& f,
            std::vector<double>& w) {
          ++calls;
          for (std::size_t i = 0; i < x.size(); ++i) {
            EXPECT_EQ(owner[i], 0u);
            f[i] = table(x[i]);
            w[i] = 1.0;
          }
        },
        [&](const detail::AdaptiveIntegral&) { return tolerance; });
    const detail::AdaptiveIntegral& result = integrals[0];
    const double actual = std::fabs(result.value - exact);
    SCOPED_TRACE(testing::Message() << "tolerance " << tolerance << ": estimate " << result.error << ", actual "
                                    << actual);
    EXPECT_TRUE(result.converged);
    EXPECT_LE(result.error, tolerance);
    EXPECT_LE(actual, result.error);
    EXPECT_NEAR(result.weight, nodes.back() - nodes.front(), 1e-12);
    // One call per level, each holding several panels.
    EXPECT_LT(static_cast<std::size_t>(calls) * 2 * detail::kKronrodPoints, result.evaluations);
  }
}

TEST(Emittance, AFailingSpectrumOrACancelStopsEveryThread) {
  // Ten temperatures of a spectrum that is not shared between them: the first
  // refinement level alone holds a few thousand values, spread over 8 threads.
  std::vector<double> temperatures;
  for (double t = 300.0; t <= 1200.0; t += 100.0) temperatures.push_back(t);
  std::atomic<int> calls{0};
  const SpectralFunction failing = [&](double lambda, double t) {
    ++calls;
    if (lambda > 5.0 && t > 900.0) throw InputError("spectrum", "no value here");
    return 0.5;
  };
  EXPECT_THROW(compute_emittance(failing, everywhere(), false, temperatures, EmittanceSettings{}, EngineOptions{8, {}}),
               InputError);
  // A slow spectrum, cancelled from the first progress report on: the run
  // stops within its first level.
  calls = 0;
  const SpectralFunction slow = [&](double, double) {
    ++calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0.5;
  };
  const EngineOptions cancel{8, [](std::size_t, std::size_t) { return false; }};
  EXPECT_THROW(compute_emittance(slow, everywhere(), false, temperatures, EmittanceSettings{}, cancel), Cancelled);
  const int made = calls;
  EXPECT_GT(made, 0);
  EXPECT_LT(made, 2000);
}

TEST(Emittance, TemperatureIndependentStacksShareTheirSpectralValues) {
  const Stack coating = parse_stack_line("vacuum | silica 1.5 | nitride 0.3 | silica 1000 | vacuum");
  EmittanceSettings settings;
  settings.band_low_um = 1.0;
  settings.band_high_um = 20.0;
  const std::vector<double> temperatures{300.0, 400.0, 500.0, 600.0, 700.0, 800.0};
  const EmittanceRun all = compute_emittance(coating, temperatures, settings);
  std::size_t separately = 0;
  for (std::size_t i = 0; i < temperatures.size(); ++i) {
    const EmittanceRun one = compute_emittance(coating, {temperatures[i]}, settings);
    separately += one.evaluations;
    EXPECT_TRUE(same_bits(one.values[0].emittance, all.values[i].emittance));
  }
  EXPECT_LT(all.evaluations, separately / 2);
}

TEST(Emittance, BadArguments) {
  const Stack wafer = parse_stack_line("vacuum | silicon 725 | vacuum");
  EmittanceSettings settings;
  settings.band_low_um = 2.0;
  settings.band_high_um = 1.0;
  EXPECT_THROW(compute_emittance(wafer, {300.0}, settings), InputError);
  settings = EmittanceSettings{};
  settings.angle_deg = 90.0;
  EXPECT_THROW(compute_emittance(wafer, {300.0}, settings), InputError);
  settings = EmittanceSettings{};
  settings.tolerance = 0.0;
  EXPECT_THROW(compute_emittance(wafer, {300.0}, settings), InputError);
  // Below what the quadrature can reach: refused, the floor named; at the
  // floor it converges.
  settings.tolerance = 0.5 * kMinTolerance;
  try {
    compute_emittance(wafer, {300.0}, settings);
    ADD_FAILURE() << "a tolerance below the floor was accepted";
  } catch (const InputError& e) {
    EXPECT_EQ(e.source(), "tolerance");
    EXPECT_NE(std::string(e.what()).find("at least 1e-12"), std::string::npos) << e.what();
  }
  settings.tolerance = kMinTolerance;
  EXPECT_TRUE(compute_emittance(wafer, {300.0, 1300.0}, settings).values[1].converged);
  EXPECT_THROW(compute_emittance(wafer, {-5.0}, EmittanceSettings{}), InputError);
  settings = EmittanceSettings{};
  settings.band_low_um = 30.0;
  settings.band_high_um = 40.0;
  const EmittanceRun outside = compute_emittance(wafer, {300.0}, settings);
  EXPECT_TRUE(std::isnan(outside.values[0].emittance));
  EXPECT_EQ(outside.values[0].covered_fraction, 0.0);
}

// ---- Pyrometry ----------------------------------------------------------------------

TEST(Pyrometry, ReadingAndTrueTemperatureRoundTrip) {
  const Stack wafer = parse_stack_line("vacuum | nitride 0.1 | silica 0.1 | silicon 725 | silica 0.1 | vacuum");
  Pyrometer pyrometer;
  pyrometer.band_low_um = 0.9;
  pyrometer.band_high_um = 1.05;
  pyrometer.emissivity = 0.7;
  std::vector<double> temperatures;
  for (double t = 500.0; t <= 1400.0; t += 100.0) temperatures.push_back(t);
  const PyrometerRun readings = pyrometer_readings(wafer, temperatures, pyrometer);
  std::vector<double> read;
  for (const auto& v : readings.values) read.push_back(v.reading_k);
  const PyrometerRun back = true_temperatures(wafer, read, pyrometer);
  for (std::size_t i = 0; i < temperatures.size(); ++i) {
    EXPECT_NEAR(back.values[i].true_k, temperatures[i], 0.01) << temperatures[i];
    // The reading's definition: eps_s int B(Tr) = eps int B(T).
    const double left = 0.7 * blackbody_signal(0.9, 1.05, nullptr, read[i]);
    const double right = readings.values[i].band_emittance * blackbody_signal(0.9, 1.05, nullptr, temperatures[i]);
    EXPECT_NEAR(left / right, 1.0, 1e-9);
  }
}

TEST(Pyrometry, SetToTheStacksOwnEmittanceItReadsTheTrueTemperature) {
  const Stack wafer = parse_stack_line("vacuum | silica 0.1 | silicon 725 | vacuum");
  Pyrometer pyrometer;
  pyrometer.band_low_um = 3.0;
  pyrometer.band_high_um = 5.0;
  pyrometer.angle_deg = 20.0;
  for (double t : {600.0, 1100.0}) {
    const PyrometerRun probe = pyrometer_readings(wafer, {t}, pyrometer);
    Pyrometer set = pyrometer;
    set.emissivity = probe.values[0].band_emittance;
    EXPECT_NEAR(pyrometer_readings(wafer, {t}, set).values[0].reading_k, t, 0.01);
  }
  // One wavelength: eps_s B(lambda, Tr) = eps(lambda) B(lambda, T).
  Pyrometer line;
  line.band_low_um = line.band_high_um = 0.95;
  const PyrometerRun at = pyrometer_readings(wafer, {1000.0}, line);
  EXPECT_NEAR(planck::spectral_radiance(0.95, at.values[0].reading_k) /
                  (at.values[0].band_emittance * planck::spectral_radiance(0.95, 1000.0)),
              1.0, 1e-9);
}

TEST(Pyrometry, RatioPyrometerRoundTrip) {
  const Stack wafer = parse_stack_line("vacuum | silica 0.1 | silicon 725 | vacuum");
  Pyrometer first, second;
  first.band_low_um = 0.85;
  first.band_high_um = 0.9;
  second.band_low_um = 1.0;
  second.band_high_um = 1.05;
  const std::vector<double> temperatures{700.0, 1000.0, 1300.0};
  const PyrometerRun readings = ratio_readings(wafer, temperatures, first, second, 1.0);
  std::vector<double> read;
  for (const auto& v : readings.values) read.push_back(v.reading_k);
  const PyrometerRun back = ratio_true_temperatures(wafer, read, first, second, 1.0);
  for (std::size_t i = 0; i < temperatures.size(); ++i) {
    EXPECT_NEAR(back.values[i].true_k, temperatures[i], 0.01);
    // Set to the stack's own emittance ratio, it reads the true temperature.
    const double setting = readings.values[i].band_emittance / readings.values[i].second_emittance;
    EXPECT_NEAR(ratio_readings(wafer, {temperatures[i]}, first, second, setting).values[0].reading_k, temperatures[i],
                0.01);
  }
  EXPECT_THROW(ratio_readings(wafer, {900.0}, second, first, 1.0), InputError);
}

// ---- Typed temperatures and response files --------------------------------------------

TEST(TypedValues, TemperaturesInKelvinAndCelsius) {
  EXPECT_EQ(parse_temperature("950C", "--reading"), 950.0 + 273.15);
  EXPECT_EQ(parse_temperature("1223K", "--reading"), 1223.0);
  EXPECT_EQ(parse_temperature("1223", "--reading"), 1223.0);
  EXPECT_EQ(parse_temperature("27 °C", "--reading"), 27.0 + 273.15);
  EXPECT_EQ(parse_temperatures("300:1300:500", "-t"), (std::vector<double>{300.0, 800.0, 1300.0}));
  EXPECT_EQ(parse_temperatures("500C:700C:100", "-t"),
            (std::vector<double>{500.0 + 273.15, 600.0 + 273.15, 700.0 + 273.15}));
  EXPECT_EQ(parse_temperatures("27C,1000", "-t"), (std::vector<double>{27.0 + 273.15, 1000.0}));
  for (const char* bad : {"-300C", "0", "abc", "500C:900K:100", "12X", "950C,"})
    EXPECT_THROW(parse_temperatures(bad, "-t"), InputError) << bad;
  EXPECT_THROW(parse_temperature("300,400", "--reading"), InputError);
}

TEST(TypedValues, ResponseTables) {
  const Response r = parse_response("# detector\nwavelength_um,response\n0.9, 0\n0.95;1\n1.0\t0.5\n\n", "det.csv");
  EXPECT_EQ(r.wavelength_um, (std::vector<double>{0.9, 0.95, 1.0}));
  EXPECT_NEAR(r.at(0.925), 0.5, 1e-14);
  EXPECT_EQ(r.at(0.8), 0.0);
  EXPECT_EQ(r.at(1.1), 0.0);
  // Every node gives its own value (1 + (0.2 - 1) * 1 rounds to 0.19999999999999996).
  const Response falling = parse_response("0.9 1\n1.1 0.2\n", "r.csv");
  EXPECT_EQ(falling.at(1.1), 0.2);
  EXPECT_EQ(falling.at(0.9), 1.0);
  const char* bad[] = {"1 0.5\n0.9 0.4\n", "1 0.5\n", "1 -0.5\n2 1\n", "1 0\n2 0\n", "1 0.5\n2 x\n", "1 2 3\n2 1\n"};
  for (const char* text : bad) EXPECT_THROW(parse_response(text, "r.csv"), InputError) << text;
  // Every problem of a row names its line, the checks of the values too.
  const std::pair<const char*, const char*> named[] = {
      {"1 0.5\n2 x\n", "r.csv: line 2: expected two numbers (wavelength in µm, relative response), got \"2 x\""},
      {"# d\n1 0.5\n\n0.9 0.4\n", "r.csv: line 4: wavelengths must ascend strictly (0.9 after 1)"},
      {"w r\n1 0.5\n2 -0.5\n", "r.csv: line 3: response must be a finite number >= 0 (got -0.5)"},
      {"1 0.5\n2 inf\n", "r.csv: line 2: response must be a finite number >= 0 (got inf)"},
      {"0 0.5\n2 1\n", "r.csv: line 1: wavelength must be a positive number of µm (got 0)"},
      {"1 0.5\n2 1 x\n", "r.csv: line 2: more than two columns"},
  };
  for (const auto& [text, expected] : named) {
    try {
      parse_response(text, "r.csv");
      ADD_FAILURE() << text;
    } catch (const InputError& e) {
      EXPECT_EQ(std::string(e.what()), expected);
    }
  }
}

TEST(TypedValues, MessagesStayOneLineAndListsStayBounded) {
  auto message = [](const std::function<void()>& call) {
    try {
      call();
    } catch (const InputError& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  auto one_line = [](const std::string& text) {
    return std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
  };
  const std::string cases[] = {
      message([] { parse_response("1 0.5\n2 \x1b[2Jx\x01\n", "r.csv"); }),
      message([] {
        parse_temperatures(
            "\x1b"
            "C:5K",
            "-t");
      }),
      message([] { parse_temperatures("300:\x07:50", "-t"); }),
  };
  for (const std::string& m : cases) {
    EXPECT_TRUE(one_line(m)) << m;
    EXPECT_NE(m.find("\\x"), std::string::npos) << m;
  }
  // Temperatures: at most kMaxTemperatures in all, refused before they are laid out.
  EXPECT_NE(message([] { parse_temperatures("1:1e9:1", "-t"); }).find("more than 100000"), std::string::npos);
  EXPECT_NE(message([] { parse_temperatures("1:60000:1,1:60000:1", "-t"); }).find("more than 100000 temperatures"),
            std::string::npos);
  EXPECT_EQ(parse_temperatures("1:100000:1", "-t").size(), kMaxTemperatures);
  EXPECT_NE(message([] { read_response_file(testing::TempDir()); }).find("directory"), std::string::npos);
}

}  // namespace
}  // namespace kelvara::frontend
