// Fuzz target: the automation-host boundary (libkelvara_host.so, the nine
// exports of Kelvara.dll built natively).
//
// Every array argument is a SAFEARRAY** the input chooses: a null reference,
// a null descriptor, or a descriptor with any number of dimensions, any lower
// bounds, any element size and any element counts, around real heap storage
// that holds exactly what the descriptor claims (so AddressSanitizer reports a
// read or write beyond it), or no storage at all (a null pointer behind a
// claim), or a claim far beyond anything owned (element counts up to 2^32 - 1
// per dimension; then exactly what the call reads is owned). The feature
// flags may mark the elements as strings, interface pointers, variants or
// records, or carry a variant type in front of the descriptor, right or
// wrong. The descriptor itself is allocated with exactly its cDims bounds. Checked on every input, against the rule a
// host relies on:
//   - a call whose arrays all hold what it reads (material codes: 4-byte
//     elements, N of them; thicknesses: 8-byte, N; coefficient arrays: 8-byte,
//     3 per row up to the highest user-dispersion layer; doping arrays in the
//     doped forms: 8-byte, one per row up to the highest doped-silicon layer;
//     result: 8-byte, 3, or 2 for carrier_concentration; every one of the
//     right element type where the descriptor carries it, and with storage
//     where it claims elements) gives exactly what
//     the C API gives on the same storage;
//   - any other call computes nothing: NaN in the result elements when the
//     result array itself holds them, otherwise nothing written; the
//     hemispherical exports return NaN;
//   - no result element beyond those is ever written.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "automation_array.h"
#include "fuzz_values.h"
#include "host_exports.h"
#include "kelvara/kelvara.h"
#include "stack/layer_stack.h"

namespace {

using kelvara_fuzz::consume_double;
using kelvara_fuzz::same_value;

using kelvara::kMaxLayers;
constexpr int32_t kMaxHemiLayers = 8;  // hemispherical calls cost 180 evaluations
// Largest number of elements a fuzzed descriptor claims (and owns).
constexpr uint64_t kMaxElements = 4096;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "kelvara host boundary fuzz check failed: %s\n", what);
  std::abort();
}

enum class Kind { null_reference, null_descriptor, descriptor };
enum class Content { material_codes, doubles };

// Feature flags of a descriptor: the ones that say nothing about the
// elements, the one that says the element type is stored in the 32 bits
// before the descriptor, and the ones that mark strings, interface pointers,
// variants or records.
constexpr uint16_t kHarmlessFeatures = 0x0001 | 0x0002 | 0x0004 | 0x0010 | 0x1000 | 0x2000;
constexpr uint16_t kHaveVartype = 0x0080;
constexpr uint16_t kNotNumbers = 0x0020 | 0x0040 | 0x0100 | 0x0200 | 0x0400 | 0x0800;
constexpr uint32_t kVartypeInt32 = 3, kVartypeDouble = 5;

// One array argument as a host builds it.
class HostArray {
 public:
  // `needed`: the number of elements a call reads from this array; the input
  // mostly claims that many, or a few more or fewer. `may_be_huge`: whether
  // `needed` is all a call can read, so that a huge claim may own just that.
  HostArray(FuzzedDataProvider& in, Content content, uint64_t needed, bool may_be_huge = true) {
    const int mode = in.ConsumeIntegralInRange<int>(0, 19);
    if (mode == 0) {
      kind_ = Kind::null_reference;
      return;
    }
    if (mode == 1) {
      kind_ = Kind::null_descriptor;
      return;
    }
    kind_ = Kind::descriptor;
    const uint32_t right_size = content == Content::material_codes ? 4 : 8;
    element_bytes_ =
        mode < 17 ? right_size : in.PickValueInArray<uint32_t>({0u, 1u, 2u, 4u, 8u, 16u, right_size == 4 ? 8u : 4u});
    const uint16_t dims = in.PickValueInArray<uint16_t>({1, 1, 1, 1, 2, 2, 3, 0});
    // Elements claimed along the first dimension, then the others; now and
    // then a count far beyond anything a call reads (up to 2^32 - 1 in every
    // dimension), which the descriptor claims without owning.
    const bool huge = in.ConsumeIntegralInRange<int>(0, 15) == 0 && may_be_huge;
    std::vector<SAFEARRAYBOUND> bounds(dims);
    uint64_t claimed = dims > 0 ? 1 : 0;
    for (uint16_t d = 0; d < dims; ++d) {
      uint64_t elements;
      if (huge) {
        elements = in.PickValueInArray<uint64_t>({0xffffffffu, 0x80000000u, 0x10000u, 1u, 3u});
      } else if (d == 0) {
        const int64_t delta = in.PickValueInArray<int64_t>({0, 0, 0, 0, -1, 1, 2, -3});
        const int64_t wanted = static_cast<int64_t>(needed) + delta;
        elements = in.ConsumeIntegralInRange<int>(0, 7) == 0 ? in.ConsumeIntegralInRange<uint64_t>(0, 64)
                                                             : static_cast<uint64_t>(wanted < 0 ? 0 : wanted);
      } else {
        elements = in.PickValueInArray<uint64_t>({1, 1, 1, 0, 2, 3});
      }
      if (!huge && (elements > kMaxElements || claimed * elements > kMaxElements)) elements = 1;
      bounds[d].cElements = static_cast<uint32_t>(elements);
      bounds[d].lLbound = in.ConsumeIntegralInRange<int>(0, 3) == 0 ? in.ConsumeIntegral<int32_t>() : 0;
      // Saturating, as a count of 2^96 elements is still "more than needed".
      claimed = elements == 0 ? 0 : claimed > UINT64_MAX / elements ? UINT64_MAX : claimed * elements;
    }
    claimed_ = claimed;

    // Storage: exactly what the descriptor claims, or for a huge claim
    // exactly what the call reads; or none at all (a null pointer).
    null_storage_ = in.ConsumeIntegralInRange<int>(0, 15) == 0;
    const uint64_t owned = claimed_ <= kMaxElements ? claimed_ : std::min<uint64_t>(needed, kMaxElements);
    storage_bytes_ = null_storage_ ? 0 : static_cast<std::size_t>(owned) * element_bytes_;
    if (!null_storage_) storage_.reset(new unsigned char[storage_bytes_]);
    const uint64_t filled = null_storage_ ? 0 : owned;
    if (element_bytes_ == right_size && content == Content::material_codes) {
      for (uint64_t i = 0; i < filled; ++i) {
        const int32_t code = kelvara_fuzz::consume_material(in);
        std::memcpy(storage_.get() + 4 * i, &code, 4);
      }
    } else if (element_bytes_ == right_size) {
      for (uint64_t i = 0; i < filled; ++i) {
        const double value = consume_double(in, 0.0, 1000.0);
        std::memcpy(storage_.get() + 8 * i, &value, 8);
      }
    } else {
      for (std::size_t b = 0; b < storage_bytes_; ++b) storage_[b] = in.ConsumeIntegral<unsigned char>();
    }

    // Feature flags and the element type stored before the descriptor.
    uint16_t features;
    uint32_t vartype = in.ConsumeIntegral<uint32_t>();
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
      case 0:
      case 1:
      case 2:
      case 3:
        features = in.ConsumeIntegral<uint16_t>() & kHarmlessFeatures;
        break;
      case 4:
      case 5:
        features = (in.ConsumeIntegral<uint16_t>() & kHarmlessFeatures) | kHaveVartype;
        vartype = right_size == 4 ? kVartypeInt32 : kVartypeDouble;
        break;
      case 6:
        features = kHaveVartype;
        vartype = in.PickValueInArray<uint32_t>(
            {kVartypeInt32, kVartypeDouble, 0u, 4u, 7u, 8u, 12u, 19u, 22u, 0x2005u, 0x10003u});
        break;
      default:
        features = in.ConsumeIntegral<uint16_t>();
        break;
    }
    const uint32_t right_vartype = right_size == 4 ? kVartypeInt32 : kVartypeDouble;
    type_ok_ = (features & kNotNumbers) == 0 && ((features & kHaveVartype) == 0 || vartype == right_vartype);

    // The descriptor: the element type in front, the fixed fields, then
    // exactly `dims` bounds.
    const std::size_t descriptor_bytes = offsetof(SAFEARRAY, rgsabound) + dims * sizeof(SAFEARRAYBOUND);
    descriptor_memory_.reset(new unsigned char[kPrefixBytes + descriptor_bytes]);
    std::memcpy(descriptor_memory_.get() + kPrefixBytes - sizeof vartype, &vartype, sizeof vartype);
    descriptor_ = reinterpret_cast<SAFEARRAY*>(descriptor_memory_.get() + kPrefixBytes);
    descriptor_->cDims = dims;
    descriptor_->fFeatures = features;
    descriptor_->cbElements = element_bytes_;
    descriptor_->cLocks = in.ConsumeIntegral<uint32_t>();
    descriptor_->pvData = storage_.get();
    if (dims > 0)
      std::memcpy(descriptor_memory_.get() + kPrefixBytes + offsetof(SAFEARRAY, rgsabound), bounds.data(),
                  dims * sizeof(SAFEARRAYBOUND));
  }

  // The argument as the host passes it.
  SAFEARRAY** reference() { return kind_ == Kind::null_reference ? nullptr : &descriptor_; }

  // Whether the array holds `needed` elements of `bytes` bytes each: element
  // size and type right, enough elements claimed, and storage behind a claim.
  bool holds(uint32_t bytes, uint64_t needed) const {
    return kind_ == Kind::descriptor && element_bytes_ == bytes && type_ok_ && claimed_ >= needed &&
           !(null_storage_ && claimed_ > 0);
  }
  template <class T>
  T* data() const {
    return reinterpret_cast<T*>(storage_.get());
  }
  std::vector<unsigned char> snapshot() const {
    return std::vector<unsigned char>(storage_.get(), storage_.get() + storage_bytes_);
  }
  // Whether bytes from `from` on are as in the snapshot.
  bool unchanged_from(const std::vector<unsigned char>& before, std::size_t from) const {
    return from >= storage_bytes_ ||
           std::memcmp(before.data() + from, storage_.get() + from, storage_bytes_ - from) == 0;
  }

 private:
  // Room in front of the descriptor for the element type, keeping the
  // descriptor at its natural alignment.
  static constexpr std::size_t kPrefixBytes = alignof(SAFEARRAY) < 4 ? 4 : alignof(SAFEARRAY);

  Kind kind_ = Kind::descriptor;
  uint32_t element_bytes_ = 0;
  uint64_t claimed_ = 0;
  bool null_storage_ = false;
  bool type_ok_ = true;
  std::size_t storage_bytes_ = 0;
  std::unique_ptr<unsigned char[]> storage_;
  std::unique_ptr<unsigned char[]> descriptor_memory_;
  SAFEARRAY* descriptor_ = nullptr;
};

enum Function {
  kMultiCoh,
  kMultiCohDoped,
  kMultiIncoh,
  kMultiIncohDoped,
  kHemiCoh,
  kHemiCohOpaque,
  kHemiIncoh,
  kHemiIncohOpaque,
  kFunctionCount,
  kCarrierConcentration = kFunctionCount
};

bool is_hemispherical(Function f) { return f >= kHemiCoh && f <= kHemiIncohOpaque; }
bool is_doped_form(Function f) { return f != kMultiCoh && f != kMultiIncoh; }

// Highest layer i in 1..layers-1 with the given code: the number of rows of a
// row array the call reads for that code.
uint64_t rows_read(const int32_t* material, uint64_t layers, int32_t code) {
  uint64_t rows = 0;
  for (uint64_t i = 1; i < layers; ++i)
    if (material[i] == code) rows = i;
  return rows;
}

void fuzz_stack(FuzzedDataProvider& in, Function f) {
  const bool doped = is_doped_form(f);
  int32_t count;
  if (in.ConsumeIntegralInRange<int>(0, 7) != 0)
    count = in.ConsumeIntegralInRange<int32_t>(1, is_hemispherical(f) ? kMaxHemiLayers : kMaxLayers);
  else
    count = kelvara_fuzz::consume_out_of_contract_count(in);
  const uint64_t layers = count > 0 ? static_cast<uint64_t>(count) : 0;
  const uint64_t layers_to_claim = layers <= 64 ? layers : 0;
  const double wavelength = consume_double(in, 0.2, 30.0);     // µm
  const double temperature = consume_double(in, 1.0, 1500.0);  // K
  const double angle = consume_double(in, 0.0, 90.0);          // degrees
  const int32_t polarization = kelvara_fuzz::consume_polarization(in);

  // Beyond 64 layers the claim is kept small (the boundary reads the codes of
  // every layer it is told of, before the C API refuses the count).
  HostArray material(in, Content::material_codes, layers_to_claim, layers == layers_to_claim);
  HostArray thickness(in, Content::doubles, layers_to_claim, layers == layers_to_claim);
  // Rows the stack reads, from the codes when the material array is readable.
  const bool material_ok = material.holds(4, layers);
  const uint64_t coefficient_rows = material_ok ? rows_read(material.data<int32_t>(), layers, 5) : 0;
  const uint64_t doping_rows = material_ok && doped ? rows_read(material.data<int32_t>(), layers, 6) : 0;
  HostArray n_coefficients(in, Content::doubles, 3 * coefficient_rows);
  HostArray k_coefficients(in, Content::doubles, 3 * coefficient_rows);
  HostArray donors(in, Content::doubles, doping_rows);
  HostArray acceptors(in, Content::doubles, doping_rows);
  HostArray electrons(in, Content::doubles, doping_rows);
  HostArray holes(in, Content::doubles, doping_rows);
  HostArray result(in, Content::doubles, 3);

  bool accepted = material_ok && thickness.holds(8, layers) && n_coefficients.holds(8, 3 * coefficient_rows) &&
                  k_coefficients.holds(8, 3 * coefficient_rows);
  if (doped)
    accepted = accepted && donors.holds(8, doping_rows) && acceptors.holds(8, doping_rows) &&
               electrons.holds(8, doping_rows) && holes.holds(8, doping_rows);
  const bool result_ok = result.holds(8, 3);

  // The C API on the same storage, for calls the boundary must accept.
  const int32_t* m = accepted ? material.data<int32_t>() : nullptr;
  const double* d = accepted ? thickness.data<double>() : nullptr;
  const double* nc = accepted ? n_coefficients.data<double>() : nullptr;
  const double* kc = accepted ? k_coefficients.data<double>() : nullptr;
  const double* nd = accepted && doped ? donors.data<double>() : nullptr;
  const double* na = accepted && doped ? acceptors.data<double>() : nullptr;
  const double* ne = accepted && doped ? electrons.data<double>() : nullptr;
  const double* nh = accepted && doped ? holes.data<double>() : nullptr;

  if (is_hemispherical(f)) {
    double got = 0, want = std::numeric_limits<double>::quiet_NaN();
    switch (f) {
      case kHemiCoh:
        got = Hemi_coh(count, wavelength, temperature, material.reference(), thickness.reference(), polarization,
                       n_coefficients.reference(), k_coefficients.reference(), donors.reference(),
                       acceptors.reference(), electrons.reference(), holes.reference());
        if (accepted)
          want = kelvara_hemi_coh(count, wavelength, temperature, m, d, polarization, nc, kc, nd, na, ne, nh);
        break;
      case kHemiCohOpaque:
        got = Hemi_coh_opaque(count, wavelength, temperature, material.reference(), thickness.reference(), polarization,
                              n_coefficients.reference(), k_coefficients.reference(), donors.reference(),
                              acceptors.reference(), electrons.reference(), holes.reference());
        if (accepted)
          want = kelvara_hemi_coh_opaque(count, wavelength, temperature, m, d, polarization, nc, kc, nd, na, ne, nh);
        break;
      case kHemiIncoh:
        got = Hemi_incoh(count, wavelength, temperature, material.reference(), thickness.reference(), polarization,
                         n_coefficients.reference(), k_coefficients.reference(), donors.reference(),
                         acceptors.reference(), electrons.reference(), holes.reference());
        if (accepted)
          want = kelvara_hemi_incoh(count, wavelength, temperature, m, d, polarization, nc, kc, nd, na, ne, nh);
        break;
      default:
        got = Hemi_incoh_opaque(count, wavelength, temperature, material.reference(), thickness.reference(),
                                polarization, n_coefficients.reference(), k_coefficients.reference(),
                                donors.reference(), acceptors.reference(), electrons.reference(), holes.reference());
        if (accepted)
          want = kelvara_hemi_incoh_opaque(count, wavelength, temperature, m, d, polarization, nc, kc, nd, na, ne, nh);
        break;
    }
    if (!same_value(got, want)) fail(accepted ? "hemispherical export differs from the C API" : "refusal is not NaN");
    return;
  }

  const std::vector<unsigned char> before = result.snapshot();
  switch (f) {
    case kMultiCoh:
      multi_coh_user(count, wavelength, temperature, angle, material.reference(), thickness.reference(), polarization,
                     n_coefficients.reference(), k_coefficients.reference(), result.reference());
      break;
    case kMultiCohDoped:
      multi_coh_user_doped(count, wavelength, temperature, angle, material.reference(), thickness.reference(),
                           polarization, n_coefficients.reference(), k_coefficients.reference(), donors.reference(),
                           acceptors.reference(), electrons.reference(), holes.reference(), result.reference());
      break;
    case kMultiIncoh:
      multi_incoh_user(count, wavelength, temperature, angle, material.reference(), thickness.reference(), polarization,
                       n_coefficients.reference(), k_coefficients.reference(), result.reference());
      break;
    default:
      multi_incoh_user_doped(count, wavelength, temperature, angle, material.reference(), thickness.reference(),
                             polarization, n_coefficients.reference(), k_coefficients.reference(), donors.reference(),
                             acceptors.reference(), electrons.reference(), holes.reference(), result.reference());
      break;
  }
  if (!result_ok) {
    if (!result.unchanged_from(before, 0)) fail("an unusable result array was written");
    return;
  }
  if (!result.unchanged_from(before, 3 * sizeof(double))) fail("result elements beyond R, T, A were written");
  double want[3];
  const double nan = std::numeric_limits<double>::quiet_NaN();
  want[0] = want[1] = want[2] = nan;
  if (accepted) {
    switch (f) {
      case kMultiCoh:
        kelvara_multi_coh_user(count, wavelength, temperature, angle, m, d, polarization, nc, kc, want);
        break;
      case kMultiCohDoped:
        kelvara_multi_coh_user_doped(count, wavelength, temperature, angle, m, d, polarization, nc, kc, nd, na, ne, nh,
                                     want);
        break;
      case kMultiIncoh:
        kelvara_multi_incoh_user(count, wavelength, temperature, angle, m, d, polarization, nc, kc, want);
        break;
      default:
        kelvara_multi_incoh_user_doped(count, wavelength, temperature, angle, m, d, polarization, nc, kc, nd, na, ne,
                                       nh, want);
        break;
    }
  }
  const double* got = result.data<double>();
  for (int k = 0; k < 3; ++k)
    if (!same_value(got[k], want[k])) fail(accepted ? "stack export differs from the C API" : "refusal is not NaN");
}

// carrier_concentration: the boundary's only concern is the result array, so
// the scalars come from a few physical cases (donors cm^-3, acceptors cm^-3,
// ionisation energies eV, temperature K) whose C API results are computed once.
void fuzz_carriers(FuzzedDataProvider& in) {
  struct Case {
    double donors, acceptors, donor_energy, acceptor_energy, temperature;
  };
  static const Case cases[] = {
      {1e16, 0, 0.045, 0.045, 300}, {0, 1e17, 0.045, 0.045, 450}, {1e19, 1e18, 0.05, 0.04, 800}};
  static double reference[3][2];
  static bool computed = false;
  if (!computed) {
    for (int c = 0; c < 3; ++c)
      kelvara_carrier_concentration(cases[c].donors, cases[c].acceptors, cases[c].donor_energy,
                                    cases[c].acceptor_energy, cases[c].temperature, reference[c]);
    computed = true;
  }
  const int c = in.ConsumeIntegralInRange<int>(0, 2);
  HostArray result(in, Content::doubles, 2);
  const std::vector<unsigned char> before = result.snapshot();
  carrier_concentration(cases[c].donors, cases[c].acceptors, cases[c].donor_energy, cases[c].acceptor_energy,
                        cases[c].temperature, result.reference());
  if (!result.holds(8, 2)) {
    if (!result.unchanged_from(before, 0)) fail("carrier_concentration wrote an unusable result array");
    return;
  }
  if (!result.unchanged_from(before, 2 * sizeof(double))) fail("carrier_concentration wrote beyond n and p");
  const double* got = result.data<double>();
  if (!same_value(got[0], reference[c][0]) || !same_value(got[1], reference[c][1]))
    fail("carrier_concentration differs from the C API");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // Carrier calls cost thousands of scan steps: one input in 17.
  const int pick = in.ConsumeIntegralInRange<int>(0, 2 * kFunctionCount);
  if (pick == 2 * kFunctionCount)
    fuzz_carriers(in);
  else
    fuzz_stack(in, static_cast<Function>(pick / 2));
  return 0;
}
