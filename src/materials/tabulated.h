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

// The four tables themselves.
TableRows silica_n_table();
TableRows silica_k_table();
TableRows nitride_n_table();
TableRows nitride_k_table();

// End (µm) of the single straight segment silica's k table starts with (from
// its one entry at 0.159 µm): the k table's second node.
double silica_k_first_segment_end();

}  // namespace kelvara
