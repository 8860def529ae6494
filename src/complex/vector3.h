// Three-component complex and real vectors for the field and Poynting vectors
// of the coherent solver. Axes: x along the interfaces in the plane of
// incidence, y normal to it, z along the stack normal.
#pragma once

#include "complex/complex.h"

namespace kelvara {

struct ComplexVector3 {
  Complex x, y, z;

  ComplexVector3() = default;
  ComplexVector3(Complex a, Complex b, Complex c) : x(a), y(b), z(c) {}
};

struct Vector3 {
  double x = 0.0, y = 0.0, z = 0.0;

  Vector3() = default;
  Vector3(double a, double b, double c) : x(a), y(b), z(c) {}
};

// Component times scalar, the component in the left operand's place.
inline ComplexVector3 operator*(const Complex& c, const ComplexVector3& v) {
  return ComplexVector3(v.x * c, v.y * c, v.z * c);
}
inline ComplexVector3 operator*(const ComplexVector3& v, const Complex& c) {
  return ComplexVector3(v.x * c, v.y * c, v.z * c);
}

inline ComplexVector3 conj(const ComplexVector3& v) { return ComplexVector3(conj(v.x), conj(v.y), conj(v.z)); }

// Plain cross product, no conjugation (callers conjugate H themselves).
inline ComplexVector3 cross(const ComplexVector3& a, const ComplexVector3& b) {
  const Complex x = (a.y * b.z) - (a.z * b.y);
  const Complex y = (a.z * b.x) - (a.x * b.z);
  const Complex z = (a.x * b.y) - (a.y * b.x);
  return ComplexVector3(x, y, z);
}

inline Vector3 real(const ComplexVector3& v) { return Vector3(real(v.x), real(v.y), real(v.z)); }

inline Vector3 operator*(double s, const Vector3& u) { return Vector3(s * u.x, s * u.y, s * u.z); }

inline double z_component(const Vector3& u) { return u.z; }

}  // namespace kelvara
