/*
 * Kelvara C interface.
 *
 * Radiative properties (reflectance R, transmittance T, absorptance A) of
 * layered specimens, the built-in optical-constant models and the carrier
 * statistics of doped silicon, on plain values and plain arrays.
 *
 * Units: wavelengths and thicknesses in micrometres, temperatures in kelvin,
 * angles in degrees from the normal, energies in electronvolts, dopant and
 * free-carrier concentrations in cm^-3 (except where a name says _m3).
 *
 * Polarization selector (enum kelvara_polarization): 1 = p (TM), 2 = s (TE),
 * any other value = the mean.
 * Result triples: R, T, A = (1 - R) - T, in that order.
 *
 * Stacks: layer 0 is the incidence medium, layer N-1 the exit medium. Row r of
 * the coefficient arrays (three doubles c0, c1, c2 giving (x*c0 + c1)*x + c2 at
 * x = wavelength) and of the four doping arrays belongs to layer r+1.
 * Material codes (enum kelvara_material_code): 1 and 4 silicon, 2 fused
 * silica, 3 silicon nitride, 5 user dispersion, 6 doped silicon (doped forms
 * only), anything else vacuum.
 *
 * No function throws, allocates on the heap, keeps state or creates threads.
 * Calls outside the contract (layer counts outside 1..KELVARA_MAX_LAYERS,
 * code 5 or 6 on layer 0, incoherent stacks without an inner substrate or with
 * more than KELVARA_MAX_LAYERS_BESIDE_SUBSTRATE layers on either side of it;
 * kelvara_stack_in_contract tells) write NaN into the three results (the
 * hemispherical functions return NaN) and read nothing outside the arrays a
 * valid call would use.
 *
 * Physical inputs out of range are not refused: every function computes what
 * its formulas give, finite or not (the command-line tool and the Python
 * package refuse these inputs before calling). What each such input gives is
 * noted at the functions below.
 */
#ifndef KELVARA_KELVARA_H
#define KELVARA_KELVARA_H

#include <stdint.h>

#if defined(_WIN32)
#if defined(KELVARA_BUILDING_LIBRARY)
#define KELVARA_API __declspec(dllexport)
#else
#define KELVARA_API
#endif
#else
#define KELVARA_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- The contract ------------------------------------------------------ */

/* Most layers a stack may have, incidence and exit media included. */
#define KELVARA_MAX_LAYERS 50
/* Most layers on either side of the substrate of an incoherent stack. */
#define KELVARA_MAX_LAYERS_BESIDE_SUBSTRATE 24

/* Material codes of the `material` arrays; every other value is vacuum. */
enum kelvara_material_code {
  KELVARA_VACUUM = 0,
  KELVARA_SILICON = 1,
  KELVARA_FUSED_SILICA = 2,
  KELVARA_SILICON_NITRIDE = 3,
  KELVARA_SILICON_ALIAS = 4,   /* the same silicon model as code 1 */
  KELVARA_USER_DISPERSION = 5, /* reads the layer's coefficient rows */
  KELVARA_DOPED_SILICON = 6    /* doped forms only; reads the doping rows */
};

/* Polarization selector; any value other than 1 and 2 gives the mean. */
enum kelvara_polarization { KELVARA_MEAN = 0, KELVARA_P = 1, KELVARA_S = 2 };

/* Treatment of a stack: amplitudes throughout, or powers across a substrate. */
enum kelvara_treatment { KELVARA_COHERENT = 0, KELVARA_INCOHERENT = 1 };

/* Quantity a hemispherical sum adds up. */
enum kelvara_hemi_quantity { KELVARA_ABSORPTANCE = 0, KELVARA_ONE_MINUS_REFLECTANCE = 1 };

/* Optical constant of a material: refractive index n or extinction
 * coefficient k. */
enum kelvara_optical_constant { KELVARA_REFRACTIVE_INDEX = 0, KELVARA_EXTINCTION_COEFFICIENT = 1 };

/* Status of the carrier solver. */
enum kelvara_carrier_status {
  KELVARA_CARRIER_OK = 0,
  /* No sign change of the charge balance found: the results are those at the
   * end of the scanned range of the Fermi level. */
  KELVARA_CARRIER_NO_ROOT = 1
};

/* Substrate of the incoherent treatment: the index of the thickest layer, the
 * lowest of equally thick ones (0 for one layer); -1 for a count outside
 * 1..KELVARA_MAX_LAYERS. */
KELVARA_API int32_t kelvara_thickest_layer(int32_t layer_count, const double* thickness);

/* 1 when a stack of these thicknesses fits the incoherent treatment (3 to
 * KELVARA_MAX_LAYERS layers, the thickest an inner one, at most
 * KELVARA_MAX_LAYERS_BESIDE_SUBSTRATE layers on either side of it), else 0.
 * The whole contract of the index-level functions of the incoherent form. */
KELVARA_API int32_t kelvara_incoherent_form_fits(int32_t layer_count, const double* thickness);

/* 1 when a stack given by material codes is within the contract of the stack
 * and hemispherical functions of `treatment` (KELVARA_COHERENT or
 * KELVARA_INCOHERENT; `thickness` is read for the incoherent one), in the
 * doped form when `doped` is non-zero, else 0. */
KELVARA_API int32_t kelvara_stack_in_contract(int32_t layer_count, const int32_t* material, const double* thickness,
                                              int32_t treatment, int32_t doped);

/* Library version as "major.minor.patch". */
KELVARA_API const char* kelvara_version(void);

/* ---- Optical constants of the built-in materials ---------------------- */

/* Undoped silicon: refractive index and extinction coefficient.
 * Out of range: at temperature 0 finite values (the 0 K limit of the models);
 * below 0 k is NaN. At wavelength <= 0 finite, non-physical values (k < 0
 * possible). */
KELVARA_API double kelvara_silicon_n(double temperature, double wavelength);
KELVARA_API double kelvara_silicon_k(double temperature, double wavelength);

/* Fused silica and silicon nitride (tabulated, temperature independent).
 * Out of range: wavelengths below a table, 0 and negative ones included, give
 * the values of any other wavelength below it (k = 0). */
KELVARA_API double kelvara_silica_n(double wavelength);
KELVARA_API double kelvara_silica_k(double wavelength);
KELVARA_API double kelvara_nitride_n(double wavelength);
KELVARA_API double kelvara_nitride_k(double wavelength);

/* Wavelength span (micrometres) of the table of measured values that n
 * (quantity KELVARA_REFRACTIVE_INDEX) or k (KELVARA_EXTINCTION_COEFFICIENT) of a
 * built-in material is interpolated in. Returns 1 and writes the first and last
 * tabulated wavelengths to *shortest_um and *longest_um; returns 0 and writes
 * NaN when that constant of the material comes from no table. Tables: fused
 * silica n and k, silicon nitride n and k, and the lattice absorption table in
 * silicon's k (codes 1, 4 and 6; silicon's n is a formula). Outside its table
 * a tabulated n is held at the nearer end value and a tabulated k is 0 (the
 * silicon lattice term contributes 0). Null pointers are not written. */
KELVARA_API int32_t kelvara_material_table_range(int32_t material_code, int32_t quantity, double* shortest_um,
                                                 double* longest_um);

/* Most switch points kelvara_material_coverage reports for any material. */
#define KELVARA_MAX_SWITCH_POINTS 8

/* Wavelengths (micrometres) a built-in material's optical constants cover,
 * and the switch points inside them: where n or k changes formula, enters or
 * leaves a table or is held constant, so that n or k has a step or a kink
 * there (an integral over wavelength should not straddle one). Writes the
 * covered range to *shortest_um and *longest_um, and the first `capacity`
 * switch points, ascending, to switch_points_um[0 .. capacity-1]; returns how
 * many switch points the material has (at most KELVARA_MAX_SWITCH_POINTS),
 * which may exceed `capacity`. Null pointers and capacity <= 0 are not
 * written. Switch points of a formula belong to the upper branch except where
 * noted below.
 *   Silicon (codes 1, 4): 0.4 to 25 um (below, its index formula nears a pole
 *   at 0.34 um; beyond, the lattice absorption table ends and contributes 0);
 *   n switches at 0.84 and 1.2 (short formula, blend, dispersion relation) and
 *   is held from 14; k steps at 0.9 and where the lattice table starts.
 *   Doped silicon (code 6): the same range; its background switches at
 *   0.840000001 and 1.2000001 (n) and after 0.90000001 (k: that wavelength
 *   itself still takes the short-wavelength fit), so 0.84, 0.9 and 1.2
 *   themselves take the lower branch; then the lattice table and 14.
 *   Fused silica (code 2): its n table's span; a kink of k where the straight
 *   segment from its first k entry ends.
 *   Silicon nitride (code 3): from the start of its n table, no upper limit
 *   (beyond its tables a transparent film with n held); switches at the ends
 *   of its k and n tables.
 *   Vacuum, user dispersion (code 5) and every other code: 0 to +infinity,
 *   no switch points (returns 0). */
KELVARA_API int32_t kelvara_material_coverage(int32_t material_code, double* shortest_um, double* longest_um,
                                              double* switch_points_um, int32_t capacity);

/* Nodes (micrometres) of a built-in material's tables of n and k inside
 * [shortest_um, longest_um] where the interpolated n or k kinks or steps
 * (the slopes of the two segments meeting there differ, or a table ends
 * there); nodes between segments of one slope are left out. The tables are
 * the same at every temperature. Between two neighbouring nodes n and k are
 * smooth unless a switch point of kelvara_material_coverage lies there (some
 * nodes are switch points too). Writes the first `capacity` nodes, ascending,
 * each once, to nodes_um[0 .. capacity-1] and returns how many there are,
 * which may exceed `capacity`; a null nodes_um or capacity <= 0 is not
 * written. Silicon (codes 1, 4) and doped silicon (code 6): the lattice
 * absorption table of k; fused silica (code 2) and silicon nitride (code 3):
 * their n and k tables; vacuum, user dispersion (code 5) and every other
 * code: none (returns 0). Returns -1 and writes nothing when either end is
 * NaN or shortest_um > longest_um; infinite ends are allowed. */
KELVARA_API int32_t kelvara_material_nodes(int32_t material_code, double shortest_um, double longest_um,
                                           double* nodes_um, int32_t capacity);

/* Most switch points kelvara_material_switch_points_at reports. */
#define KELVARA_MAX_TEMPERATURE_SWITCH_POINTS 6

/* Switch points (micrometres) of a built-in material's optical constants
 * that move with temperature (kelvin), inside its covered range, ascending:
 * where k kinks or rises near-vertically at that temperature, so that an
 * integral over wavelength at that temperature should not straddle one.
 * Silicon (codes 1, 4) and doped silicon (code 6): the thresholds of
 * indirect band-gap absorption, the photon energies E_g(T) - k_B theta_i of
 * the four phonon branches and E_g(T) + k_B theta_i of branches 1 and 2
 * (the band gap and phonon energies of each model, in its own constants:
 * doped silicon's lie about 1e-7 relative below silicon's), those beyond the
 * short-wavelength fit of k (0.9 um). Every other code: none (returns 0).
 * Writes the first `capacity` of them to switch_points_um[0 .. capacity-1]
 * and returns how many there are (at most
 * KELVARA_MAX_TEMPERATURE_SWITCH_POINTS), which may exceed `capacity`; a
 * null switch_points_um or capacity <= 0 is not written. Returns -1 and
 * writes nothing when the temperature is not positive and finite (NaN
 * too). Allocates nothing. */
KELVARA_API int32_t kelvara_material_switch_points_at(int32_t material_code, double temperature,
                                                      double* switch_points_um, int32_t capacity);

/* Doped silicon: writes n to n_and_k[0] and k to n_and_k[1]. Dopant
 * concentrations in cm^-3, free-carrier concentrations in m^-3.
 * Out of range: temperature <= 0 or wavelength 0 give NaN; a negative
 * wavelength finite, non-physical values. */
KELVARA_API void kelvara_doped_silicon_index(double wavelength, double temperature, double donor_concentration,
                                             double acceptor_concentration, double free_electron_m3,
                                             double free_hole_m3, double* n_and_k);

/* Complex index of one layer of a built-in material code at a wavelength and
 * temperature, as the stack functions assemble it: n to n_and_k[0], k to
 * n_and_k[1]. Code 5 reads c0, c1, c2 from n_coefficients and from
 * k_coefficients; code 6 reads doping[0..3] = donor, acceptor, free-electron
 * and free-hole concentrations (cm^-3), and with doping == NULL (the undoped
 * form) is vacuum. NaN when code 5 comes without its coefficients. */
KELVARA_API void kelvara_layer_index(int32_t code, double wavelength, double temperature, const double* n_coefficients,
                                     const double* k_coefficients, const double* doping, double* n_and_k);

/* ---- Carrier statistics ------------------------------------------------ */

/* Fermi-Dirac integral of order 1/2, normalised to tend to e^eta. */
KELVARA_API double kelvara_fermi_half_integral(double eta);

/* Electron and hole concentrations (cm^-3) of doped silicon in equilibrium:
 * result[0] = n, result[1] = p. Ionisation energies in eV. When the solver
 * finds no root it writes "\n-1" to standard output (once or twice; nothing
 * else in the library writes there) and gives the values at the end of its
 * range. Out of range: temperature 0 gives n = p = 0 with that diagnostic; a
 * negative temperature NaN with it. */
KELVARA_API void kelvara_carrier_concentration(double donor_concentration, double acceptor_concentration,
                                               double donor_energy, double acceptor_energy, double temperature,
                                               double* result);

/* The same results, bit for bit, writing nothing: returns KELVARA_CARRIER_OK
 * or KELVARA_CARRIER_NO_ROOT. */
KELVARA_API int32_t kelvara_carrier_concentration_status(double donor_concentration, double acceptor_concentration,
                                                         double donor_energy, double acceptor_energy,
                                                         double temperature, double* result);

/* ---- Layer stacks at one angle ----------------------------------------- */

/* Out-of-range inputs of the stack functions (both treatments):
 * - a negative thickness is used as written: the wave grows where it would
 *   decay, and finite results come out, possibly with A < 0 or R + T > 1
 *   (the thicknesses of layers 0 and N-1 are not used, except to choose the
 *   incoherent substrate, the first thickest layer);
 * - wavelength 0 gives NaN; a negative wavelength finite, non-physical
 *   results (R > 1 or A < 0 possible);
 * - the angle enters through its cosine and sine: a negative angle gives the
 *   results of its magnitude, 90 degrees gives NaN, angles beyond 90 finite
 *   results of no physical meaning;
 * - temperature 0 gives finite results with silicon (the 0 K limit of its
 *   models) and NaN with doped silicon; a negative temperature gives NaN in
 *   stacks holding either, and the values of the other, temperature-
 *   independent materials in stacks without them. */

/* Coherent stack: every layer treated with wave amplitudes. */
KELVARA_API void kelvara_multi_coh_user(int32_t layer_count, double wavelength, double temperature, double angle,
                                        const int32_t* material, const double* thickness, int32_t polarization,
                                        const double* n_coefficients, const double* k_coefficients, double* result);
KELVARA_API void kelvara_multi_coh_user_doped(int32_t layer_count, double wavelength, double temperature, double angle,
                                              const int32_t* material, const double* thickness, int32_t polarization,
                                              const double* n_coefficients, const double* k_coefficients,
                                              const double* donor_concentration, const double* acceptor_concentration,
                                              const double* free_electron_concentration,
                                              const double* free_hole_concentration, double* result);

/* Incoherent stack: the thickest layer is a substrate across which powers add. */
KELVARA_API void kelvara_multi_incoh_user(int32_t layer_count, double wavelength, double temperature, double angle,
                                          const int32_t* material, const double* thickness, int32_t polarization,
                                          const double* n_coefficients, const double* k_coefficients, double* result);
KELVARA_API void kelvara_multi_incoh_user_doped(int32_t layer_count, double wavelength, double temperature,
                                                double angle, const int32_t* material, const double* thickness,
                                                int32_t polarization, const double* n_coefficients,
                                                const double* k_coefficients, const double* donor_concentration,
                                                const double* acceptor_concentration,
                                                const double* free_electron_concentration,
                                                const double* free_hole_concentration, double* result);

/* ---- Stacks of complex indices ------------------------------------------ */

/* The stack computations on per-layer indices N = n + i*k (n[j], k[j]) and
 * thicknesses (micrometres), whatever the source of the optical constants.
 * The functions above assemble the indices of their material codes and call
 * these, so the same indices give the same bits. `treatment` is
 * KELVARA_COHERENT (contract: 1..KELVARA_MAX_LAYERS layers) or
 * KELVARA_INCOHERENT (contract: kelvara_incoherent_form_fits); other values
 * and stacks outside the contract give NaN. */
KELVARA_API void kelvara_stack_rta(int32_t layer_count, const double* n, const double* k, const double* thickness,
                                   double wavelength, double angle, int32_t polarization, int32_t treatment,
                                   double* result);

/* Hemispherical sum (as below) of KELVARA_ABSORPTANCE or
 * KELVARA_ONE_MINUS_REFLECTANCE on per-layer indices; NaN outside the
 * contract of kelvara_stack_rta or for another `quantity`. */
KELVARA_API double kelvara_stack_hemi(int32_t layer_count, const double* n, const double* k, const double* thickness,
                                      double wavelength, int32_t polarization, int32_t treatment, int32_t quantity);

/* ---- Hemispherical values ----------------------------------------------- */

/* Sum over 180 polar angles (0.1 deg to 89.6 deg, step 0.5 deg) weighted with
 * sin(theta)cos(theta): absorptance (plain) or 1 - R (opaque). Thickness,
 * wavelength and temperature out of range give what they give at one angle
 * (see the stack functions above), summed. */
KELVARA_API double kelvara_hemi_coh(int32_t layer_count, double wavelength, double temperature, const int32_t* material,
                                    const double* thickness, int32_t polarization, const double* n_coefficients,
                                    const double* k_coefficients, const double* donor_concentration,
                                    const double* acceptor_concentration, const double* free_electron_concentration,
                                    const double* free_hole_concentration);
KELVARA_API double kelvara_hemi_coh_opaque(int32_t layer_count, double wavelength, double temperature,
                                           const int32_t* material, const double* thickness, int32_t polarization,
                                           const double* n_coefficients, const double* k_coefficients,
                                           const double* donor_concentration, const double* acceptor_concentration,
                                           const double* free_electron_concentration,
                                           const double* free_hole_concentration);
KELVARA_API double kelvara_hemi_incoh(int32_t layer_count, double wavelength, double temperature,
                                      const int32_t* material, const double* thickness, int32_t polarization,
                                      const double* n_coefficients, const double* k_coefficients,
                                      const double* donor_concentration, const double* acceptor_concentration,
                                      const double* free_electron_concentration, const double* free_hole_concentration);
KELVARA_API double kelvara_hemi_incoh_opaque(int32_t layer_count, double wavelength, double temperature,
                                             const int32_t* material, const double* thickness, int32_t polarization,
                                             const double* n_coefficients, const double* k_coefficients,
                                             const double* donor_concentration, const double* acceptor_concentration,
                                             const double* free_electron_concentration,
                                             const double* free_hole_concentration);

/* Both hemispherical sums from one pass over the angles, out[0] the
 * absorptance and out[1] 1 - R: the bits of kelvara_hemi_coh and
 * kelvara_hemi_coh_opaque (treatment KELVARA_COHERENT) or of the incoherent
 * pair (KELVARA_INCOHERENT) at half the cost of the two calls; another
 * treatment gives NaN for both. */
KELVARA_API void kelvara_hemi_pair(int32_t treatment, int32_t layer_count, double wavelength, double temperature,
                                   const int32_t* material, const double* thickness, int32_t polarization,
                                   const double* n_coefficients, const double* k_coefficients,
                                   const double* donor_concentration, const double* acceptor_concentration,
                                   const double* free_electron_concentration, const double* free_hole_concentration,
                                   double* out);
/* The same for per-layer indices: out[0] and out[1] the bits of
 * kelvara_stack_hemi with KELVARA_ABSORPTANCE and with
 * KELVARA_ONE_MINUS_REFLECTANCE. */
KELVARA_API void kelvara_stack_hemi_pair(int32_t layer_count, const double* n, const double* k, const double* thickness,
                                         double wavelength, int32_t polarization, int32_t treatment, double* out);

/* ---- General layered solver ---------------------------------------------- */

/* Any number of coherent and incoherent layers, complex indices everywhere,
 * evaluated on a batch of points. Independent of the functions above (which
 * keep their own computation): amplitudes add inside each run of coherent
 * layers, whose end media are the incoherent layers (or the incidence and exit
 * media) on either side with their full complex indices; powers add across
 * every incoherent layer, attenuated on each pass by exp(-2 Im(k_z) d) with
 * k_z the normal wave-vector component in that layer.
 *
 * The tangential wave-vector component is k0 Re(N_0) sin(theta), real, also
 * for an absorbing incidence medium (whose full complex index enters its own
 * normal component). R is the flux of the reflected wave over that of the
 * incident wave, each taken alone at the face of the incidence medium; T is
 * the Poynting flux just inside the face of the exit medium (for an absorbing
 * exit medium it decays beyond that face); A = (1 - R) - T. The mean
 * polarization is the mean of the p and s powers.
 *
 * Powers added across an incoherent layer cannot describe a wave that only
 * tunnels: an incoherent layer in which no wave propagates (lossless, beyond
 * its critical angle) counts as opaque when exp(-2 Im(k_z) d) squared is
 * below the smallest double, and a lossless incoherent layer enclosed by
 * total reflection on one side and, on the other, a reflectance that rounds
 * to 1 (a tunnelling barrier) gives results that are not finite; near that
 * limit (a lossless incoherent layer between two reflectances within d of 1)
 * the results lose digits as 1e-16 / d does.
 *
 * Results do not depend on the number of points in a call, on how a batch is
 * split between calls or threads, or on the position of a point in a batch:
 * the same inputs give the same bits on one machine. */

/* Coherence of a layer for the general solver. */
enum kelvara_layer_coherence { KELVARA_LAYER_COHERENT = 0, KELVARA_LAYER_INCOHERENT = 1 };

/* General layered solver on a batch of points. layer_count layers (incidence
 * medium first, exit last, 2..KELVARA_MAX_LAYERS); coherence[j] for the inner
 * layers 1..layer_count-2 (entries 0 and layer_count-1 ignored: the end media
 * are semi-infinite); thickness[j] in micrometres (the inner layers' entries
 * are read); per point p the complex indices n[p*layer_count + j] +
 * i k[p*layer_count + j] of every layer (end media included, absorbing
 * allowed), wavelength[p] in micrometres and angle[p] in degrees in the
 * incidence medium; results R[p], T[p], A[p] (a NULL result pointer is not
 * written). Any number of incoherent layers, adjacent ones included.
 * Out of contract, NaN results: for every point when layer_count is outside
 * 2..KELVARA_MAX_LAYERS, a coherence entry of an inner layer is neither 0 nor
 * 1, an inner thickness is negative or not finite, or an input array is NULL;
 * for a point whose wavelength is not finite and > 0, whose angle is not in
 * [0, 90), or one of whose n or k is negative or not finite. point_count <= 0
 * writes nothing. */
KELVARA_API void kelvara_general_rta(int32_t layer_count, const int32_t* coherence, const double* thickness,
                                     int64_t point_count, const double* n, const double* k, const double* wavelength,
                                     const double* angle, int32_t polarization, double* R, double* T, double* A);

/* Hemispherical values with the general solver, per point: absorptance[p]
 * and one_minus_reflectance[p] (either pointer may be NULL), integrated over
 * the polar angle theta in the incidence medium with weight
 * 2 sin(theta) cos(theta), that is over u = sin^2(theta) from 0 to 1 (the
 * quantity the fixed 180-angle sums above approximate with the same
 * normalisation). Adaptive in angle to an absolute accuracy `tolerance`
 * (<= 0 or NaN means the default 1e-8), split at the critical angles the stack
 * implies (where n_0^2 sin^2(theta) = Re(N_j^2) of a layer j). Arguments and
 * contract as kelvara_general_rta without the angle; out of contract gives
 * NaN as there. */
KELVARA_API void kelvara_general_hemi(int32_t layer_count, const int32_t* coherence, const double* thickness,
                                      int64_t point_count, const double* n, const double* k, const double* wavelength,
                                      int32_t polarization, double tolerance, double* absorptance,
                                      double* one_minus_reflectance);

/* ---- Coherent film stack (transfer matrices) ---------------------------- */

/* index holds count pairs (re, im); out receives R, T, A.
 * Out of range: a negative thickness is used as written (finite results),
 * wavelength 0 and angle 90 degrees give NaN, angles beyond 90 finite results. */
KELVARA_API void kelvara_film_stack_rt(int32_t count, const double* thickness, const double* index, double wavelength,
                                       double angle, double* out, int32_t polarization);

#ifdef __cplusplus
}
#endif

#endif /* KELVARA_KELVARA_H */
