// The chunk kernel's compilations (SSE2, two lanes a vector; AVX, four;
// AVX-512F, eight) give the same bits, and so do their tangential
// components from angles, so that the dispatch by processor cannot change a
// result: random stacks of every shape, indices from lossless to metallic,
// films thin and thick (phases up to ~1e5 rad, where the trigonometric
// argument reduction matters), incoherent layers anywhere.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "general/general_solver.h"

namespace {

using kelvara::general::ChunkInput;
using kelvara::general::ChunkOutput;
using kelvara::general::kLanes;
using kelvara::general::StackShape;

TEST(ChunkKernels, EveryCompilationGivesTheSameBits) {
  const kelvara::general::Kernel widest = kelvara::general::widest_kernel();
  if (widest == kelvara::general::Kernel::sse2) {
    GTEST_SKIP() << "this processor has no AVX: the SSE2 kernel is the only one that runs here";
  }
  const bool with_avx512 = widest == kelvara::general::Kernel::avx512;
  std::mt19937_64 rng(26);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  int64_t compared = 0;
  for (int trial = 0; trial < 4000; ++trial) {
    StackShape shape{};
    shape.count = 2 + static_cast<int32_t>(u(rng) * 15.0);
    for (int32_t j = 0; j < shape.count; ++j) {
      const bool end = j == 0 || j == shape.count - 1;
      shape.incoherent[j] = end || u(rng) < 0.3;
      shape.thickness[j] = end ? 0.0 : (shape.incoherent[j] ? 1000.0 * u(rng) : std::pow(10.0, 4.0 * u(rng) - 2.0));
    }
    ChunkInput in{};
    for (int32_t l = 0; l < kLanes; ++l) {
      for (int32_t j = 0; j < shape.count; ++j) {
        const double n = 0.1 + 5.0 * u(rng);
        const double k = u(rng) < 0.3 ? 0.0 : std::pow(10.0, 7.0 * u(rng) - 6.0) * n;
        in.eps_re[j][l] = n * n - k * k;
        in.eps_im[j][l] = 2.0 * n * k;
      }
      const double n0 = std::sqrt(in.eps_re[0][l] > 0.0 ? in.eps_re[0][l] : 1.0);
      const double sine = std::sin(1.55 * u(rng));
      in.beta2[l] = (n0 * sine) * (n0 * sine);
      in.k0[l] = 6.283185307179586 / (0.3 + 30.0 * u(rng));
    }
    double n0[kLanes], radians[kLanes];
    for (int32_t l = 0; l < kLanes; ++l) {
      n0[l] = 0.5 + 4.0 * u(rng);
      radians[l] = 1.5707963267948966 * u(rng);
    }
    double beta2_narrow[kLanes], beta2_wide[kLanes], beta2_widest[kLanes];
    kelvara::general::sse2::squared_tangential(n0, radians, beta2_narrow);
    kelvara::general::avx::squared_tangential(n0, radians, beta2_wide);
    ASSERT_EQ(std::memcmp(beta2_narrow, beta2_wide, sizeof beta2_narrow), 0) << "AVX, trial " << trial;
    if (with_avx512) {
      kelvara::general::avx512::squared_tangential(n0, radians, beta2_widest);
      ASSERT_EQ(std::memcmp(beta2_narrow, beta2_widest, sizeof beta2_narrow), 0) << "AVX-512, trial " << trial;
    }
    for (int32_t pol = 0; pol < 3; ++pol) {
      const kelvara::general::Polarizations which = kelvara::general::needed_polarizations(pol);
      ChunkOutput narrow{}, wide{}, widest_out{};
      kelvara::general::sse2::solve_chunk(shape, in, which, narrow);
      kelvara::general::avx::solve_chunk(shape, in, which, wide);
      ASSERT_EQ(std::memcmp(&narrow, &wide, sizeof narrow), 0) << "AVX, trial " << trial << ", selector " << pol;
      if (with_avx512) {
        kelvara::general::avx512::solve_chunk(shape, in, which, widest_out);
        ASSERT_EQ(std::memcmp(&narrow, &widest_out, sizeof narrow), 0)
            << "AVX-512, trial " << trial << ", selector " << pol;
      }
      ++compared;
    }
  }
  EXPECT_EQ(compared, 12000);
}

}  // namespace
