// Fused silica and silicon nitride from tables of measured values
// (vacuum wavelength in micrometres; n and k dimensionless).
#pragma once

namespace kelvara {

double silica_n(double wavelength);
double silica_k(double wavelength);
double nitride_n(double wavelength);
double nitride_k(double wavelength);

}  // namespace kelvara
