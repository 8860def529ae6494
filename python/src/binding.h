// Shared by the binding files of the _kelvara module.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "kelvara/frontend/arrays.h"
#include "kelvara/frontend/carrier_status.h"
#include "kelvara/frontend/engine.h"
#include "kelvara/frontend/errors.h"

#include <string>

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
