// A stack description as C API arrays, and the choice of treatment.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>

#include "kelvara/frontend/stack/arrays.h"
#include "kelvara/frontend/text/errors.h"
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

Treatment general(std::initializer_list<int> thick) {
  Treatment t;
  for (int i : thick) t.thick_layers |= std::uint64_t{1} << i;
  return t;
}

TEST(Treatment, AutomaticMarksEveryInnerLayerFromAHundredMicrometres) {
  struct Case {
    const char* line;
    TreatmentChoice choice;
    Treatment expected;
    const char* name;
  };
  const Case cases[] = {
      {"vacuum | silica 0.1 | silicon 100 | vacuum", TreatmentChoice::automatic, general({2}), "incoherent layer 2"},
      {"vacuum | silica 0.1 | silicon 99.99999999999999 | vacuum", TreatmentChoice::automatic, general({}), "coherent"},
      // Not only the thickest: the window and the wafer are both thick.
      {"vacuum | silica 100 | silicon 725 | vacuum", TreatmentChoice::automatic, general({1, 2}),
       "incoherent layers 1, 2"},
      {"vacuum | silica 100 | silicon 725 | vacuum", TreatmentChoice::coherent, general({}), "coherent"},
      {"vacuum | silica 100 | silicon 725 | vacuum", TreatmentChoice::incoherent, general({1, 2}),
       "incoherent layers 1, 2"},
      // Forced incoherent with no thick layer: the thickest inner layer.
      {"vacuum | silica 0.1 | silicon 50 | nitride 0.1 | vacuum", TreatmentChoice::incoherent, general({2}),
       "incoherent layer 2"},
      // Ends are semi-infinite, whatever thickness they were given.
      {"vacuum | nitride 0.075 | silicon 725", TreatmentChoice::automatic, general({}), "coherent"},
      {"vacuum | silicon 725 | silica 1000", TreatmentChoice::automatic, general({1}), "incoherent layer 1"},
      // A layer's own word overrides the stack's choice either way.
      {"vacuum | silica 3000 coherent | silicon 725 | vacuum", TreatmentChoice::automatic, general({2}),
       "incoherent layer 2"},
      {"vacuum | silica 30 incoherent | silicon 725 | vacuum", TreatmentChoice::coherent, general({1}),
       "incoherent layer 1"},
      {"vacuum | silica 30 incoherent | silicon 725 coherent | vacuum", TreatmentChoice::incoherent, general({1}),
       "incoherent layer 1"},
      // The DLL's computation: the first thickest layer alone.
      {"vacuum | silica 100 | silicon 725 | vacuum", TreatmentChoice::dll_substrate,
       Treatment{Solver::dll_substrate, 1u << 2}, "dll-substrate layer 2"},
      {"vacuum | silica 0.1 | silicon 50 | vacuum", TreatmentChoice::dll_substrate,
       Treatment{Solver::dll_substrate, 1u << 2}, "dll-substrate layer 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.line) + " " + treatment_choice_name(c.choice));
    const Treatment t = resolve_treatment(parse_stack_line(c.line), c.choice);
    EXPECT_EQ(t, c.expected) << treatment_name(t);
    EXPECT_EQ(treatment_name(t), c.name);
  }
}

TEST(Treatment, ReasonNamesTheLayersThatDecided) {
  const Stack window = parse_stack_line("vacuum | silica 100 | silicon 725 | vacuum");
  const Stack thin = parse_stack_line("vacuum | silica 0.1 | silicon 50 | vacuum");
  const Stack given = parse_stack_line("vacuum | silica 30 incoherent | silicon 725 coherent | vacuum");
  const auto reason = [](const Stack& stack, TreatmentChoice choice) {
    return treatment_reason(stack, choice, resolve_treatment(stack, choice));
  };
  EXPECT_EQ(reason(window, TreatmentChoice::automatic),
            "incoherent layers 1, 2 (automatic: layer 1, silica 100 µm, layer 2, silicon 725 µm are at least 100 µm "
            "thick)");
  EXPECT_EQ(reason(thin, TreatmentChoice::automatic),
            "coherent (automatic: no inner layer left open is 100 µm thick or more)");
  EXPECT_EQ(reason(thin, TreatmentChoice::incoherent),
            "incoherent layer 2 (incoherent chosen: the thickest layer, layer 2, silicon 50 µm)");
  EXPECT_EQ(reason(window, TreatmentChoice::coherent), "coherent (coherent chosen)");
  EXPECT_EQ(reason(window, TreatmentChoice::dll_substrate), "dll-substrate layer 2 (dll-substrate chosen)");
  EXPECT_EQ(reason(given, TreatmentChoice::automatic),
            "incoherent layer 1 (automatic: no inner layer left open is 100 µm thick or more; layer 1 given "
            "incoherent, layer 2 given coherent)");
}

TEST(Treatment, ChoiceNamesReadBack) {
  for (TreatmentChoice choice : {TreatmentChoice::automatic, TreatmentChoice::coherent, TreatmentChoice::incoherent,
                                 TreatmentChoice::dll_substrate})
    EXPECT_EQ(treatment_choice_from_name(treatment_choice_name(choice)), choice);
  EXPECT_FALSE(treatment_choice_from_name("dll").has_value());
  EXPECT_EQ(treatment_choice_names(), "\"auto\", \"coherent\", \"incoherent\" or \"dll-substrate\"");
}

TEST(Treatment, ImpossibleCasesAreInputErrors) {
  struct Case {
    const char* line;
    TreatmentChoice choice;
    const char* message;
  };
  const Case cases[] = {
      // The thick exit medium is the substrate the DLL's computation would pick.
      {"vacuum | silicon 725 | silica 1000", TreatmentChoice::dll_substrate,
       "cannot use the dll-substrate treatment: the DLL's thick-substrate computation takes the thickest layer as "
       "the substrate, and the thickest is layer 2 (silica, 1000 µm), the exit medium"},
      {"vacuum | silica 100 incoherent | silicon 725 | vacuum", TreatmentChoice::dll_substrate,
       "layer 1 (silica, 100 µm) is given incoherent, but the dll-substrate treatment takes only the thickest layer, "
       "layer 2 (silicon, 725 µm), incoherently"},
      {"vacuum | silicon 725 coherent | vacuum", TreatmentChoice::dll_substrate,
       "layer 1 (silicon, 725 µm) is given coherent, but the dll-substrate treatment takes it"},
      {"vacuum | silicon 725 coherent | vacuum", TreatmentChoice::incoherent,
       "cannot use the incoherent treatment: no layer between the incidence and exit media is left to treat "
       "incoherently"},
      {"vacuum | silicon", TreatmentChoice::incoherent, "cannot use the incoherent treatment"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    try {
      resolve_treatment(parse_stack_line(c.line, "stack.json"), c.choice);
      ADD_FAILURE() << "accepted";
    } catch (const InputError& e) {
      EXPECT_EQ(e.source(), "stack.json");
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  // The same stacks that the DLL's computation refuses, the general solver takes.
  EXPECT_EQ(resolve_treatment(parse_stack_line("vacuum | silicon 725 | silica 1000"), TreatmentChoice::incoherent),
            general({1}));
}

}  // namespace
}  // namespace kelvara::frontend
