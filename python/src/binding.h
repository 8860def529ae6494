// Shared by the binding files of the _kelvara module.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#ifdef __linux__
#include <sys/mman.h>
#endif

#include "kelvara/frontend/engine/carrier_status.h"
#include "kelvara/frontend/engine/engine.h"
#include "kelvara/frontend/stack/arrays.h"
#include "kelvara/frontend/text/errors.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

namespace kelvara::python {

namespace py = pybind11;
namespace fe = kelvara::frontend;

using Array = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Interpreter-facing progress hook: lets Ctrl-C stop a long evaluation. The
// engine calls it on the calling thread, which has released the lock.
struct Interruptible {
  bool interrupted = false;
  fe::Extrapolation extrapolate = fe::Extrapolation::error;  // outside a data material's range
  unsigned threads = 0;                                      // the engine's thread count (0: every hardware thread)

  fe::EngineOptions options() {
    fe::EngineOptions options;
    options.extrapolate = extrapolate;
    options.threads = threads;
    options.progress = [this](std::size_t, std::size_t) {
      py::gil_scoped_acquire acquire;
      // On a pending signal this sets the Python error (KeyboardInterrupt)
      // that run() re-raises once the engine has stopped.
      if (PyErr_CheckSignals() != 0) interrupted = true;
      return !interrupted;
    };
    return options;
  }

  // Runs `work` without the interpreter lock; a cancelled run re-raises the
  // signal's exception.
  // A carrier-solver failure met on the way becomes a KelvaraWarning.
  template <typename Work>
  void run(Work&& work) {
    const fe::CarrierWatch watch;
    try {
      py::gil_scoped_release release;
      work(options());
    } catch (const fe::Cancelled&) {
      if (interrupted) throw py::error_already_set();
      throw;
    }
    for (const std::string& text : watch.warnings()) {
      const py::object category = py::module_::import("kelvara").attr("KelvaraWarning");
      if (PyErr_WarnEx(category.ptr(), text.c_str(), 2) != 0) throw py::error_already_set();
    }
  }
};

// Memory for large arrays, in large pages where the system allows. Mapping a
// fresh 4 KiB page on first touch costs microseconds (tens on some virtual
// machines), and the tens of megabytes a call over a million points fills
// would spend a large part of its time there, much of it serial.
inline constexpr std::size_t kLargePage = std::size_t{2} << 20;

// `bytes` of uninitialised memory, to be released with std::free: aligned to
// and advised as large pages from 4 MiB on.
inline void* allocate_large(std::size_t bytes) {
  if (bytes < 2 * kLargePage) {
    void* data = std::malloc(std::max<std::size_t>(bytes, 1));
    if (data == nullptr) throw std::bad_alloc();
    return data;
  }
  const std::size_t rounded = (bytes + kLargePage - 1) / kLargePage * kLargePage;
  void* data = std::aligned_alloc(kLargePage, rounded);
  if (data == nullptr) throw std::bad_alloc();
#ifdef __linux__
  ::madvise(data, rounded, MADV_HUGEPAGE);
#endif
  return data;
}

// A new flat array of n doubles for results, not yet written (the threads
// filling it touch its pages first).
inline Array result_array(std::size_t n) {
  if (n * sizeof(double) < 2 * kLargePage) return Array(static_cast<py::ssize_t>(n));
  double* data = static_cast<double*>(allocate_large(n * sizeof(double)));
  py::capsule owner(data, [](void* p) { std::free(p); });
  return Array({static_cast<py::ssize_t>(n)}, {static_cast<py::ssize_t>(sizeof(double))}, data, owner);
}

// n plain records left uninitialised, so that the threads filling them, not
// the calling thread, touch the memory first.
template <class T>
class Buffer {
  static_assert(std::is_trivial_v<T>, "plain records only");

 public:
  explicit Buffer(std::size_t n) : data_(static_cast<T*>(allocate_large(n * sizeof(T)))), size_(n) {}
  T* data() { return data_.get(); }
  const T* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }

 private:
  struct Free {
    void operator()(T* p) const { std::free(p); }
  };
  std::unique_ptr<T[], Free> data_;
  std::size_t size_;
};

// Runs work(begin, end) over slices of [0, n) on up to `threads` threads
// (0: every hardware thread): copying between numpy arrays and the engine's
// records. Short runs stay on the calling thread. `first`, if given, runs on
// the calling thread before its own slice, while the other threads copy
// theirs: a scan of the points that would otherwise run alone.
template <class Work, class First = void (*)()>
void in_slices(
    std::size_t n, unsigned threads, const Work& work, const First& first = [] {}) {
  constexpr std::size_t kSmallest = 32768;
  fe::EngineOptions options;
  options.threads = threads;
  const std::size_t slices = std::min<std::size_t>(fe::thread_count(options, n), n / kSmallest + 1);
  std::vector<std::thread> pool;
  std::size_t started = 1;
  try {
    for (; started < slices; ++started)
      pool.emplace_back([&work, n, slices, s = started] { work(n * s / slices, n * (s + 1) / slices); });
  } catch (const std::system_error&) {
    // No thread to spare: the calling thread does the remaining slices.
  }
  std::exception_ptr failure;
  try {
    first();
    work(0, n / slices);
    for (std::size_t s = started; s < slices; ++s) work(n * s / slices, n * (s + 1) / slices);
  } catch (...) {
    failure = std::current_exception();
  }
  for (std::thread& thread : pool) thread.join();
  if (failure) std::rethrow_exception(failure);
}

inline fe::Polarization polarization_from(const std::string& name) {
  if (name == "p") return fe::Polarization::p;
  if (name == "s") return fe::Polarization::s;
  if (name == "mean") return fe::Polarization::mean;
  throw fe::InputError("polarization", "must be \"p\", \"s\" or \"mean\" (got \"" + name + "\")");
}

inline fe::TreatmentChoice treatment_from(const std::string& name) {
  if (const auto choice = fe::treatment_choice_from_name(name)) return *choice;
  throw fe::InputError("treatment", "must be " + fe::treatment_choice_names() + " (got \"" + name + "\")");
}

}  // namespace kelvara::python
