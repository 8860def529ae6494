// Fused silica and silicon nitride from tables of measured values
// (vacuum wavelength in micrometres; n and k dimensionless).
#pragma once

#include "materials/table.h"

namespace kelvara {

double silica_n(double wavelength);
double silica_k(double wavelength);
double nitride_n(double wavelength);
double nitride_k(double wavelength);

// Wavelength spans of the four tables above.
TableSpan silica_n_span();
TableSpan silica_k_span();
TableSpan nitride_n_span();
TableSpan nitride_k_span();

}  // namespace kelvara
