// A minimal automation host for testing Kelvara.dll on Windows (run under
// wine64 by the native test suite): it loads the DLL by name, finds the nine
// exports by name, builds its arrays with SafeArrayCreate and
// SafeArrayPutElement as an automation client does, makes the calls of
// host_cases.h and writes every result element, as the hexadecimal bit
// pattern of the double, to the file named by its one argument:
//   <key> <expect> <bits> <bits> ...
// Exit status 0 when every call was made; 1 with a message on stderr when the
// DLL, an export or an array could not be had.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host_cases.h"

namespace {

[[noreturn]] void fail(const char* what, const char* detail) {
  std::fprintf(stderr, "wine_host: %s %s\n", what, detail);
  std::exit(1);
}

// Arrays made through the platform's own automation-array functions, destroyed
// with the object.
class WindowsArrays {
 public:
  WindowsArrays() = default;
  WindowsArrays(const WindowsArrays&) = delete;
  WindowsArrays& operator=(const WindowsArrays&) = delete;
  ~WindowsArrays() {
    for (SAFEARRAY* a : made_) SafeArrayDestroy(a);
  }

  SAFEARRAY* int32s(const int32_t* values, uint32_t count, int32_t lower_bound) {
    return one_dimensional(VT_I4, values, sizeof(int32_t), count, lower_bound);
  }
  SAFEARRAY* doubles(const double* values, uint32_t count, int32_t lower_bound) {
    return one_dimensional(VT_R8, values, sizeof(double), count, lower_bound);
  }
  // Dimensions (1 to 3, 1 to rows) with lower_bound for 1: element (c, r)
  // holds coefficient c of row r. The host keeps the first dimension
  // adjacent in storage; checked here, since the boundary relies on it.
  SAFEARRAY* coefficient_rows(const double* values, uint32_t rows, int32_t lower_bound) {
    SAFEARRAYBOUND dimensions[2] = {{3, lower_bound}, {rows, lower_bound}};
    SAFEARRAY* a = create(VT_R8, 2, dimensions);
    for (uint32_t r = 0; r < rows; ++r) {
      for (uint32_t c = 0; c < 3; ++c) {
        LONG index[2] = {lower_bound + static_cast<LONG>(c), lower_bound + static_cast<LONG>(r)};
        double value = values[3 * r + c];
        if (FAILED(SafeArrayPutElement(a, index, &value))) fail("SafeArrayPutElement", "(2-D)");
      }
    }
    if (rows > 0 && std::memcmp(a->pvData, values, 3 * rows * sizeof(double)) != 0) {
      fail("2-D array layout:", "the first dimension is not adjacent in storage");
    }
    return a;
  }

 private:
  SAFEARRAY* create(VARTYPE type, UINT dimension_count, SAFEARRAYBOUND* dimensions) {
    SAFEARRAY* a = SafeArrayCreate(type, dimension_count, dimensions);
    if (a == nullptr) fail("SafeArrayCreate", "returned null");
    made_.push_back(a);
    return a;
  }
  SAFEARRAY* one_dimensional(VARTYPE type, const void* values, std::size_t element_bytes, uint32_t count,
                             int32_t lower_bound) {
    SAFEARRAYBOUND dimension = {count, lower_bound};
    SAFEARRAY* a = create(type, 1, &dimension);
    const unsigned char* bytes = static_cast<const unsigned char*>(values);
    for (uint32_t i = 0; i < count; ++i) {
      LONG index = lower_bound + static_cast<LONG>(i);
      if (FAILED(SafeArrayPutElement(a, &index, const_cast<unsigned char*>(bytes + i * element_bytes)))) {
        fail("SafeArrayPutElement", "(1-D)");
      }
    }
    return a;
  }

  std::vector<SAFEARRAY*> made_;
};

template <class Function>
Function find(HMODULE dll, const char* name) {
  FARPROC address = GetProcAddress(dll, name);
  if (address == nullptr) fail("GetProcAddress: no export named", name);
  return reinterpret_cast<Function>(reinterpret_cast<void*>(address));
}

const char* expect_name(host_cases::Expect e) {
  switch (e) {
    case host_cases::Expect::computed:
      return "computed";
    case host_cases::Expect::refused:
      return "refused";
    case host_cases::Expect::untouched:
      return "untouched";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) fail("usage:", "wine_host <output file>");
  HMODULE dll = LoadLibraryA("Kelvara.dll");
  if (dll == nullptr) fail("LoadLibrary", "Kelvara.dll failed");

  host_cases::Exports x;
  x.hemi_coh = find<decltype(x.hemi_coh)>(dll, "Hemi_coh");
  x.hemi_coh_opaque = find<decltype(x.hemi_coh_opaque)>(dll, "Hemi_coh_opaque");
  x.hemi_incoh = find<decltype(x.hemi_incoh)>(dll, "Hemi_incoh");
  x.hemi_incoh_opaque = find<decltype(x.hemi_incoh_opaque)>(dll, "Hemi_incoh_opaque");
  x.carrier_concentration = find<decltype(x.carrier_concentration)>(dll, "carrier_concentration");
  x.multi_coh_user = find<decltype(x.multi_coh_user)>(dll, "multi_coh_user");
  x.multi_coh_user_doped = find<decltype(x.multi_coh_user_doped)>(dll, "multi_coh_user_doped");
  x.multi_incoh_user = find<decltype(x.multi_incoh_user)>(dll, "multi_incoh_user");
  x.multi_incoh_user_doped = find<decltype(x.multi_incoh_user_doped)>(dll, "multi_incoh_user_doped");

  std::vector<host_cases::Record> records;
  {
    WindowsArrays arrays;
    records = host_cases::run_all(arrays, x);
  }

  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) fail("cannot write", argv[1]);
  for (const host_cases::Record& r : records) {
    std::fprintf(out, "%s %s", r.key.c_str(), expect_name(r.expect));
    for (double v : r.values) {
      uint64_t bits;
      std::memcpy(&bits, &v, sizeof bits);
      std::fprintf(out, " %016" PRIx64, bits);
    }
    std::fprintf(out, "\n");
  }
  if (std::fclose(out) != 0) fail("cannot write", argv[1]);
  FreeLibrary(dll);
  return 0;
}
