// Shared by the binding files of the _kelvara module.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "kelvara/frontend/arrays.h"
#include "kelvara/frontend/carrier_status.h"
#include "kelvara/frontend/engine.h"
#include "kelvara/frontend/errors.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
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

// n plain records left uninitialised, so that the threads filling them, not
// the calling thread, touch the memory first: mapping the pages of a large
// allocation on first touch costs enough to show in the thread scaling of a
// call over a million points.
template <class T>
class Buffer {
 public:
  explicit Buffer(std::size_t n) : data_(new T[n]), size_(n) {}
  T* data() { return data_.get(); }
  const T* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }

 private:
  std::unique_ptr<T[]> data_;
  std::size_t size_;
};

// Runs work(begin, end) over slices of [0, n) on up to `threads` threads
// (0: every hardware thread): copying between numpy arrays and the engine's
// records. Short runs stay on the calling thread.
template <class Work>
void in_slices(std::size_t n, unsigned threads, const Work& work) {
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
  work(0, n / slices);
  for (std::size_t s = started; s < slices; ++s) work(n * s / slices, n * (s + 1) / slices);
  for (std::thread& thread : pool) thread.join();
}

inline fe::Polarization polarization_from(const std::string& name) {
  if (name == "p") return fe::Polarization::p;
  if (name == "s") return fe::Polarization::s;
  if (name == "mean") return fe::Polarization::mean;
  throw fe::InputError("polarization", "must be \"p\", \"s\" or \"mean\" (got \"" + name + "\")");
}

inline fe::TreatmentChoice treatment_from(const std::string& name) {
  if (name == "auto") return fe::TreatmentChoice::automatic;
  if (name == "coherent") return fe::TreatmentChoice::coherent;
  if (name == "incoherent") return fe::TreatmentChoice::incoherent;
  throw fe::InputError("treatment", "must be \"auto\", \"coherent\" or \"incoherent\" (got \"" + name + "\")");
}

}  // namespace kelvara::python
