// The evaluation engine: every value equals the C API call on the same indices
// or arrays bit for bit, whatever the number of threads or the batches the
// points are handed over in; results stay in input order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <random>
#include <string>
#include <thread>

#ifdef __linux__
#include <unistd.h>
#endif

#include "kelvara/frontend/engine/engine.h"
#include "kelvara/frontend/text/errors.h"
#include "kelvara/kelvara.h"

namespace kelvara::frontend {
namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Random points over the ranges engineers use; a few temperatures repeat, so
// that the per-temperature carrier solutions are shared between points.
std::vector<Point> random_points(std::size_t count, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> wavelength(0.4, 25.0), angle(0.0, 89.0);
  const double temperatures[] = {250.0, 300.0, 573.15, 1000.0, 1250.5};
  std::vector<Point> points(count);
  for (auto& p : points) p = Point{wavelength(rng), angle(rng), temperatures[rng() % 5]};
  return points;
}

// to_arrays of a stack at a temperature, kept: the carrier solver is slow.
const LayerArrays& arrays_at(const Stack& stack, double temperature) {
  static std::map<std::pair<std::string, double>, LayerArrays> cache;
  const auto key = std::make_pair(to_json(stack), temperature);
  auto found = cache.find(key);
  if (found == cache.end()) found = cache.emplace(key, to_arrays(stack, temperature)).first;
  return found->second;
}

const char* const kStacks[] = {
    "vacuum | nitride 0.1 | silica 0.1 | silicon 725 | silica 0.1 | vacuum",
    "vacuum | dispersion 0.2 n=0.01,-0.02,2 k=0.003 | doped-silicon 500 donors=1e19 | silica 0.3 | vacuum",
    "silica | doped-silicon 2 acceptors=1e18 electrons=1e5 holes=9e17 | silicon 300 | doped-silicon 0.5 donors=1e20",
};

// Sweeps over angles: each (wavelength, temperature) of `points` at five
// angles in a row, as a sweep evaluates them (the materials once per sweep).
std::vector<Point> angle_sweeps(const std::vector<Point>& points) {
  std::vector<Point> sweeps;
  for (const Point& p : points)
    for (double angle : {0.0, 10.0, 45.0, 60.5, 85.0}) sweeps.push_back(Point{p.wavelength_um, angle, p.temperature_k});
  return sweeps;
}

// Sweeps over temperatures: each wavelength of `points` at five temperatures
// in a row, as a (wavelength x temperature) grid lists them (the engine then
// evaluates the temperature-independent materials once per wavelength).
std::vector<Point> temperature_sweeps(const std::vector<Point>& points) {
  std::vector<Point> sweeps;
  for (const Point& p : points)
    for (double t : {250.0, 300.0, 573.15, 1000.0, 1250.5}) sweeps.push_back(Point{p.wavelength_um, p.angle_deg, t});
  return sweeps;
}

// The general solver's treatment with `thick` layers incoherent.
Treatment general(std::initializer_list<int> thick) {
  Treatment t;
  for (int i : thick) t.thick_layers |= std::uint64_t{1} << i;
  return t;
}
const Treatment kDllSubstrate{Solver::dll_substrate, 0};

// n and k of every layer of a stack at every point ([point][layer]), from the
// material models (evaluate_nk equals them bit for bit, see below).
struct PointIndices {
  std::vector<double> n, k;
};
PointIndices indices_at(const Stack& stack, const std::vector<Point>& points) {
  const std::size_t layers = stack.layers.size();
  PointIndices out{std::vector<double>(points.size() * layers), std::vector<double>(points.size() * layers)};
  for (std::size_t j = 0; j < layers; ++j) {
    const auto nk = evaluate_nk(stack.layers[j], points);
    for (std::size_t i = 0; i < points.size(); ++i) {
      out.n[i * layers + j] = nk[i].n;
      out.k[i * layers + j] = nk[i].k;
    }
  }
  return out;
}

std::vector<std::int32_t> coherence_of(const Stack& stack, const Treatment& treatment) {
  std::vector<std::int32_t> codes(stack.layers.size());
  for (std::size_t i = 0; i < codes.size(); ++i)
    codes[i] = treatment.thick(i) ? KELVARA_LAYER_INCOHERENT : KELVARA_LAYER_COHERENT;
  return codes;
}

std::vector<double> thicknesses(const Stack& stack) {
  std::vector<double> t;
  for (const Layer& layer : stack.layers) t.push_back(layer.thickness_um);
  return t;
}

// What kelvara_general_rta gives for point i alone.
Rta general_rta_alone(const Stack& stack, const Treatment& treatment, Polarization polarization,
                      const PointIndices& indices, const Point& p, std::size_t i) {
  const auto layers = static_cast<std::int32_t>(stack.layers.size());
  const auto codes = coherence_of(stack, treatment);
  const auto t = thicknesses(stack);
  Rta r{};
  kelvara_general_rta(layers, codes.data(), t.data(), 1, &indices.n[i * stack.layers.size()],
                      &indices.k[i * stack.layers.size()], &p.wavelength_um, &p.angle_deg,
                      static_cast<std::int32_t>(polarization), &r.R, &r.T, &r.A);
  return r;
}

TEST(Engine, RtaEqualsTheCApiCallBitForBit) {
  std::vector<Point> points = random_points(300, 7);
  const std::vector<Point> sweeps = angle_sweeps(random_points(60, 8));
  points.insert(points.end(), sweeps.begin(), sweeps.end());
  const std::vector<Point> grid = temperature_sweeps(random_points(60, 9));
  points.insert(points.end(), grid.begin(), grid.end());
  const std::vector<Treatment> treatments[] = {
      {Treatment::coherent(), general({3}), general({1, 3}), kDllSubstrate},
      {Treatment::coherent(), general({2}), kDllSubstrate},
      {Treatment::coherent(), general({1, 2})},
  };
  for (std::size_t s = 0; s < 3; ++s) {
    const char* line = kStacks[s];
    const Stack stack = parse_stack_line(line);
    const PointIndices indices = indices_at(stack, points);
    for (const Treatment& treatment : treatments[s]) {
      for (Polarization polarization : {Polarization::p, Polarization::s, Polarization::mean}) {
        SCOPED_TRACE(std::string(line) + " " + treatment_name(treatment) + " " + polarization_name(polarization));
        const auto results = evaluate_rta(stack, treatment, polarization, points, EngineOptions{4, {}});
        for (std::size_t i = 0; i < points.size(); ++i) {
          const Point& p = points[i];
          Rta expected{};
          if (treatment.solver == Solver::general) {
            // Batches of points in the engine, one point per call here.
            expected = general_rta_alone(stack, treatment, polarization, indices, p, i);
          } else {
            const LayerArrays& a = arrays_at(stack, p.temperature_k);
            kelvara_multi_incoh_user_doped(
                a.layer_count, p.wavelength_um, p.temperature_k, p.angle_deg, a.material.data(), a.thickness.data(),
                static_cast<std::int32_t>(polarization), a.n_coefficients.data(), a.k_coefficients.data(),
                a.donor_concentration.data(), a.acceptor_concentration.data(), a.free_electron_concentration.data(),
                a.free_hole_concentration.data(), &expected.R);
          }
          ASSERT_TRUE(same_bits(results[i].R, expected.R) && same_bits(results[i].T, expected.T) &&
                      same_bits(results[i].A, expected.A))
              << "point " << i;
        }
      }
    }
  }
}

TEST(Engine, MaterialIndicesBelongToTheStackOfTheirRun) {
  // Runs one after another on the calling thread, which keeps the indices it
  // has met from run to run while the arrays stay equal: stacks that differ
  // in one coefficient or one material, over the same points, each get their own.
  const auto points = angle_sweeps(random_points(20, 5));
  for (const char* line : {"vacuum | dispersion 0.2 n=0.01,-0.02,2 k=0.003 | silicon 725 | vacuum",
                           "vacuum | dispersion 0.2 n=0.01,-0.02,2.5 k=0.003 | silicon 725 | vacuum",
                           "vacuum | nitride 0.2 | silicon 725 | vacuum",
                           "vacuum | dispersion 0.2 n=0.01,-0.02,2 k=0.003 | silicon 725 | vacuum"}) {
    SCOPED_TRACE(line);
    const Stack stack = parse_stack_line(line);
    const LayerArrays a = to_arrays(stack, 300.0);
    const PointIndices indices = indices_at(stack, points);
    for (int repeat = 0; repeat < 2; ++repeat) {
      const auto dll = evaluate_rta(stack, kDllSubstrate, Polarization::mean, points, EngineOptions{1, {}});
      const auto solver = evaluate_rta(stack, general({2}), Polarization::mean, points, EngineOptions{1, {}});
      for (std::size_t i = 0; i < points.size(); ++i) {
        const Point& p = points[i];
        double expected[3];
        kelvara_multi_incoh_user(a.layer_count, p.wavelength_um, p.temperature_k, p.angle_deg, a.material.data(),
                                 a.thickness.data(), KELVARA_MEAN, a.n_coefficients.data(), a.k_coefficients.data(),
                                 expected);
        ASSERT_TRUE(same_bits(dll[i].R, expected[0]) && same_bits(dll[i].T, expected[1]) &&
                    same_bits(dll[i].A, expected[2]))
            << "point " << i;
        const Rta alone = general_rta_alone(stack, general({2}), Polarization::mean, indices, p, i);
        ASSERT_TRUE(same_bits(solver[i].R, alone.R) && same_bits(solver[i].T, alone.T)) << "point " << i;
      }
    }
  }
}

TEST(Engine, UndopedStacksUseTheUndopedEntryPoints) {
  const Stack stack = parse_stack_line(kStacks[0]);
  const auto points = random_points(50, 11);
  const auto results = evaluate_rta(stack, kDllSubstrate, Polarization::mean, points);
  const LayerArrays a = to_arrays(stack, 300.0);
  EXPECT_FALSE(a.doped);
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Point& p = points[i];
    double expected[3];
    kelvara_multi_incoh_user(a.layer_count, p.wavelength_um, p.temperature_k, p.angle_deg, a.material.data(),
                             a.thickness.data(), 0, a.n_coefficients.data(), a.k_coefficients.data(), expected);
    ASSERT_TRUE(same_bits(results[i].R, expected[0]) && same_bits(results[i].T, expected[1])) << i;
  }
}

TEST(Engine, HemisphericalEqualsTheCApiCallBitForBit) {
  auto points = random_points(24, 3);
  const auto grid = temperature_sweeps(random_points(6, 4));
  points.insert(points.end(), grid.begin(), grid.end());
  const Stack stack = parse_stack_line(kStacks[1]);
  const PointIndices indices = indices_at(stack, points);
  const auto layers = static_cast<std::int32_t>(stack.layers.size());
  const auto t = thicknesses(stack);
  // The general solver at its default angular tolerance and tightened: the
  // engine hands the treatment's tolerance to the C API call.
  for (const Treatment& treatment :
       {Treatment::coherent(), general({2}), with_angle_tolerance(general({2}), 1e-12), kDllSubstrate}) {
    SCOPED_TRACE(treatment_name(treatment) + " " + std::to_string(treatment.angle_tolerance));
    const auto results = evaluate_hemispherical(stack, treatment, Polarization::s, points);
    for (std::size_t i = 0; i < points.size(); ++i) {
      const Point& p = points[i];
      double absorptance = 0.0, one_minus_r = 0.0;
      if (treatment.solver == Solver::general) {
        const auto codes = coherence_of(stack, treatment);
        kelvara_general_hemi(layers, codes.data(), t.data(), 1, &indices.n[i * t.size()], &indices.k[i * t.size()],
                             &p.wavelength_um, KELVARA_S, treatment.angle_tolerance, &absorptance, &one_minus_r);
      } else {
        const LayerArrays& a = arrays_at(stack, p.temperature_k);
        absorptance = kelvara_hemi_incoh(a.layer_count, p.wavelength_um, p.temperature_k, a.material.data(),
                                         a.thickness.data(), 2, a.n_coefficients.data(), a.k_coefficients.data(),
                                         a.donor_concentration.data(), a.acceptor_concentration.data(),
                                         a.free_electron_concentration.data(), a.free_hole_concentration.data());
        one_minus_r = kelvara_hemi_incoh_opaque(a.layer_count, p.wavelength_um, p.temperature_k, a.material.data(),
                                                a.thickness.data(), 2, a.n_coefficients.data(), a.k_coefficients.data(),
                                                a.donor_concentration.data(), a.acceptor_concentration.data(),
                                                a.free_electron_concentration.data(), a.free_hole_concentration.data());
      }
      ASSERT_TRUE(same_bits(results[i].absorptance, absorptance)) << i;
      ASSERT_TRUE(same_bits(results[i].one_minus_r, one_minus_r)) << i;
    }
  }
}

TEST(Engine, OpticalConstantsEqualTheModelsBitForBit) {
  const auto points = random_points(200, 5);
  const Layer silicon = parse_material("silicon");
  const Layer silica = parse_material("silica");
  const Layer nitride = parse_material("nitride");
  const Layer dispersion = parse_material("dispersion n=0.01,-0.02,2 k=0.003");
  const Layer doped = parse_material("doped-silicon donors=1e19 acceptors=1e16");
  const auto si = evaluate_nk(silicon, points);
  const auto sio2 = evaluate_nk(silica, points);
  const auto sin = evaluate_nk(nitride, points);
  const auto disp = evaluate_nk(dispersion, points);
  const auto dsi = evaluate_nk(doped, points);
  for (std::size_t i = 0; i < points.size(); ++i) {
    const double w = points[i].wavelength_um;
    const double t = points[i].temperature_k;
    ASSERT_TRUE(same_bits(si[i].n, kelvara_silicon_n(t, w)) && same_bits(si[i].k, kelvara_silicon_k(t, w))) << i;
    ASSERT_TRUE(same_bits(sio2[i].n, kelvara_silica_n(w)) && same_bits(sio2[i].k, kelvara_silica_k(w))) << i;
    ASSERT_TRUE(same_bits(sin[i].n, kelvara_nitride_n(w)) && same_bits(sin[i].k, kelvara_nitride_k(w))) << i;
    ASSERT_TRUE(same_bits(disp[i].n, (w * 0.01 + -0.02) * w + 2.0) && same_bits(disp[i].k, 0.003)) << i;
    double carriers[2], nk[2];
    kelvara_carrier_concentration(1e19, 1e16, 0.045, 0.045, t, carriers);
    kelvara_doped_silicon_index(w, t, 1e19, 1e16, carriers[0] * 1000000.0, carriers[1] * 1000000.0, nk);
    ASSERT_TRUE(same_bits(dsi[i].n, nk[0]) && same_bits(dsi[i].k, nk[1])) << i;
  }
  // A one-layer coherent stack of the material reflects exactly what its
  // index says: the same constants reach the stack computation.
  const Stack film = parse_stack_line("vacuum | doped-silicon donors=1e19 acceptors=1e16");
  const Point normal{10.0, 0.0, 300.0};
  const auto rta = evaluate_rta(film, Treatment::coherent(), Polarization::mean, {normal});
  const auto index = evaluate_nk(doped, {normal});
  const double n = index[0].n, k = index[0].k;
  const double fresnel = ((n - 1) * (n - 1) + k * k) / ((n + 1) * (n + 1) + k * k);
  EXPECT_NEAR(rta[0].R, fresnel, 1e-12);
}

TEST(Engine, CarriersEqualTheSolverBitForBit) {
  const std::vector<CarrierPoint> points = {{0.0, 0.0, 0.045, 0.045, 300.0},
                                            {1e16, 0.0, 0.045, 0.045, 300.0},
                                            {1e20, 0.0, 0.045, 0.045, 300.0},
                                            {0.0, 1e16, 0.045, 0.045, 200.0},
                                            {1e17, 1e16, 0.05, 0.04, 900.0}};
  const auto results = evaluate_carriers(points, EngineOptions{3, {}});
  for (std::size_t i = 0; i < points.size(); ++i) {
    const CarrierPoint& p = points[i];
    double expected[2];
    kelvara_carrier_concentration(p.donors_cm3, p.acceptors_cm3, p.donor_energy_ev, p.acceptor_energy_ev,
                                  p.temperature_k, expected);
    EXPECT_TRUE(same_bits(results[i].electrons_cm3, expected[0]) && same_bits(results[i].holes_cm3, expected[1])) << i;
  }
}

// evaluate(points, count, out, options) for the whole list on one thread,
// then on several threads and in runs of other lengths (batches then start
// and end elsewhere): every result keeps its bits.
template <class Result, class Evaluate>
void expect_same_bits_for_any_split(const std::vector<Point>& points, Evaluate evaluate) {
  std::vector<Result> serial(points.size());
  evaluate(points.data(), points.size(), serial.data(), EngineOptions{1, {}});
  for (unsigned threads : {2u, 7u, 0u}) {
    std::vector<Result> parallel(points.size());
    evaluate(points.data(), points.size(), parallel.data(), EngineOptions{threads, {}});
    ASSERT_EQ(std::memcmp(serial.data(), parallel.data(), serial.size() * sizeof(Result)), 0) << threads;
  }
  for (std::size_t split : {std::size_t{1}, std::size_t{3}, std::size_t{15}, std::size_t{16}, std::size_t{17},
                            std::size_t{255}, std::size_t{256}, std::size_t{257}, std::size_t{1000}}) {
    std::vector<Result> pieces(points.size());
    for (std::size_t begin = 0; begin < points.size(); begin += split) {
      const std::size_t count = std::min(split, points.size() - begin);
      evaluate(points.data() + begin, count, pieces.data() + begin, EngineOptions{3, {}});
    }
    ASSERT_EQ(std::memcmp(serial.data(), pieces.data(), serial.size() * sizeof(Result)), 0) << "split " << split;
  }
}

TEST(Engine, ThreadCountAndBatchSplitDoNotChangeAnyBit) {
  const Stack stack = parse_stack_line(kStacks[1]);
  const auto points = random_points(1237, 13);  // not a multiple of any chunk size
  for (const Treatment& treatment : {general({2}), kDllSubstrate}) {
    SCOPED_TRACE(treatment_name(treatment));
    expect_same_bits_for_any_split<Rta>(points, [&](const Point* p, std::size_t n, Rta* out, const EngineOptions& o) {
      evaluate_rta(stack, treatment, Polarization::mean, p, n, out, o);
    });
  }
}

TEST(Engine, HemisphericalValuesKeepTheirBitsForAnyThreadCountAndBatchSplit) {
  // Hemispherical values are dearer than R, T, A: fewer points, yet more than
  // one batch of the general solver, in sweeps over temperature at each
  // wavelength, and with the three stacks (doped layers, a dispersion, thick
  // layers on both paths).
  const auto points = random_points(300, 17);
  for (const char* line : kStacks) {
    const Stack stack = parse_stack_line(line);
    for (const Treatment& treatment :
         {general({}), resolve_treatment(stack, TreatmentChoice::incoherent),
          with_angle_tolerance(resolve_treatment(stack, TreatmentChoice::automatic), 1e-11)}) {
      SCOPED_TRACE(std::string(line) + ": " + treatment_name(treatment));
      expect_same_bits_for_any_split<Hemispherical>(
          points, [&](const Point* p, std::size_t n, Hemispherical* out, const EngineOptions& o) {
            evaluate_hemispherical(stack, treatment, Polarization::mean, p, n, out, o);
          });
    }
  }
  const Stack wafer = parse_stack_line(kStacks[0]);
  expect_same_bits_for_any_split<Hemispherical>(
      random_points(150, 19), [&](const Point* p, std::size_t n, Hemispherical* out, const EngineOptions& o) {
        evaluate_hemispherical(wafer, kDllSubstrate, Polarization::p, p, n, out, o);
      });
}

TEST(Engine, TighterAngleToleranceMovesHemisphericalValuesByLessThanTheDefault) {
  // Thick absorbing slabs, a critical angle (silica on a silicon exit
  // medium) and a coherent film stack: the default's values lie within its
  // tolerance of the tightened ones, and tightening changes some of them.
  const char* const stacks[] = {"vacuum | silica 3000 | vacuum", "vacuum | silica 0.1 | silicon 725 | vacuum",
                                "silica | nitride 0.2 | silicon", kStacks[1]};
  const auto points = random_points(60, 23);
  for (const char* line : stacks) {
    SCOPED_TRACE(line);
    const Stack stack = parse_stack_line(line);
    const Treatment loose = resolve_treatment(stack, TreatmentChoice::automatic);
    ASSERT_EQ(loose.angle_tolerance, kDefaultAngleTolerance);
    const auto coarse = evaluate_hemispherical(stack, loose, Polarization::mean, points);
    const auto fine = evaluate_hemispherical(stack, with_angle_tolerance(loose, 1e-12), Polarization::mean, points);
    const auto finest =
        evaluate_hemispherical(stack, with_angle_tolerance(loose, kMinAngleTolerance), Polarization::mean, points);
    double largest = 0.0;
    for (std::size_t i = 0; i < points.size(); ++i) {
      EXPECT_LT(std::fabs(coarse[i].absorptance - fine[i].absorptance), kDefaultAngleTolerance) << i;
      EXPECT_LT(std::fabs(coarse[i].one_minus_r - fine[i].one_minus_r), kDefaultAngleTolerance) << i;
      EXPECT_LT(std::fabs(fine[i].absorptance - finest[i].absorptance), 1e-12) << i;
      largest = std::max(largest, std::fabs(coarse[i].absorptance - fine[i].absorptance));
    }
    EXPECT_GT(largest, 0.0) << "the tolerance reaches the quadrature";
  }
}

TEST(Engine, RefusesAngleTolerancesOutsideTheirBounds) {
  struct Case {
    double tolerance;
    const char* message;  // empty: accepted
  };
  const Case cases[] = {
      {1e-8, ""},
      {1e-13, ""},
      {3e-11, ""},
      {9.9e-14, "must be at least 1e-13, the floor the angular quadrature can reach (got 9.9e-14)"},
      {0.0, "must be at least 1e-13"},
      {-1e-9, "must be at least 1e-13"},
      {1.1e-8, "must be at most the default 1e-08"},
      {HUGE_VAL, "must be at most the default 1e-08"},
      {NAN, "must be a number"},
  };
  const Stack stack = parse_stack_line("vacuum | silica 3000 | vacuum");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tolerance);
    const std::string problem = angle_tolerance_problem(c.tolerance);
    if (c.message[0] == '\0') {
      EXPECT_EQ(problem, "");
      EXPECT_EQ(with_angle_tolerance(Treatment{}, c.tolerance).angle_tolerance, c.tolerance);
      continue;
    }
    EXPECT_NE(problem.find(c.message), std::string::npos) << problem;
    EXPECT_THROW(with_angle_tolerance(Treatment{}, c.tolerance), InputError);
    // A treatment built by hand is checked by the engine before any point.
    Treatment bad;
    bad.angle_tolerance = c.tolerance;
    try {
      evaluate_hemispherical(stack, bad, Polarization::mean, {Point{9.0, 0.0, 300.0}});
      ADD_FAILURE() << "accepted";
    } catch (const InputError& e) {
      EXPECT_NE(std::string(e.what()).find("angle_tolerance"), std::string::npos) << e.what();
    }
  }
}

TEST(Engine, ConcurrentCallsShareTheThreadsAndKeepTheirBits) {
  // Calls from several threads at once, of every size (some done alone on
  // their calling thread, some shared with the engine's threads), each with
  // its own stack: every result equals that call's serial result.
  struct Call {
    Stack stack;
    std::vector<Point> points;
    unsigned threads;
    Treatment treatment;
    std::vector<Rta> serial, result;
  };
  std::vector<Call> calls;
  const std::size_t sizes[] = {1, 7, 300, 2000, 5003, 40};
  for (std::size_t c = 0; c < 12; ++c) {
    Call call{parse_stack_line(kStacks[c % 2]),
              random_points(sizes[c % 6], static_cast<unsigned>(100 + c)),
              c % 3 == 0 ? 0u : static_cast<unsigned>(c % 5 + 2),
              // Both computations: the DLL's and the general solver's (the wafer, layer 3 or 2, thick).
              c % 4 < 2 ? kDllSubstrate : general({c % 2 == 0 ? 3 : 2}),
              {},
              {}};
    call.serial = evaluate_rta(call.stack, call.treatment, Polarization::mean, call.points, EngineOptions{1, {}});
    calls.push_back(std::move(call));
  }
  for (int round = 0; round < 3; ++round) {
    std::vector<std::thread> threads;
    for (Call& call : calls)
      threads.emplace_back([&call] {
        call.result =
            evaluate_rta(call.stack, call.treatment, Polarization::mean, call.points, EngineOptions{call.threads, {}});
      });
    for (std::thread& t : threads) t.join();
    for (std::size_t c = 0; c < calls.size(); ++c)
      ASSERT_EQ(std::memcmp(calls[c].serial.data(), calls[c].result.data(), calls[c].serial.size() * sizeof(Rta)), 0)
          << "call " << c << ", round " << round;
  }
}

#ifdef __linux__
// The engine's threads leave the signals that stop a program to the
// program's threads: a handler set up while those are blocked on the calling
// thread (the command line's removal of its partial output) never runs on an
// engine thread before it is in place.
TEST(Engine, ItsThreadsBlockTheSignalsThatStopAProgram) {
  const Stack stack = parse_stack_line(kStacks[0]);
  evaluate_rta(stack, kDllSubstrate, Polarization::mean, random_points(20000, 7), EngineOptions{4, {}});
  const std::string self = std::to_string(::gettid());
  std::size_t others = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (task.path().filename() == self) continue;
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("SigBlk:", 0) == 0) {
        const unsigned long long blocked = std::stoull(line.substr(7), nullptr, 16);
        for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
          EXPECT_TRUE(blocked >> (signal - 1) & 1) << "thread " << task.path().filename() << ", signal " << signal;
        ++others;
      }
  }
  EXPECT_GE(others, 1u) << "no engine thread to look at";
}
#endif

TEST(Engine, ReportsProgressOnTheCallingThreadAndCanBeCancelled) {
  const Stack stack = parse_stack_line(kStacks[1]);
  const auto points = random_points(40, 17);
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    const auto caller = std::this_thread::get_id();
    std::size_t last_done = 0, last_total = 0;
    bool other_thread = false, backwards = false;
    EngineOptions options{threads, [&](std::size_t done, std::size_t total) {
                            other_thread |= std::this_thread::get_id() != caller;
                            backwards |= done < last_done;
                            last_done = done;
                            last_total = total;
                            return true;
                          }};
    evaluate_hemispherical(stack, general({2}), Polarization::mean, points, options);
    EXPECT_FALSE(other_thread);
    EXPECT_FALSE(backwards);
    // Five distinct temperatures, one doped layer with computed carriers: five
    // carrier solutions, then the points.
    EXPECT_EQ(last_total, 5u + points.size());
    EXPECT_EQ(last_done, last_total);

    std::size_t calls = 0;
    options.progress = [&](std::size_t, std::size_t) { return ++calls < 1; };
    EXPECT_THROW(evaluate_hemispherical(stack, general({2}), Polarization::mean, points, options), Cancelled);
  }
}

TEST(Engine, RejectsPointsItCannotCompute) {
  const Stack stack = parse_stack_line(kStacks[0]);
  struct Case {
    Point point;
    const char* field;
  } cases[] = {{{0.0, 0.0, 300.0}, "wavelength"}, {{-1.0, 0.0, 300.0}, "wavelength"}, {{NAN, 0.0, 300.0}, "wavelength"},
               {{1.0, 0.0, 0.0}, "temperature"},  {{1.0, 90.0, 300.0}, "angle"},      {{1.0, -0.5, 300.0}, "angle"}};
  for (const Case& c : cases) {
    const std::vector<Point> points{{1.0, 0.0, 300.0}, c.point};
    try {
      evaluate_rta(stack, Treatment::coherent(), Polarization::mean, points);
      ADD_FAILURE() << c.field;
    } catch (const InputError& e) {
      EXPECT_EQ(e.source(), "point 1");
      EXPECT_EQ(e.field(), c.field);
    }
  }
  // The first bad point is named wherever it lies in a long list (points are
  // checked in blocks, then the failing block point by point).
  for (std::size_t bad : {std::size_t{4095}, std::size_t{4096}, std::size_t{9000}}) {
    std::vector<Point> many(10000, Point{1.0, 10.0, 300.0});
    many[bad].angle_deg = 90.0;
    many[9999].wavelength_um = -1.0;
    try {
      evaluate_rta(stack, Treatment::coherent(), Polarization::mean, many);
      ADD_FAILURE() << bad;
    } catch (const InputError& e) {
      EXPECT_EQ(e.source(), "point " + std::to_string(bad));
      EXPECT_EQ(e.field(), "angle");
    }
  }
  // The angle is no input of the hemispherical values.
  EXPECT_NO_THROW(evaluate_hemispherical(stack, Treatment::coherent(), Polarization::mean, {{1.0, 90.0, 300.0}}));
  // An impossible treatment is refused, not computed into NaN: the DLL's
  // computation with its substrate at an end, an end medium taken as incoherent.
  const Stack end = parse_stack_line("vacuum | silica 0.1 | silicon 725");
  EXPECT_THROW(evaluate_rta(end, kDllSubstrate, Polarization::mean, {{1.0, 0.0, 300.0}}), InputError);
  EXPECT_THROW(evaluate_rta(end, general({2}), Polarization::mean, {{1.0, 0.0, 300.0}}), InputError);
  EXPECT_THROW(evaluate_carriers({{-1.0, 0.0, 0.045, 0.045, 300.0}}), InputError);
}

TEST(Validity, WarnsOncePerMaterialOutsideItsRange) {
  const Stack stack = parse_stack_line(
      "vacuum | nitride 0.1 | silicon 1 | silica 0.1 | silicon 725 | doped-silicon 1 donors=1e18 | vacuum");
  const std::vector<Point> inside{{0.5, 0, 300}, {1.2, 0, 300}};
  EXPECT_TRUE(validity_warnings(stack, inside.data(), inside.size()).empty());
  const std::vector<Point> wide{{0.35, 0, 300}, {30.0, 0, 300}};
  const auto warnings = validity_warnings(stack, wide.data(), wide.size());
  ASSERT_EQ(warnings.size(), 4u);  // nitride, silicon (twice in the stack), silica, doped silicon
  EXPECT_EQ(warnings[0].rfind("nitride: ", 0), 0u);
  EXPECT_EQ(warnings[1].rfind("silicon: below 0.4 µm (down to 0.35 µm)", 0), 0u) << warnings[1];
  EXPECT_NE(warnings[1].find("above 25 µm"), std::string::npos);
  EXPECT_EQ(warnings[2].rfind("silica: ", 0), 0u);
  EXPECT_EQ(warnings[3].rfind("doped-silicon: ", 0), 0u);
  // Nitride's n table ends at 1.24 µm.
  const std::vector<Point> infrared{{1.3, 0, 300}};
  EXPECT_EQ(validity_warnings(parse_material("nitride"), infrared.data(), 1).size(), 1u);
  EXPECT_TRUE(validity_warnings(parse_material("silica"), infrared.data(), 1).empty());
}

}  // namespace
}  // namespace kelvara::frontend
