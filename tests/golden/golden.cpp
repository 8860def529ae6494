// Golden results of the C API and of the nine automation-host exports.
//
//   kelvara_golden generate <folder>             writes the four case files
//   kelvara_golden check <file> [shard shards]   recomputes every case of a
//                                                file (or of cases i with
//                                                i % shards == shard) and
//                                                compares bit for bit (see
//                                                the math library below)
//   kelvara_golden results <file> <output>       writes the cases of a file
//                                                with this machine's results
//
// A case is one line: a kind letter, the inputs, then the results. Doubles
// are written as hexadecimal floats (%a), so that a file carries every bit;
// integers in decimal. NaN results compare equal to NaN whatever its payload.
// The cases are drawn from a splitmix64 generator with a fixed seed and
// hand-made mappings onto each input's range (no library distributions, whose
// output may differ between standard libraries), with a share of edge values:
// zeros, negatives, huge and non-finite values, out-of-contract layer counts
// and codes, and every material code on every layer position.
//
// Stack cases go through the C API (the four stack functions and the four
// hemispherical ones on the same stack) and through libkelvara_host.so (the
// eight stack exports, on descriptors built as a host builds them); both must
// give the stored results. carrier_concentration also stores what it writes
// to standard output.
//
// Each file opens with a line naming the math library (and processor) it was
// made with, "# math library: glibc 2.36 x86_64". The last bits of exp, log,
// pow, sin and cos are the library's own, so on that library the check is
// exact; on another one it compares each value to 1e-13 relative (NaN to NaN,
// infinities and printed texts exactly) and says so, since a difference in
// the last bits there is the library's, not ours.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <gnu/libc-version.h>
#endif

#include "host_exports.h"
#include "kelvara/kelvara.h"
#include "native_arrays.h"

namespace {

// ---- Random inputs ----------------------------------------------------------

class SplitMix64 {
 public:
  explicit SplitMix64(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1), 53 bits.
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  // Uniform integer in [0, n).
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
  double uniform(double lo, double hi) { return lo + (hi - lo) * unit(); }
  // Log-uniform in [lo, hi], lo > 0.
  double log_uniform(double lo, double hi) { return lo * std::pow(hi / lo, unit()); }
  bool chance(double p) { return unit() < p; }
  template <class T, std::size_t N>
  T pick(const T (&values)[N]) {
    return values[below(static_cast<uint32_t>(N))];
  }

 private:
  uint64_t state_;
};

const double kNaN = std::nan("");
const double kInf = HUGE_VAL;

// Values outside every model's range, for any double input.
double wild(SplitMix64& g) {
  const double values[] = {0.0,    -0.0, -1.0,  -1e3, 1e-300, 4.9e-324, 1e300, 1.7976931348623157e308,
                           -1e300, kInf, -kInf, kNaN, 1e-9,   1e9};
  return g.pick(values);
}

double wavelength(SplitMix64& g) {
  if (g.chance(0.04)) return wild(g);
  if (g.chance(0.5)) return g.log_uniform(0.2, 30.0);
  return g.log_uniform(0.05, 200.0);
}

double temperature(SplitMix64& g) {
  if (g.chance(0.04)) return wild(g);
  const double round_values[] = {300.0, 77.0, 273.15, 1000.0, 1685.0};
  if (g.chance(0.1)) return g.pick(round_values);
  return g.uniform(1.0, 1800.0);
}

double angle(SplitMix64& g) {
  if (g.chance(0.04)) return wild(g);
  const double edges[] = {0.0, 90.0, 89.999, 45.0, -30.0, 120.0, 180.0, 360.0, 1e5};
  if (g.chance(0.08)) return g.pick(edges);
  return g.uniform(0.0, 89.9);
}

int32_t polarization(SplitMix64& g) {
  const int32_t values[] = {1, 2, 0, 3, -1, 1, 2, 0, INT32_MIN, INT32_MAX};
  return g.pick(values);
}

double concentration(SplitMix64& g) {  // cm^-3
  if (g.chance(0.03)) return wild(g);
  if (g.chance(0.2)) return 0.0;
  return g.log_uniform(1e12, 1e21);
}

// ---- Writing and reading lines ----------------------------------------------

void put(std::string& line, double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, " %a", v);
  line += buffer;
}

void put(std::string& line, int64_t v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, " %" PRId64, v);
  line += buffer;
}

// Text written to standard output, as one token: "-" for none, else the text
// with newlines as \n and backslashes and spaces escaped.
std::string text_token(const std::string& text) {
  if (text.empty()) return "-";
  std::string token;
  for (char c : text) {
    if (c == '\n') {
      token += "\\n";
    } else if (c == ' ') {
      token += "\\s";
    } else if (c == '\\') {
      token += "\\\\";
    } else {
      token += c;
    }
  }
  return token;
}

class Reader {
 public:
  explicit Reader(const std::string& line) : p_(line.c_str()) {}
  double real() {
    char* end = nullptr;
    const double v = std::strtod(p_, &end);
    if (end == p_) fail();
    p_ = end;
    return v;
  }
  int64_t integer() {
    char* end = nullptr;
    const long long v = std::strtoll(p_, &end, 10);
    if (end == p_) fail();
    p_ = end;
    return v;
  }
  std::string token() {
    while (*p_ == ' ') ++p_;
    const char* start = p_;
    while (*p_ != '\0' && *p_ != ' ') ++p_;
    if (start == p_) fail();
    return std::string(start, p_);
  }
  char kind() {
    while (*p_ == ' ') ++p_;
    return *p_++;
  }
  bool ok() const { return ok_; }

 private:
  void fail() { ok_ = false; }
  const char* p_;
  bool ok_ = true;
};

// ---- Capture of what a call writes to standard output -----------------------

// While alive, standard output goes to a temporary file; text() returns what
// was written since the last call of text().
class StdoutCapture {
 public:
  StdoutCapture() {
    std::fflush(stdout);
    file_ = std::tmpfile();
    if (file_ == nullptr) {
      std::perror("kelvara_golden: tmpfile");
      std::exit(2);
    }
    saved_ = dup(1);
    dup2(fileno(file_), 1);
  }
  ~StdoutCapture() {
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
    std::fclose(file_);
  }
  std::string text() {
    std::fflush(stdout);
    const off_t end = lseek(1, 0, SEEK_CUR);
    std::string out(static_cast<std::size_t>(end - position_), '\0');
    if (!out.empty() && pread(1, &out[0], out.size(), position_) != static_cast<ssize_t>(out.size())) {
      out = "<unreadable>";
    }
    position_ = end;
    return out;
  }

 private:
  FILE* file_;
  int saved_;
  off_t position_ = 0;
};

// ---- Results ----------------------------------------------------------------

// Results of one case, computed now or read from a file. A case computed now
// through both doors holds the C API's values, then the host's.
struct Results {
  std::vector<double> values;
  std::vector<std::string> texts;
};

bool same_bits(double a, double b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  uint64_t x, y;
  std::memcpy(&x, &a, 8);
  std::memcpy(&y, &b, 8);
  return x == y;
}

// ---- The math library -----------------------------------------------------------

// The math library this program runs with and the processor, as the first line
// of each file records them. KELVARA_GOLDEN_MATH_LIBRARY stands in for it (the
// tests of the comparison on another library use it).
std::string math_library() {
  if (const char* stand_in = std::getenv("KELVARA_GOLDEN_MATH_LIBRARY")) return stand_in;
  std::string name;
#if defined(__GLIBC__)
  name = std::string("glibc ") + gnu_get_libc_version();
#else
  name = "unknown";
#endif
#if defined(__x86_64__) || defined(_M_X64)
  name += " x86_64";
#elif defined(__i386__) || defined(_M_IX86)
  name += " i686";
#elif defined(__aarch64__)
  name += " aarch64";
#else
  name += " other";
#endif
  return name;
}

const std::string kMathLibraryLine = "# math library: ";

// Relative agreement on a math library other than the one that made the file.
constexpr double kOtherLibraryTolerance = 1e-13;

bool agrees(double now, double golden, bool exact) {
  if (same_bits(now, golden)) return true;
  if (exact || !std::isfinite(now) || !std::isfinite(golden)) return false;
  return std::fabs(now - golden) <= kOtherLibraryTolerance * std::max(std::fabs(now), std::fabs(golden));
}

// ---- Material, Fermi-integral and carrier cases ------------------------------

// M T wavelength : silicon n, k; silica n, k; nitride n, k
Results material_results(double t, double w) {
  return {{kelvara_silicon_n(t, w), kelvara_silicon_k(t, w), kelvara_silica_n(w), kelvara_silica_k(w),
           kelvara_nitride_n(w), kelvara_nitride_k(w)},
          {}};
}

// D wavelength T Nd Na n_e n_h (m^-3) : n k
Results doped_results(const double in[6]) {
  double nk[2];
  kelvara_doped_silicon_index(in[0], in[1], in[2], in[3], in[4], in[5], nk);
  return {{nk[0], nk[1]}, {}};
}

// F eta : F(eta)
Results fermi_results(double eta) { return {{kelvara_fermi_half_integral(eta)}, {}}; }

// C Nd Na E_D E_A T : n p (C API), n p (host export), and the text each wrote.
Results carrier_results(const double in[5], StdoutCapture& capture) {
  Results r;
  double c_api[2];
  capture.text();
  kelvara_carrier_concentration(in[0], in[1], in[2], in[3], in[4], c_api);
  r.texts.push_back(capture.text());
  NativeArrays arrays;
  const double fresh[2] = {kNaN, kNaN};
  SAFEARRAY* result = arrays.doubles(fresh, 2, 0);
  carrier_concentration(in[0], in[1], in[2], in[3], in[4], &result);
  r.texts.push_back(capture.text());
  const double* host = static_cast<const double*>(result->pvData);
  r.values = {c_api[0], c_api[1], host[0], host[1]};
  return r;
}

// ---- Stack cases ------------------------------------------------------------

constexpr int kUserDispersion = 5;
constexpr int kDopedSilicon = 6;

struct StackCase {
  int32_t count = 0;  // the layer count passed
  double wavelength = 0, temperature = 0, angle = 0;
  int32_t polarization = 0;
  int32_t layout = 0;  // lower bound 0 with flat coefficient arrays, or 1 with 3 x rows
  // Per layer (as many as stored; at least one element is always passed).
  std::vector<int32_t> material;
  std::vector<double> thickness;
  std::vector<double> n_coefficients, k_coefficients;   // 3 per row, row r = layer r+1
  std::vector<double> donor, acceptor, electron, hole;  // 1 per row
};

void size_rows(StackCase& s) {
  const std::size_t rows = s.material.size() > 1 ? s.material.size() - 1 : 0;
  s.n_coefficients.assign(3 * rows, 0.0);
  s.k_coefficients.assign(3 * rows, 0.0);
  s.donor.assign(rows, 0.0);
  s.acceptor.assign(rows, 0.0);
  s.electron.assign(rows, 0.0);
  s.hole.assign(rows, 0.0);
}

int32_t layer_code(SplitMix64& g, bool incidence) {
  if (incidence) {
    // Mostly vacuum, often an absorbing or dense incidence medium, now and
    // then a code that layer 0 may not carry.
    if (g.chance(0.5)) return 0;
    if (g.chance(0.85)) return static_cast<int32_t>(1 + g.below(4));
    const int32_t others[] = {5, 6, 7, -1};
    return g.pick(others);
  }
  if (g.chance(0.9)) return static_cast<int32_t>(g.below(7));  // 0 .. 6
  const int32_t others[] = {-1, 7, 8, 100, INT32_MIN, INT32_MAX};
  return g.pick(others);
}

double film_thickness(SplitMix64& g) {
  if (g.chance(0.03)) return wild(g);
  if (g.chance(0.05)) return 0.0;
  return g.log_uniform(0.001, 5.0);
}

StackCase random_stack(SplitMix64& g, bool long_stack) {
  StackCase s;
  s.wavelength = wavelength(g);
  s.temperature = temperature(g);
  s.angle = angle(g);
  s.polarization = polarization(g);
  s.layout = static_cast<int32_t>(g.below(2));

  int32_t stored;
  if (g.chance(0.03)) {
    const int32_t counts[] = {0, -1, -50, 51, 52, INT32_MAX, INT32_MIN};
    s.count = g.pick(counts);
    stored = s.count == 51 || s.count == 52 ? s.count : 3;
  } else {
    s.count = long_stack ? static_cast<int32_t>(20 + g.below(31)) : static_cast<int32_t>(1 + g.below(8));
    if (long_stack && g.chance(0.3)) s.count = g.chance(0.5) ? 50 : 49;
    stored = s.count;
  }
  s.material.resize(static_cast<std::size_t>(stored));
  s.thickness.resize(static_cast<std::size_t>(stored));
  size_rows(s);
  for (int32_t i = 0; i < stored; ++i) {
    s.material[i] = layer_code(g, i == 0);
    s.thickness[i] = film_thickness(g);
  }
  // Semi-infinite media usually carry thickness 0; the substrate search
  // still reads them.
  if (stored > 0 && g.chance(0.8)) s.thickness[0] = 0.0;
  if (stored > 1 && g.chance(0.8)) s.thickness[stored - 1] = 0.0;
  // Most stacks get an inner substrate, near the middle of long ones so that
  // the 24-layer sides are tried at their edge.
  if (stored >= 3 && g.chance(0.85)) {
    int32_t substrate = static_cast<int32_t>(1 + g.below(static_cast<uint32_t>(stored - 2)));
    if (stored > 40 && g.chance(0.6)) substrate = static_cast<int32_t>(23 + g.below(4));
    if (substrate > stored - 2) substrate = stored - 2;
    s.thickness[substrate] = g.chance(0.9) ? g.log_uniform(50.0, 2000.0) : g.uniform(5.0, 10.0);
    if (g.chance(0.05)) {
      // A tie: of equally thick layers the first wins.
      s.thickness[1 + g.below(static_cast<uint32_t>(stored - 2))] = s.thickness[substrate];
    }
  }
  for (int32_t i = 1; i < stored; ++i) {
    const std::size_t row = static_cast<std::size_t>(i - 1);
    if (s.material[i] == kUserDispersion) {
      double* n = &s.n_coefficients[3 * row];
      double* k = &s.k_coefficients[3 * row];
      n[0] = g.uniform(-0.01, 0.01);
      n[1] = g.uniform(-0.2, 0.2);
      n[2] = g.uniform(1.0, 4.0);
      k[0] = g.uniform(-1e-3, 1e-3);
      k[1] = g.uniform(-0.01, 0.01);
      k[2] = g.chance(0.3) ? 0.0 : g.log_uniform(1e-6, 2.0);
      if (g.chance(0.03)) n[g.below(3)] = wild(g);
      if (g.chance(0.03)) k[g.below(3)] = wild(g);
    } else if (s.material[i] == kDopedSilicon) {
      s.donor[row] = concentration(g);
      s.acceptor[row] = concentration(g);
      s.electron[row] = concentration(g);
      s.hole[row] = concentration(g);
    }
  }
  return s;
}

// S count stored wavelength T angle polarization layout, then per stored
// layer: code thickness [6 coefficients: code 5 beyond layer 0]
// [donor acceptor electron hole: code 6 beyond layer 0].
std::string stack_inputs(const StackCase& s) {
  std::string line = "S";
  put(line, int64_t{s.count});
  put(line, static_cast<int64_t>(s.material.size()));
  put(line, s.wavelength);
  put(line, s.temperature);
  put(line, s.angle);
  put(line, int64_t{s.polarization});
  put(line, int64_t{s.layout});
  for (std::size_t i = 0; i < s.material.size(); ++i) {
    put(line, int64_t{s.material[i]});
    put(line, s.thickness[i]);
    if (i == 0) continue;
    const std::size_t row = i - 1;
    if (s.material[i] == kUserDispersion) {
      for (int c = 0; c < 3; ++c) put(line, s.n_coefficients[3 * row + c]);
      for (int c = 0; c < 3; ++c) put(line, s.k_coefficients[3 * row + c]);
    } else if (s.material[i] == kDopedSilicon) {
      put(line, s.donor[row]);
      put(line, s.acceptor[row]);
      put(line, s.electron[row]);
      put(line, s.hole[row]);
    }
  }
  return line;
}

bool read_stack(Reader& in, StackCase& s) {
  s.count = static_cast<int32_t>(in.integer());
  const int64_t stored = in.integer();
  if (!in.ok() || stored < 0 || stored > 1000) return false;
  s.wavelength = in.real();
  s.temperature = in.real();
  s.angle = in.real();
  s.polarization = static_cast<int32_t>(in.integer());
  s.layout = static_cast<int32_t>(in.integer());
  s.material.resize(static_cast<std::size_t>(stored));
  s.thickness.resize(static_cast<std::size_t>(stored));
  size_rows(s);
  for (std::size_t i = 0; i < s.material.size(); ++i) {
    s.material[i] = static_cast<int32_t>(in.integer());
    s.thickness[i] = in.real();
    if (i == 0) continue;
    const std::size_t row = i - 1;
    if (s.material[i] == kUserDispersion) {
      for (int c = 0; c < 3; ++c) s.n_coefficients[3 * row + c] = in.real();
      for (int c = 0; c < 3; ++c) s.k_coefficients[3 * row + c] = in.real();
    } else if (s.material[i] == kDopedSilicon) {
      s.donor[row] = in.real();
      s.acceptor[row] = in.real();
      s.electron[row] = in.real();
      s.hole[row] = in.real();
    }
  }
  return in.ok();
}

// A pointer to an array's storage, never null (an empty stack still passes
// a real array).
template <class T>
const T* data_of(const std::vector<T>& v) {
  static const T one[1] = {};
  return v.empty() ? one : v.data();
}

// The sixteen results of a stack case through the C API: coherent undoped,
// coherent doped, incoherent undoped, incoherent doped (R, T, A each), then
// Hemi_coh, Hemi_coh_opaque, Hemi_incoh, Hemi_incoh_opaque.
std::vector<double> stack_c_api(const StackCase& s) {
  const int32_t* m = data_of(s.material);
  const double* t = data_of(s.thickness);
  const double *nc = data_of(s.n_coefficients), *kc = data_of(s.k_coefficients);
  const double *nd = data_of(s.donor), *na = data_of(s.acceptor), *ne = data_of(s.electron), *nh = data_of(s.hole);
  std::vector<double> r(16, 0.0);
  kelvara_multi_coh_user(s.count, s.wavelength, s.temperature, s.angle, m, t, s.polarization, nc, kc, &r[0]);
  kelvara_multi_coh_user_doped(s.count, s.wavelength, s.temperature, s.angle, m, t, s.polarization, nc, kc, nd, na, ne,
                               nh, &r[3]);
  kelvara_multi_incoh_user(s.count, s.wavelength, s.temperature, s.angle, m, t, s.polarization, nc, kc, &r[6]);
  kelvara_multi_incoh_user_doped(s.count, s.wavelength, s.temperature, s.angle, m, t, s.polarization, nc, kc, nd, na,
                                 ne, nh, &r[9]);
  r[12] = kelvara_hemi_coh(s.count, s.wavelength, s.temperature, m, t, s.polarization, nc, kc, nd, na, ne, nh);
  r[13] = kelvara_hemi_coh_opaque(s.count, s.wavelength, s.temperature, m, t, s.polarization, nc, kc, nd, na, ne, nh);
  r[14] = kelvara_hemi_incoh(s.count, s.wavelength, s.temperature, m, t, s.polarization, nc, kc, nd, na, ne, nh);
  r[15] = kelvara_hemi_incoh_opaque(s.count, s.wavelength, s.temperature, m, t, s.polarization, nc, kc, nd, na, ne, nh);
  return r;
}

// The same sixteen through the eight host exports, on descriptors laid out
// as the case's layout says.
std::vector<double> stack_host(const StackCase& s) {
  NativeArrays arrays;
  const int32_t lb = s.layout;
  const uint32_t layers = static_cast<uint32_t>(s.material.size());
  const uint32_t rows = layers > 0 ? layers - 1 : 0;
  SAFEARRAY* material = arrays.int32s(data_of(s.material), layers, lb);
  SAFEARRAY* thickness = arrays.doubles(data_of(s.thickness), layers, lb);
  SAFEARRAY* nc = s.layout == 1 ? arrays.coefficient_rows(data_of(s.n_coefficients), rows, lb)
                                : arrays.doubles(data_of(s.n_coefficients), 3 * rows, lb);
  SAFEARRAY* kc = s.layout == 1 ? arrays.coefficient_rows(data_of(s.k_coefficients), rows, lb)
                                : arrays.doubles(data_of(s.k_coefficients), 3 * rows, lb);
  SAFEARRAY* nd = arrays.doubles(data_of(s.donor), rows, lb);
  SAFEARRAY* na = arrays.doubles(data_of(s.acceptor), rows, lb);
  SAFEARRAY* ne = arrays.doubles(data_of(s.electron), rows, lb);
  SAFEARRAY* nh = arrays.doubles(data_of(s.hole), rows, lb);
  std::vector<double> r(16, 0.0);
  auto triple = [&](int at, auto&& call) {
    const double fresh[3] = {-7.25, -7.25, -7.25};
    SAFEARRAY* result = arrays.doubles(fresh, 3, lb);
    call(&result);
    std::memcpy(&r[at], result->pvData, 3 * sizeof(double));
  };
  triple(0, [&](SAFEARRAY** out) {
    multi_coh_user(s.count, s.wavelength, s.temperature, s.angle, &material, &thickness, s.polarization, &nc, &kc, out);
  });
  triple(3, [&](SAFEARRAY** out) {
    multi_coh_user_doped(s.count, s.wavelength, s.temperature, s.angle, &material, &thickness, s.polarization, &nc, &kc,
                         &nd, &na, &ne, &nh, out);
  });
  triple(6, [&](SAFEARRAY** out) {
    multi_incoh_user(s.count, s.wavelength, s.temperature, s.angle, &material, &thickness, s.polarization, &nc, &kc,
                     out);
  });
  triple(9, [&](SAFEARRAY** out) {
    multi_incoh_user_doped(s.count, s.wavelength, s.temperature, s.angle, &material, &thickness, s.polarization, &nc,
                           &kc, &nd, &na, &ne, &nh, out);
  });
  r[12] = Hemi_coh(s.count, s.wavelength, s.temperature, &material, &thickness, s.polarization, &nc, &kc, &nd, &na, &ne,
                   &nh);
  r[13] = Hemi_coh_opaque(s.count, s.wavelength, s.temperature, &material, &thickness, s.polarization, &nc, &kc, &nd,
                          &na, &ne, &nh);
  r[14] = Hemi_incoh(s.count, s.wavelength, s.temperature, &material, &thickness, s.polarization, &nc, &kc, &nd, &na,
                     &ne, &nh);
  r[15] = Hemi_incoh_opaque(s.count, s.wavelength, s.temperature, &material, &thickness, s.polarization, &nc, &kc, &nd,
                            &na, &ne, &nh);
  return r;
}

// ---- Film-stack cases -------------------------------------------------------

// R count stored wavelength angle polarization, then per stored medium:
// thickness re im : R T A
struct FilmCase {
  int32_t count = 0;
  double wavelength = 0, angle = 0;
  int32_t polarization = 0;
  std::vector<double> thickness, index;  // index: (re, im) pairs
};

FilmCase random_film(SplitMix64& g) {
  FilmCase f;
  f.wavelength = wavelength(g);
  f.angle = angle(g);
  f.polarization = polarization(g);
  int32_t stored;
  if (g.chance(0.03)) {
    const int32_t counts[] = {0, -1, 51, INT32_MAX, INT32_MIN};
    f.count = g.pick(counts);
    stored = f.count == 51 ? 51 : 2;
  } else {
    f.count = g.chance(0.85) ? static_cast<int32_t>(1 + g.below(8)) : static_cast<int32_t>(9 + g.below(42));
    stored = f.count;
  }
  for (int32_t j = 0; j < stored; ++j) {
    f.thickness.push_back(film_thickness(g));
    double n = g.chance(0.1) ? 1.0 : g.uniform(1.0, 4.5);
    double k = g.chance(0.4) ? 0.0 : g.log_uniform(1e-6, 5.0);
    // Medium 0 usually transparent; sometimes absorbing or unphysical.
    if (j == 0 && g.chance(0.7)) k = 0.0;
    if (g.chance(0.02)) n = wild(g);
    if (g.chance(0.02)) k = g.chance(0.5) ? -k : wild(g);
    f.index.push_back(n);
    f.index.push_back(k);
  }
  return f;
}

std::string film_inputs(const FilmCase& f) {
  std::string line = "R";
  put(line, int64_t{f.count});
  put(line, static_cast<int64_t>(f.thickness.size()));
  put(line, f.wavelength);
  put(line, f.angle);
  put(line, int64_t{f.polarization});
  for (std::size_t j = 0; j < f.thickness.size(); ++j) {
    put(line, f.thickness[j]);
    put(line, f.index[2 * j]);
    put(line, f.index[2 * j + 1]);
  }
  return line;
}

bool read_film(Reader& in, FilmCase& f) {
  f.count = static_cast<int32_t>(in.integer());
  const int64_t stored = in.integer();
  if (!in.ok() || stored < 0 || stored > 1000) return false;
  f.wavelength = in.real();
  f.angle = in.real();
  f.polarization = static_cast<int32_t>(in.integer());
  for (int64_t j = 0; j < stored; ++j) {
    f.thickness.push_back(in.real());
    f.index.push_back(in.real());
    f.index.push_back(in.real());
  }
  return in.ok();
}

Results film_results(const FilmCase& f) {
  std::vector<double> out(3, 0.0);
  kelvara_film_stack_rt(f.count, data_of(f.thickness), data_of(f.index), f.wavelength, f.angle, out.data(),
                        f.polarization);
  return {out, {}};
}

// ---- One line: inputs in, results out ----------------------------------------

// Computes the case whose inputs `in` reads. Returns false on inputs that
// cannot be read.
bool compute(Reader& in, Results& out, StdoutCapture* capture) {
  const char kind = in.kind();
  switch (kind) {
    case 'M': {
      const double t = in.real();
      const double w = in.real();
      out = material_results(t, w);
      return in.ok();
    }
    case 'D': {
      double v[6];
      for (double& x : v) x = in.real();
      out = doped_results(v);
      return in.ok();
    }
    case 'F': {
      const double eta = in.real();
      out = fermi_results(eta);
      return in.ok();
    }
    case 'C': {
      double v[5];
      for (double& x : v) x = in.real();
      if (capture == nullptr) return false;
      out = carrier_results(v, *capture);
      return in.ok();
    }
    case 'S': {
      StackCase s;
      if (!read_stack(in, s)) return false;
      out.values = stack_c_api(s);
      const std::vector<double> host = stack_host(s);
      out.values.insert(out.values.end(), host.begin(), host.end());
      return true;
    }
    case 'R': {
      FilmCase f;
      if (!read_film(in, f)) return false;
      out = film_results(f);
      return true;
    }
    default:
      return false;
  }
}

// ---- generate ------------------------------------------------------------------

// The results written to a file: for a stack case the host's sixteen must
// equal the C API's and only those are stored; for a carrier case the host's
// two values and text likewise.
bool stored_form(char kind, const Results& r, Results& stored) {
  stored = r;
  if (kind == 'S') {
    for (int i = 0; i < 16; ++i) {
      if (!same_bits(r.values[i], r.values[16 + i])) return false;
    }
    stored.values.resize(16);
  } else if (kind == 'C') {
    if (!same_bits(r.values[0], r.values[2]) || !same_bits(r.values[1], r.values[3]) || r.texts[0] != r.texts[1]) {
      return false;
    }
    stored.values.resize(2);
    stored.texts.resize(1);
  }
  return true;
}

std::string finish_line(const std::string& inputs, const Results& stored) {
  std::string line = inputs + " :";
  for (double v : stored.values) put(line, v);
  for (const std::string& t : stored.texts) line += " " + text_token(t);
  return line;
}

// Cases of each function: every stack line calls all eight stack functions
// and exports, every material line all six material functions.
constexpr int kCasesPerFunction = 10200;

int generate(const std::string& folder) {
  SplitMix64 g(0x4b656c76617261ULL);  // fixed seed
  auto write = [&](const std::string& name, int cases, auto&& make_inputs, bool carriers) -> bool {
    std::ofstream file(folder + "/" + name);
    if (!file) {
      std::cerr << "cannot write " << folder << "/" << name << "\n";
      return false;
    }
    file << kMathLibraryLine << math_library() << "\n";
    std::unique_ptr<StdoutCapture> capture;
    if (carriers) capture = std::make_unique<StdoutCapture>();
    for (int i = 0; i < cases; ++i) {
      const std::string inputs = make_inputs(i);
      Reader in(inputs);
      Results r, stored;
      if (!compute(in, r, capture.get()) || !stored_form(inputs[0], r, stored)) {
        capture.reset();
        std::cerr << "case " << i << " of " << name << ": the host export and the C API differ\n" << inputs << "\n";
        return false;
      }
      file << finish_line(inputs, stored) << "\n";
    }
    return static_cast<bool>(file);
  };

  const bool ok =
      write(
          "materials.txt", 3 * kCasesPerFunction,
          [&](int i) {
            // Alternating: a material line, a doped-silicon line, a Fermi line.
            std::string line;
            switch (i % 3) {
              case 0:
                line = "M";
                put(line, temperature(g));
                put(line, wavelength(g));
                break;
              case 1:
                line = "D";
                put(line, wavelength(g));
                put(line, temperature(g));
                put(line, concentration(g));
                put(line, concentration(g));
                put(line, concentration(g) * 1e6);
                put(line, concentration(g) * 1e6);
                break;
              default: {
                line = "F";
                double eta;
                const double bounds[] = {-5.0, 0.7, 1.1, 1.3};
                if (g.chance(0.2)) {
                  // At and beside each branch bound.
                  const double b = g.pick(bounds);
                  const int ulps = static_cast<int>(g.below(5)) - 2;
                  eta = b;
                  for (int u = 0; u < ulps; ++u) eta = std::nextafter(eta, kInf);
                  for (int u = 0; u > ulps; --u) eta = std::nextafter(eta, -kInf);
                } else if (g.chance(0.05)) {
                  eta = wild(g);
                } else {
                  eta = g.chance(0.7) ? g.uniform(-10.0, 10.0) : g.uniform(-800.0, 800.0);
                }
                put(line, eta);
              }
            }
            return line;
          },
          false) &&
      write(
          "carriers.txt", kCasesPerFunction,
          [&](int) {
            std::string line = "C";
            put(line, concentration(g));
            put(line, concentration(g));
            const double energies[] = {0.045, 0.054, 0.044, 0.16};
            put(line, g.chance(0.3) ? g.pick(energies) : (g.chance(0.03) ? wild(g) : g.uniform(0.0, 0.3)));
            put(line, g.chance(0.3) ? g.pick(energies) : (g.chance(0.03) ? wild(g) : g.uniform(0.0, 0.3)));
            put(line, g.chance(0.03) ? wild(g) : g.uniform(20.0, 1500.0));
            return line;
          },
          true) &&
      write(
          "stacks.txt", kCasesPerFunction, [&](int i) { return stack_inputs(random_stack(g, i % 10 == 9)); }, false) &&
      write(
          "film_stack.txt", kCasesPerFunction, [&](int) { return film_inputs(random_film(g)); }, false);
  return ok ? 0 : 1;
}

// ---- results -------------------------------------------------------------------

// The cases of a file with the results this build gives on this machine, under
// a first line naming its math library: the tests of the comparison on another
// library start from a file that holds on this one.
int results(const std::string& in_path, const std::string& out_path) {
  std::ifstream in_file(in_path);
  std::ofstream out(out_path);
  if (!in_file || !out) {
    std::cerr << "cannot read " << in_path << " or write " << out_path << "\n";
    return 2;
  }
  out << kMathLibraryLine << math_library() << "\n";
  std::unique_ptr<StdoutCapture> capture;
  std::string line;
  while (std::getline(in_file, line)) {
    if (line.empty() || line[0] == '#') continue;
    const std::string inputs = line.substr(0, line.find(" :"));
    if (inputs[0] == 'C' && !capture) capture = std::make_unique<StdoutCapture>();
    Reader in(inputs);
    Results r, stored;
    if (!compute(in, r, capture.get()) || !stored_form(inputs[0], r, stored)) {
      capture.reset();
      std::cerr << "cannot compute " << inputs << "\n";
      return 1;
    }
    out << finish_line(inputs, stored) << "\n";
  }
  return out ? 0 : 1;
}

// ---- check ---------------------------------------------------------------------

int check(const std::string& path, long shard, long shards) {
  std::ifstream file(path);
  if (!file) {
    std::cerr << "cannot read " << path << "\n";
    return 2;
  }
  std::unique_ptr<StdoutCapture> capture;
  std::vector<std::string> reports;
  long line_number = 0, case_number = 0, checked = 0, mismatched = 0;
  // Bit for bit on the math library that made the file, else to a tolerance.
  std::string made_with;
  bool exact = true;
  std::string line;
  while (std::getline(file, line)) {
    ++line_number;
    if (line_number == 1 && line.rfind(kMathLibraryLine, 0) == 0) {
      made_with = line.substr(kMathLibraryLine.size());
      exact = made_with == math_library();
      if (!exact) {
        std::cout << path << " was made with the math library " << made_with << "; this is " << math_library()
                  << ". Math libraries round exp, log, pow, sin and cos differently in the last bit, so the "
                  << "results are compared to " << kOtherLibraryTolerance << " relative here, not bit for bit.\n";
      }
      continue;
    }
    if (line_number == 1) {
      reports.push_back("line 1: no \"" + kMathLibraryLine + "...\" line naming the math library of the file");
      ++mismatched;
    }
    ++case_number;
    if ((case_number - 1) % shards != shard) continue;
    const std::size_t colon = line.find(" :");
    if (colon == std::string::npos) {
      reports.push_back("line " + std::to_string(line_number) + ": no ':'");
      ++mismatched;
      continue;
    }
    const std::string inputs = line.substr(0, colon);
    if (inputs[0] == 'C' && !capture) capture = std::make_unique<StdoutCapture>();
    Reader in(inputs);
    Results now;
    const bool computed = compute(in, now, capture.get());

    // The stored results, repeated for the host's copy where the case has one.
    const std::string results = line.substr(colon + 2);
    Reader stored_in(results);
    Results stored;
    const std::size_t values = inputs[0] == 'S' ? 16 : inputs[0] == 'C' ? 2 : now.values.size();
    for (std::size_t i = 0; i < values; ++i) stored.values.push_back(stored_in.real());
    if (inputs[0] == 'C') stored.texts.push_back(stored_in.token());
    ++checked;

    std::string why;
    if (!computed || !stored_in.ok()) {
      why = "unreadable line";
    } else {
      const std::size_t copies = now.values.size() / values;
      for (std::size_t i = 0; i < now.values.size() && why.empty(); ++i) {
        const double want = stored.values[i % values];
        if (!agrees(now.values[i], want, exact)) {
          char buffer[200];
          std::snprintf(buffer, sizeof buffer, "%s result %zu: %a, golden %a%s",
                        copies > 1 && i >= values ? "host" : "C API", i % values, now.values[i], want,
                        exact ? "" : " (beyond the tolerance)");
          why = buffer;
        }
      }
      for (std::size_t i = 0; i < now.texts.size() && why.empty(); ++i) {
        if (text_token(now.texts[i]) != stored.texts[0]) {
          why = std::string(i == 0 ? "C API" : "host") + " printed " + text_token(now.texts[i]) + ", golden " +
                stored.texts[0];
        }
      }
    }
    if (!why.empty()) {
      ++mismatched;
      if (reports.size() < 10) reports.push_back("line " + std::to_string(line_number) + ": " + why + "\n  " + line);
    }
  }
  capture.reset();
  for (const std::string& r : reports) std::cerr << r << "\n";
  std::cout << path << " (shard " << shard << " of " << shards << "): " << checked << " cases, " << mismatched
            << " mismatched, " << (exact ? "bit for bit" : "to the tolerance") << "\n";
  if (checked == 0) {
    std::cerr << "no cases read\n";
    return 1;
  }
  return mismatched == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string usage =
      "usage: kelvara_golden generate <folder>\n"
      "       kelvara_golden check <file> [shard shards]\n"
      "       kelvara_golden results <file> <output file>\n";
  if (argc == 3 && std::string(argv[1]) == "generate") return generate(argv[2]);
  if (argc == 4 && std::string(argv[1]) == "results") return results(argv[2], argv[3]);
  if ((argc == 3 || argc == 5) && std::string(argv[1]) == "check") {
    const long shard = argc == 5 ? std::strtol(argv[3], nullptr, 10) : 0;
    const long shards = argc == 5 ? std::strtol(argv[4], nullptr, 10) : 1;
    if (shards < 1 || shard < 0 || shard >= shards) {
      std::cerr << usage;
      return 2;
    }
    return check(argv[2], shard, shards);
  }
  std::cerr << usage;
  return 2;
}
