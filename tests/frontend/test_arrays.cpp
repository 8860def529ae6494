// A stack description as C API arrays, and the choice of treatment.
#include <gtest/gtest.h>

#include <string>

#include "kelvara/frontend/arrays.h"
#include "kelvara/frontend/errors.h"
#include "kelvara/kelvara.h"

namespace kelvara::frontend {
namespace {

TEST(Arrays, RowsBelongToTheLayerAfterTheIncidenceMedium) {
  const Stack stack = parse_stack_line(
      "silica | dispersion 0.2 n=0.01,-0.02,2 k=0.003 | doped-silicon 725 donors=1e19 acceptors=1e15 "
      "donor_energy=0.05 acceptor_energy=0.04 | doped-silicon 3 acceptors=1e18 electrons=7 holes=9e17 | vacuum");
  const LayerArrays a = to_arrays(stack, 450.0);
  EXPECT_EQ(a.layer_count, 5);
  EXPECT_TRUE(a.doped);
  EXPECT_EQ(a.temperature_k, 450.0);
  const std::int32_t codes[] = {2, 5, 6, 6, 0};
  const double thickness[] = {0.0, 0.2, 725.0, 3.0, 0.0};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(a.material[i], codes[i]) << i;
    EXPECT_EQ(a.thickness[i], thickness[i]) << i;
  }
  // Layer 1 -> row 0.
  EXPECT_EQ(a.n_coefficients[0], 0.01);
  EXPECT_EQ(a.n_coefficients[1], -0.02);
  EXPECT_EQ(a.n_coefficients[2], 2.0);
  EXPECT_EQ(a.k_coefficients[2], 0.003);
  // Layer 2 -> row 1, free carriers solved at 450 K with its own energies.
  double expected[2];
  kelvara_carrier_concentration(1e19, 1e15, 0.05, 0.04, 450.0, expected);
  EXPECT_EQ(a.donor_concentration[1], 1e19);
  EXPECT_EQ(a.acceptor_concentration[1], 1e15);
  EXPECT_EQ(a.free_electron_concentration[1], expected[0]);
  EXPECT_EQ(a.free_hole_concentration[1], expected[1]);
  // Layer 3 -> row 2, free carriers as given (cm^-3, the library scales them).
  EXPECT_EQ(a.acceptor_concentration[2], 1e18);
  EXPECT_EQ(a.free_electron_concentration[2], 7.0);
  EXPECT_EQ(a.free_hole_concentration[2], 9e17);
}

TEST(Substrate, IsTheFirstThickestLayerAsTheLibrarySearches) {
  EXPECT_EQ(substrate_index(parse_stack_line("vacuum | silica 5 | silicon 5 | vacuum")), 1);
  EXPECT_EQ(substrate_index(parse_stack_line("vacuum | silica 5 | silicon 6 | vacuum")), 2);
  EXPECT_EQ(substrate_index(parse_stack_line("vacuum 10 | silica 5 | vacuum")), 0);
}

std::string films(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += " | silica 0.1";
  return text;
}

TEST(Incoherent, NeedsAnInnerSubstrateAndAtMost24LayersOnEachSide) {
  struct Case {
    std::string stack;
    const char* problem;  // empty: computable
  } cases[] = {
      {"vacuum | silicon 725 | vacuum", ""},
      {"vacuum | silicon", "at least 3 layers"},
      {"vacuum | silica 0.1 | silicon 725", "the exit medium"},
      {"silicon 800 | silica 0.1 | silicon 725 | vacuum", "the incidence medium"},
      // 24 layers in front of the substrate (incidence medium and 23 films) fit, 25 do not.
      {"vacuum" + films(23) + " | silicon 725 | vacuum", ""},
      {"vacuum" + films(24) + " | silicon 725 | vacuum", "25 layers lie in front"},
      {"vacuum | silicon 725" + films(23) + " | vacuum", ""},
      {"vacuum | silicon 725" + films(24) + " | vacuum", "25 layers lie behind"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stack);
    const std::string problem = incoherent_problem(parse_stack_line(c.stack));
    if (std::string(c.problem).empty()) {
      EXPECT_EQ(problem, "");
    } else {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
  }
}

TEST(Treatment, AutomaticTurnsIncoherentAtAHundredMicrometres) {
  const Stack wafer = parse_stack_line("vacuum | silica 0.1 | silicon 100 | vacuum");
  EXPECT_EQ(resolve_treatment(wafer, TreatmentChoice::automatic), Treatment::incoherent);
  const Stack thinner = parse_stack_line("vacuum | silica 0.1 | silicon 99.99999999999999 | vacuum");
  EXPECT_EQ(resolve_treatment(thinner, TreatmentChoice::automatic), Treatment::coherent);
  EXPECT_EQ(resolve_treatment(wafer, TreatmentChoice::coherent), Treatment::coherent);
  EXPECT_EQ(resolve_treatment(thinner, TreatmentChoice::incoherent), Treatment::incoherent);
  // Ends do not count as thick layers, whatever thickness they were given.
  const Stack half_space = parse_stack_line("vacuum | nitride 0.075 | silicon 725");
  EXPECT_EQ(resolve_treatment(half_space, TreatmentChoice::automatic), Treatment::coherent);
  // The reason names the layer that decided.
  EXPECT_EQ(treatment_reason(wafer, TreatmentChoice::automatic, Treatment::incoherent),
            "incoherent (automatic: layer 2, silicon 100 µm, is at least 100 µm thick)");
  EXPECT_EQ(treatment_reason(thinner, TreatmentChoice::automatic, Treatment::coherent),
            "coherent (automatic: no inner layer is 100 µm thick or more)");
  EXPECT_EQ(treatment_reason(wafer, TreatmentChoice::coherent, Treatment::coherent), "coherent (chosen)");
}

TEST(Treatment, ImpossibleIncoherentIsAnInputErrorForcedOrAutomatic) {
  // The thick exit medium is the substrate the library would pick.
  const Stack stack = parse_stack_line("vacuum | silicon 725 | silica 1000", "end.json");
  EXPECT_EQ(resolve_treatment(stack, TreatmentChoice::coherent), Treatment::coherent);
  for (TreatmentChoice choice : {TreatmentChoice::incoherent, TreatmentChoice::automatic}) {
    try {
      resolve_treatment(stack, choice);
      ADD_FAILURE() << "accepted";
    } catch (const InputError& e) {
      EXPECT_EQ(e.source(), "end.json");
      EXPECT_NE(std::string(e.what()).find("layer 2 (silica, 1000 µm), the exit medium"), std::string::npos)
          << e.what();
    }
  }
}

}  // namespace
}  // namespace kelvara::frontend
