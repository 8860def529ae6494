// Advice on inputs that are computed as given but are probably not what was
// meant, or lie outside what the built-in models describe: unit slips, an end
// medium given a thickness, temperatures outside the fitted ranges, a gain
// medium (k < 0), heavily doped silicon. Nothing here refuses anything; the
// texts are warnings (validity_warnings adds them) or part of an output's
// stack line.
//
// Units: wavelength and thickness µm, temperature K, concentrations cm^-3.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "kelvara/frontend/engine/points.h"
#include "kelvara/frontend/stack/stack.h"

namespace kelvara::frontend {

// A wavelength above this (µm) is far infrared: likely meant in nm.
inline constexpr double kLongestLikelyWavelengthUm = 100.0;
// A nitride layer thicker than this (µm) is no thin film: likely meant in nm.
inline constexpr double kThickestLikelyFilmUm = 50.0;
// A data material of one spectrum holds the constants at the temperature its
// page states, or at room temperature when it states none; used further than
// this (K) from it, a warning says so.
inline constexpr double kRoomTemperatureK = 293.15;
inline constexpr double kDataTemperatureToleranceK = 50.0;
// The library page with silicon nitride's infrared absorption, which the
// built-in nitride tables lack, and what it changes: the hemispherical
// emittance of the default example (examples/oxidised-wafer.json) at 300 K
// and 11 µm with that page and with the built-in nitride (a test recomputes
// both).
inline constexpr const char* kNitrideInfraredPage = "Si3N4/Kischkat";
inline constexpr const char* kNitrideInfraredExample = "0.224";
inline constexpr const char* kNitrideBuiltInExample = "0.142";
// Above this dopant concentration (cm^-3) the carrier solver's fixed
// ionisation energies overestimate incomplete ionisation.
inline constexpr double kIncompleteIonisationLimitCm3 = 1e18;

// Temperatures (K) over which the silicon models were fitted. The short-
// wavelength n and k formulas (below 1.2 µm for n, 0.9 µm for k) come from
// ellipsometry between room temperature and 490 °C; the infrared index formula
// (from 0.84 µm) from data between 20 K and 1600 K. Silicon melts at 1687 K.
inline constexpr double kSiliconShortFitLowestK = 273.15;
inline constexpr double kSiliconShortFitHighestK = 763.15;
inline constexpr double kSiliconShortFitLongestUm = 1.2;
inline constexpr double kSiliconLongFitLowestK = 20.0;
inline constexpr double kSiliconLongFitHighestK = 1600.0;
inline constexpr double kSiliconLongFitShortestUm = 0.84;
inline constexpr double kSiliconMeltingK = 1687.0;

// "" or the note that an end medium was given a thickness, which a
// semi-infinite medium does not use: "the last layer, silicon 725, is the exit
// medium: semi-infinite, its 725 µm are not used; end the stack with the
// medium behind it (| vacuum) to compute a 725 µm layer".
std::string end_medium_note(const Stack& stack);

// The one-line form of the stack, followed by end_medium_note in parentheses
// when there is one.
std::string stack_line(const Stack& stack);

// Advice on a run of a stack, or of one material, over these points: unit
// slips, the end-medium note, temperatures outside the fitted ranges of the
// silicon models (one line per material), k < 0 of a dispersion (once), heavy
// doping with computed free carriers (once).
std::vector<std::string> advice_warnings(const Stack& stack, const Point* points, std::size_t count);
std::vector<std::string> advice_warnings(const Layer& material, const Point* points, std::size_t count);
// The same advice for the points of a grid, made one at a time.
std::vector<std::string> advice_warnings(const Stack& stack, const Grid& grid);
std::vector<std::string> advice_warnings(const Layer& material, const Grid& grid);

// Advice on carrier-solver points: dopant concentrations above
// kIncompleteIonisationLimitCm3 (once).
std::vector<std::string> carrier_warnings(const CarrierPoint* points, std::size_t count);

}  // namespace kelvara::frontend
