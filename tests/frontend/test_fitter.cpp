// The fitter's model goes through its batch function: the global stage in
// one batch, each Jacobian in one batch of 2p points, and a batch function
// that returns the engine's values gives the fit of the engine itself, bit
// for bit (what lets kelvara.fit send its batches to a cluster). A model that
// is not a number at some rows fails the fit naming them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kelvara/frontend/fit/fitter.h"
#include "kelvara/frontend/text/errors.h"

namespace kelvara::frontend {
namespace {

struct Case {
  ParametricStack stack = parse_parametric_line("vacuum | nitride {t_sin} | silica {t_ox} | silicon 725 | vacuum");
  FitProblem problem;

  Case() {
    std::vector<double> wavelength;
    for (int i = 0; i < 61; ++i) wavelength.push_back(0.4 + 0.01 * i);
    problem.stack = &stack;
    problem.parameters = {FitParameter{"t_sin", 0, 0.02, 0.2, std::nullopt},
                          FitParameter{"t_ox", 1, 0.05, 0.5, std::nullopt}};
    problem.row = {0.0, 0.0};
    problem.data.wavelength = wavelength;
    // The spectrum at the true values, with a ripple of 0.3 % standing for noise.
    const double truth[] = {0.08, 0.3};
    std::vector<double> clean(wavelength.size());
    evaluate_fit_model(problem, truth, 1, clean.data());
    std::vector<double> measured;
    for (std::size_t i = 0; i < clean.size(); ++i) measured.push_back(clean[i] * (1.0 + 0.003 * std::sin(7.0 * i)));
    problem.data = make_fit_data(wavelength, measured, {}, {}, "data", "data", "weights");
  }
};

TEST(Fitter, BatchesAreTheGlobalStageAndWholeJacobiansAndGiveTheEnginesFit) {
  Case c;
  const std::size_t p = 2, n = c.problem.data.wavelength.size();
  std::vector<std::size_t> sizes;
  const FitBatch counting = [&](const double* points, std::size_t count, double* values) {
    sizes.push_back(count);
    evaluate_fit_model(c.problem, points, count, values);
  };
  const FitResult through_batch = fit_stack(c.problem, counting);
  const FitResult engine = fit_stack(c.problem);

  ASSERT_GE(sizes.size(), 3u);
  EXPECT_EQ(sizes.front(), 256u);  // the default for two bounded parameters, in one batch
  std::size_t total = 0;
  for (std::size_t k = 0; k < sizes.size(); ++k) {
    total += sizes[k];
    if (k > 0) {
      EXPECT_TRUE(sizes[k] == 1 || sizes[k] == 2 * p) << "batch " << k << " of " << sizes[k];
    }
  }
  EXPECT_EQ(sizes.back(), 2 * p);  // the Jacobian of the covariance
  EXPECT_EQ(total, through_batch.evaluations);

  EXPECT_EQ(through_batch.values, engine.values);
  EXPECT_EQ(through_batch.errors, engine.errors);
  EXPECT_EQ(through_batch.covariance, engine.covariance);
  EXPECT_EQ(through_batch.chi2, engine.chi2);
  EXPECT_EQ(through_batch.fitted, engine.fitted);
  EXPECT_EQ(through_batch.evaluations, engine.evaluations);
  EXPECT_TRUE(engine.converged) << engine.status;
  EXPECT_NEAR(engine.values[0], 0.08, 1e-3);
  EXPECT_NEAR(engine.values[1], 0.3, 1e-3);
  EXPECT_EQ(engine.fitted.size(), n);
  EXPECT_EQ(engine.treatment, "incoherent layer 3");
}

TEST(Fitter, AModelThatIsNotANumberAtSomeRowsFailsNamingThem) {
  Case c;
  const std::size_t n = c.problem.data.wavelength.size();
  const FitBatch holed = [&](const double* points, std::size_t count, double* values) {
    evaluate_fit_model(c.problem, points, count, values);
    for (std::size_t j = 0; j < count; ++j) values[j * n + 4] = values[j * n + 5] = std::nan("");
  };
  try {
    (void)fit_stack(c.problem, holed);
    FAIL() << "the fit went through";
  } catch (const InputError& e) {
    EXPECT_NE(std::string(e.what()).find("the model is NaN at 2 of 61 data points (rows 5-6, 0.44-0.45 µm)"),
              std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace kelvara::frontend
