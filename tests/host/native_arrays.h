// SAFEARRAY descriptors built by hand for the native tests of the host
// boundary, laid out as a host lays them out: the bounds stored last
// dimension first, the element storage contiguous with the first dimension
// varying fastest. Every descriptor and its storage live as long as the
// NativeArrays object that made them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "automation_array.h"

class NativeArrays {
 public:
  // A descriptor of `element_bytes`-byte elements with the given dimensions
  // (first dimension first, at most four) and storage initialised from
  // `data` (`data_bytes` of it; the rest zero).
  SAFEARRAY* make(uint32_t element_bytes, std::initializer_list<SAFEARRAYBOUND> dimensions, const void* data,
                  std::size_t data_bytes) {
    auto block = std::make_unique<Block>();
    std::size_t elements = dimensions.size() == 0 ? 0 : 1;
    for (const SAFEARRAYBOUND& d : dimensions) elements *= d.cElements;
    block->storage.assign(elements * element_bytes + 1, 0);  // never empty, so data() is a real pointer
    if (data_bytes > 0) std::memcpy(block->storage.data(), data, data_bytes);
    SAFEARRAY& a = block->descriptor.header;
    a.cDims = static_cast<uint16_t>(dimensions.size());
    a.fFeatures = 0;
    a.cbElements = element_bytes;
    a.cLocks = 0;
    a.pvData = block->storage.data();
    SAFEARRAYBOUND* bounds = a.rgsabound;
    std::size_t d = dimensions.size();
    for (const SAFEARRAYBOUND& bound : dimensions) bounds[--d] = bound;
    blocks_.push_back(std::move(block));
    return &blocks_.back()->descriptor.header;
  }

  SAFEARRAY* int32s(const int32_t* values, uint32_t count, int32_t lower_bound) {
    return make(4, {{count, lower_bound}}, values, count * sizeof(int32_t));
  }
  SAFEARRAY* doubles(const double* values, uint32_t count, int32_t lower_bound) {
    return make(8, {{count, lower_bound}}, values, count * sizeof(double));
  }
  // Two dimensions, 3 x rows: the coefficients of one row adjacent.
  SAFEARRAY* coefficient_rows(const double* values, uint32_t rows, int32_t lower_bound) {
    return make(8, {{3, lower_bound}, {rows, lower_bound}}, values, 3 * rows * sizeof(double));
  }

  // Marks the descriptor as carrying its elements' variant type, stored as
  // the platform's array functions store it: in the 32 bits just before it.
  static void set_vartype(SAFEARRAY* a, uint32_t vartype) {
    a->fFeatures |= 0x0080;
    std::memcpy(reinterpret_cast<unsigned char*>(a) - sizeof vartype, &vartype, sizeof vartype);
  }

 private:
  // A descriptor with room for four bounds, and for the element type a
  // descriptor may carry in front of it ...
  struct Descriptor {
    uint32_t hidden[sizeof(void*) / sizeof(uint32_t)];
    SAFEARRAY header;
    SAFEARRAYBOUND more_bounds[3];
  };
  static_assert(offsetof(Descriptor, header) == sizeof(void*), "the element type lies right before the descriptor");
  static_assert(offsetof(Descriptor, more_bounds) ==
                    offsetof(Descriptor, header) + offsetof(SAFEARRAY, rgsabound) + sizeof(SAFEARRAYBOUND),
                "the extra bounds continue the descriptor's bound array");
  // ... and its storage.
  struct Block {
    Descriptor descriptor;
    std::vector<unsigned char> storage;
  };

  std::vector<std::unique_ptr<Block>> blocks_;
};
