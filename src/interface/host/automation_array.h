// The automation host's array descriptor, SAFEARRAY.
//
// A host passes every array by reference: a SAFEARRAY** whose descriptor
// carries the number of dimensions, the size of one element in bytes, the
// bounds of each dimension and pvData, the element storage (contiguous,
// first dimension fastest).
//
// On Windows the platform's own definition is used. Elsewhere there is no such
// host, but the boundary is still built and tested, against a descriptor with
// the same documented fields, in the same order and with natural alignment, so
// that a descriptor built by a test has the platform's layout.
#pragma once

#if defined(_WIN32)

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// after windows.h, which it needs
#include <oleauto.h>

#else

#include <cstdint>

// One dimension: its number of elements and the index of its first element.
struct SAFEARRAYBOUND {
  uint32_t cElements;
  int32_t lLbound;
};

struct SAFEARRAY {
  uint16_t cDims;       // number of dimensions
  uint16_t fFeatures;   // allocation and element-kind flags (unused here)
  uint32_t cbElements;  // size of one element in bytes
  uint32_t cLocks;      // lock count (unused here)
  void* pvData;         // element storage
  // Bounds of the cDims dimensions: the descriptor is allocated with room for
  // all of them, of which only the first is declared here. Hosts store them
  // last dimension first; the boundary uses only their product.
  SAFEARRAYBOUND rgsabound[1];
};

#endif

#include <cstddef>

// The layout every host relies on: two 16-bit and two 32-bit fields, the
// storage pointer at its natural alignment, then the bounds.
static_assert(sizeof(SAFEARRAYBOUND) == 8, "a bound is two 32-bit fields");
static_assert(offsetof(SAFEARRAY, cbElements) == 4, "element size follows the two 16-bit fields");
static_assert(offsetof(SAFEARRAY, pvData) == (sizeof(void*) == 8 ? 16 : 12), "pvData at its natural alignment");
static_assert(offsetof(SAFEARRAY, rgsabound) == offsetof(SAFEARRAY, pvData) + sizeof(void*),
              "bounds follow the storage pointer");
