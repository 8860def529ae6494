// The nine dispersion formulas of the refractiveindex.info page format
// (M. N. Polyanskiy, Sci. Data 11, 94 (2024); written out in the database's
// formula sheet). λ in µm, coefficients C1, C2, ... as listed in the file:
//   1 Sellmeier:    n² − 1 = C1 + Σ C2i λ² / (λ² − C2i+1²)          i = 1..8
//   2 Sellmeier-2:  n² − 1 = C1 + Σ C2i λ² / (λ² − C2i+1)           i = 1..8
//   3 Polynomial:   n² = C1 + Σ C2i λ^C2i+1                         i = 1..8
//   4 RII:          n² = C1 + C2 λ^C3 / (λ² − C4^C5) + C6 λ^C7 / (λ² − C8^C9)
//                        + C10 λ^C11 + C12 λ^C13 + C14 λ^C15 + C16 λ^C17
//   5 Cauchy:       n = C1 + Σ C2i λ^C2i+1                          i = 1..5
//   6 Gases:        n − 1 = C1 + Σ C2i / (C2i+1 − λ⁻²)              i = 1..5
//   7 Herzberger:   n = C1 + C2 / (λ² − 0.028) + C3 (1 / (λ² − 0.028))²
//                       + C4 λ² + C5 λ⁴ + C6 λ⁶
//   8 Retro:        (n² − 1) / (n² + 2) = C1 + C2 λ² / (λ² − C3) + C4 λ²
//   9 Exotic:       n² = C1 + C2 / (λ² − C3) + C4 (λ − C5) / ((λ − C5)² + C6)
// Sums run left to right in the order written.
#include "materials/formulas.h"

#include <cmath>

namespace kelvara::frontend::detail {

std::size_t formula_coefficient_limit(int type) {
  switch (type) {
    case 1:
    case 2:
    case 3:
    case 4:
      return 17;
    case 5:
    case 6:
      return 11;
    case 7:
    case 9:
      return 6;
    case 8:
      return 4;
    default:
      return 0;
  }
}

double dispersion_formula(int type, const std::vector<double>& coefficients, double x) {
  // C(i): the i-th coefficient (1-based), 0 when the file gives fewer.
  const auto C = [&](std::size_t i) { return i <= coefficients.size() ? coefficients[i - 1] : 0.0; };
  const double x2 = x * x;
  switch (type) {
    case 1: {
      double s = C(1);
      for (std::size_t i = 1; i <= 8; ++i)
        if (C(2 * i) != 0.0) s += C(2 * i) * x2 / (x2 - C(2 * i + 1) * C(2 * i + 1));
      return std::sqrt(s + 1.0);
    }
    case 2: {
      double s = C(1);
      for (std::size_t i = 1; i <= 8; ++i)
        if (C(2 * i) != 0.0) s += C(2 * i) * x2 / (x2 - C(2 * i + 1));
      return std::sqrt(s + 1.0);
    }
    case 3: {
      double s = C(1);
      for (std::size_t i = 1; i <= 8; ++i)
        if (C(2 * i) != 0.0) s += C(2 * i) * std::pow(x, C(2 * i + 1));
      return std::sqrt(s);
    }
    case 4: {
      double s = C(1);
      if (C(2) != 0.0) s += C(2) * std::pow(x, C(3)) / (x2 - std::pow(C(4), C(5)));
      if (C(6) != 0.0) s += C(6) * std::pow(x, C(7)) / (x2 - std::pow(C(8), C(9)));
      for (std::size_t i = 10; i <= 16; i += 2)
        if (C(i) != 0.0) s += C(i) * std::pow(x, C(i + 1));
      return std::sqrt(s);
    }
    case 5: {
      double n = C(1);
      for (std::size_t i = 1; i <= 5; ++i)
        if (C(2 * i) != 0.0) n += C(2 * i) * std::pow(x, C(2 * i + 1));
      return n;
    }
    case 6: {
      double s = C(1);
      const double inverse_x2 = 1.0 / x2;
      for (std::size_t i = 1; i <= 5; ++i)
        if (C(2 * i) != 0.0) s += C(2 * i) / (C(2 * i + 1) - inverse_x2);
      return s + 1.0;
    }
    case 7: {
      const double l = 1.0 / (x2 - 0.028);
      return C(1) + C(2) * l + C(3) * (l * l) + C(4) * x2 + C(5) * (x2 * x2) + C(6) * (x2 * x2 * x2);
    }
    case 8: {
      double s = C(1);
      if (C(2) != 0.0) s += C(2) * x2 / (x2 - C(3));
      s += C(4) * x2;
      // (n² − 1)/(n² + 2) = s  ⇒  n² = (1 + 2s)/(1 − s)
      return std::sqrt((1.0 + 2.0 * s) / (1.0 - s));
    }
    case 9: {
      double s = C(1);
      if (C(2) != 0.0) s += C(2) / (x2 - C(3));
      if (C(4) != 0.0) {
        const double d = x - C(5);
        s += C(4) * d / (d * d + C(6));
      }
      return std::sqrt(s);
    }
    default:
      return std::nan("");
  }
}

}  // namespace kelvara::frontend::detail
