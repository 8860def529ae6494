// Stack descriptions: the JSON and one-line forms, their round trips, and the
// place every bad input is reported at.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "kelvara/frontend/stack/stack.h"
#include "kelvara/frontend/text/errors.h"

namespace kelvara::frontend {
namespace {

TEST(StackJson, ReadsEveryMaterialForm) {
  const Stack stack = parse_stack_json(R"({"name": "all forms", "layers": [
      {"material": "vacuum"},
      {"material": "Silica", "thickness": 0.1, "label": "oxide"},
      {"n": 1.45, "thickness": 0.2},
      {"material": "dispersion", "n": [0.01, -0.02, 2.0], "k": [0, 0, 0.003], "thickness": 0.3},
      {"material": "doped_silicon", "thickness": 725, "donors": 1e19},
      {"material": "doped-silicon", "thickness": 5, "acceptors": 2e18, "acceptor_energy": 0.06,
       "electrons": 1e3, "holes": 2e18},
      {"material": "nitride", "thickness": 0},
      // comments are allowed
      {"material": "silicon"}]})",
                                       "forms.json");
  ASSERT_EQ(stack.layers.size(), 8u);
  EXPECT_EQ(stack.name, "all forms");
  EXPECT_EQ(stack.source, "forms.json");
  EXPECT_EQ(stack.layers[0].material, Material::vacuum);
  EXPECT_EQ(stack.layers[0].thickness_um, 0.0);
  EXPECT_EQ(stack.layers[1].material, Material::silica);
  EXPECT_EQ(stack.layers[1].thickness_um, 0.1);
  EXPECT_EQ(stack.layers[1].label, "oxide");
  // A constant n is the dispersion row (0, 0, n); k defaults to 0.
  EXPECT_EQ(stack.layers[2].material, Material::dispersion);
  EXPECT_EQ(stack.layers[2].dispersion.n, (std::array<double, 3>{0.0, 0.0, 1.45}));
  EXPECT_EQ(stack.layers[2].dispersion.k, (std::array<double, 3>{0.0, 0.0, 0.0}));
  EXPECT_EQ(stack.layers[3].dispersion.n, (std::array<double, 3>{0.01, -0.02, 2.0}));
  EXPECT_EQ(stack.layers[3].dispersion.k, (std::array<double, 3>{0.0, 0.0, 0.003}));
  const Doping& computed = stack.layers[4].doping;
  EXPECT_EQ(computed.donors_cm3, 1e19);
  EXPECT_EQ(computed.acceptors_cm3, 0.0);
  EXPECT_EQ(computed.donor_energy_ev, 0.045);
  EXPECT_EQ(computed.acceptor_energy_ev, 0.045);
  EXPECT_FALSE(computed.free_electrons_cm3.has_value());
  const Doping& given = stack.layers[5].doping;
  EXPECT_EQ(given.acceptor_energy_ev, 0.06);
  EXPECT_EQ(given.free_electrons_cm3, 1e3);
  EXPECT_EQ(given.free_holes_cm3, 2e18);
  EXPECT_TRUE(stack.has_doped_layer());
  EXPECT_EQ(stack.layers[7].material, Material::silicon);
}

TEST(StackLine, EqualsTheJsonForm) {
  const Stack line = parse_stack_line(
      "vacuum | silica 0.1 | n=1.45 0.2 | dispersion 0.3 n=0.01,-0.02,2 k=0.003 | "
      "doped-silicon 725 donors=1e19 | silicon");
  const Stack json = parse_stack_json(R"({"layers": [{"material": "vacuum"},
      {"material": "silica", "thickness": 0.1}, {"n": 1.45, "thickness": 0.2},
      {"material": "dispersion", "thickness": 0.3, "n": [0.01, -0.02, 2], "k": 0.003},
      {"material": "doped-silicon", "thickness": 725, "donors": 1e19}, {"material": "silicon"}]})");
  EXPECT_EQ(to_json(line), to_json(json));
  EXPECT_EQ(line.source, "--stack");
}

TEST(StackLine, RoundTripsThroughBothWrittenForms) {
  const Stack stack = parse_stack_line(
      "silicon 3 | dispersion 0.3 n=0.01,-0.02,2 k=0,1e-3,0.5 | doped-silicon 725 donors=1e19 acceptors=3e15 "
      "donor_energy=0.05 electrons=1e19 holes=12.5 | nitride 0.07 | vacuum");
  EXPECT_EQ(to_line(stack),
            "silicon 3 | dispersion 0.3 n=0.01,-0.02,2 k=0,0.001,0.5 | doped-silicon 725 "
            "donors=1e+19 acceptors=3e+15 donor_energy=0.05 electrons=1e+19 holes=12.5 | "
            "nitride 0.07 | vacuum");
  EXPECT_EQ(to_json(parse_stack_line(to_line(stack))), to_json(stack));
  EXPECT_EQ(to_json(parse_stack_json(to_json(stack))), to_json(stack));
}

TEST(StackCoherence, EveryFormSaysItPerLayerAndWritesItBack) {
  const Stack line = parse_stack_line(
      "vacuum | silica 3000 incoherent | nitride 0.1 coherent | silicon 725 coherence=coherent | "
      "doped-silicon incoherent 500 donors=1e19 | silica 0.2 | vacuum");
  const Stack json = parse_stack_json(R"({"layers": [{"material": "vacuum"},
      {"material": "silica", "thickness": 3000, "coherence": "incoherent"},
      {"material": "nitride", "thickness": 0.1, "coherence": "coherent"},
      {"material": "silicon", "thickness": 725, "coherence": "coherent"},
      {"material": "doped-silicon", "thickness": 500, "donors": 1e19, "coherence": "incoherent"},
      {"material": "silica", "thickness": 0.2, "coherence": "auto"}, {"material": "vacuum"}]})");
  const LayerCoherence expected[] = {LayerCoherence::automatic, LayerCoherence::incoherent, LayerCoherence::coherent,
                                     LayerCoherence::coherent,  LayerCoherence::incoherent, LayerCoherence::automatic,
                                     LayerCoherence::automatic};
  for (const Stack* stack : {&line, &json}) {
    ASSERT_EQ(stack->layers.size(), 7u);
    for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(stack->layers[i].coherence, expected[i]) << "layer " << i;
  }
  EXPECT_EQ(to_json(line), to_json(json));
  // Written forms carry a given coherence (and only a given one) and read back.
  EXPECT_EQ(to_line(line),
            "vacuum | silica 3000 incoherent | nitride 0.1 coherent | silicon 725 coherent | doped-silicon 500 "
            "incoherent donors=1e+19 acceptors=0 | silica 0.2 | vacuum");
  EXPECT_EQ(to_json(parse_stack_line(to_line(line))), to_json(line));
  EXPECT_EQ(to_json(parse_stack_json(to_json(line))), to_json(line));
  EXPECT_EQ(to_json(parse_stack_line("vacuum | silica 3000 | vacuum")).find("coherence"), std::string::npos);
}

TEST(Material, ReadsOneLayerWithoutThickness) {
  const Layer doped = parse_material("doped-silicon donors=1e18 acceptors=1e16");
  EXPECT_EQ(doped.material, Material::doped_silicon);
  EXPECT_EQ(doped.doping.donors_cm3, 1e18);
  EXPECT_EQ(doped.doping.acceptors_cm3, 1e16);
  EXPECT_EQ(parse_material("n=3.42 k=0.1").dispersion.n[2], 3.42);
  EXPECT_EQ(parse_material(" nitride ").material, Material::nitride);
  EXPECT_THROW(parse_material("silicon 725"), InputError);
  EXPECT_THROW(parse_material("silicon incoherent"), InputError);  // coherence belongs to a layer of a stack
  EXPECT_THROW(parse_material(""), InputError);
}

std::string layers(int count, const std::string& inner) {
  std::string text = R"({"layers": [{"material": "vacuum"})";
  for (int i = 0; i < count - 2; ++i) text += ", " + inner;
  return text + R"(, {"material": "vacuum"}]})";
}

struct BadStack {
  const char* what;
  std::string text;
  bool line;            // one-line form, else JSON
  int layer;            // layer index the error names, -1 none
  const char* field;    // field the error names
  const char* message;  // text the message contains
};

TEST(StackErrors, NameTheLayerTheFieldAndTheProblem) {
  const BadStack cases[] = {
      {"unknown material",
       R"({"layers": [{"material": "vacuum"}, {"material": "unobtainium", "thickness": 1}, {"material": "vacuum"}]})",
       false, 1, "material",
       "unknown material \"unobtainium\" (known: vacuum, silicon, silica, nitride, dispersion, doped-silicon, "
       "the names `kelvara materials` lists, or a material file)"},
      {"missing thickness", R"({"layers": [{"material": "vacuum"}, {"material": "silica"}, {"material": "silicon"}]})",
       false, 1, "thickness", "missing"},
      {"negative thickness", "vacuum | silica -0.1 | vacuum", true, 1, "thickness", "must not be negative (got -0.1)"},
      {"text for a number",
       R"({"layers": [{"material": "vacuum"}, {"material": "silica", "thickness": "0.1"}, {"material": "vacuum"}]})",
       false, 1, "thickness", "must be a number, got \"0.1\""},
      {"text in the line form", "vacuum | doped-silicon 725 donors=lots | vacuum", true, 1, "donors",
       "must be a number, got \"lots\""},
      {"infinite value", "vacuum | silica 1e999 | vacuum", true, 1, "thickness", "must be a finite number"},
      {"empty layer list", R"({"layers": []})", false, -1, "", "empty stack"},
      {"empty line", "  ", true, -1, "", "empty stack"},
      {"empty layer in a line", "vacuum || vacuum", true, 1, "", "empty layer description"},
      {"one layer", "silicon", true, -1, "", "at least two layers"},
      {"51 layers", layers(51, R"({"material": "silica", "thickness": 0.1})"), false, -1, "",
       "51 layers; the library computes stacks of at most 50 layers"},
      {"doped silicon as incidence medium",
       R"({"layers": [{"material": "doped-silicon", "donors": 1e19}, {"material": "vacuum"}]})", false, 0, "material",
       "doped-silicon cannot be the incidence medium"},
      {"misspelt field",
       R"({"layers": [{"material": "vacuum"}, {"material": "silica", "thicknes": 0.1}, {"material": "vacuum"}]})",
       false, 1, "thicknes", "unknown field for silica"},
      {"field of another material", "vacuum | silicon 725 donors=1e19 | vacuum", true, 1, "donors",
       "unknown field for silicon"},
      {"electrons without holes", "vacuum | doped-silicon 725 electrons=1e19 | vacuum", true, 1, "holes",
       "give the free carriers as both"},
      {"negative dopants", "vacuum | doped-silicon 725 acceptors=-1e15 | vacuum", true, 1, "acceptors",
       "must not be negative"},
      {"two coefficients", "vacuum | dispersion 1 n=1,2 | vacuum", true, 1, "n", "three coefficients"},
      {"no n for a dispersion", "vacuum | dispersion 1 k=0.1 | vacuum", true, 1, "n", "missing"},
      {"stray word", "vacuum | silica 0.1 0.2 | vacuum", true, 1, "", "unexpected \"0.2\""},
      {"misspelt coherence word", "vacuum | silica 3000 incoherant | vacuum", true, 1, "",
       "unexpected \"incoherant\" (a layer is MATERIAL [THICKNESS] [coherent|incoherent] [key=value ...])"},
      {"coherence word given twice", "vacuum | silica 3000 incoherent coherent | vacuum", true, 1, "coherence",
       "given twice"},
      {"bad coherence value in the line form", "vacuum | silica 3000 coherence=thick | vacuum", true, 1, "coherence",
       "must be \"coherent\" (wave amplitudes, with interference) or \"incoherent\" (powers, for a layer thicker "
       "than the light's coherence length), got \"thick\""},
      {"coherence not text",
       R"({"layers": [{"material": "vacuum"}, {"material": "silica", "thickness": 3000, "coherence": true},
                      {"material": "vacuum"}]})",
       false, 1, "coherence", "must be \"coherent\" (wave amplitudes"},
      {"coherence of the incidence medium", "vacuum incoherent | silica 3000 | vacuum", true, 0, "coherence",
       "the incidence and exit media are semi-infinite: only the layers between them are coherent or incoherent"},
      {"coherence of the exit medium",
       R"({"layers": [{"material": "vacuum"}, {"material": "silica", "thickness": 3000},
                      {"material": "silicon", "coherence": "coherent"}]})",
       false, 2, "coherence", "the incidence and exit media are semi-infinite"},
      {"no layers field", R"({"layer": []})", false, -1, "layer", "unknown field"},
      {"layers not a list", R"({"layers": {"material": "vacuum"}})", false, -1, "layers", "must be an array"},
      {"layer not an object", R"({"layers": ["vacuum", "silicon"]})", false, 0, "", "must be an object"},
      {"not an object", R"([1, 2])", false, -1, "", "a stack is a JSON object"},
      {"number beyond a double", R"({"layers": [{"material": "vacuum"}, {"material": "silica", "thickness": 1e999}]})",
       false, -1, "", "malformed JSON: number overflow parsing '1e999'"},
      {"malformed JSON", "{\"layers\": [\n  {\"material\": \"vacuum\"},\n  {\"material\" \"silicon\"}]}", false, -1, "",
       "malformed JSON: parse error at line 3, column 23"},
  };
  for (const BadStack& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      if (c.line) {
        parse_stack_line(c.text, "--stack");
      } else {
        parse_stack_json(c.text, "bad.json");
      }
      ADD_FAILURE() << "accepted";
    } catch (const InputError& e) {
      EXPECT_EQ(e.source(), c.line ? "--stack" : "bad.json");
      EXPECT_EQ(e.layer(), c.layer);
      EXPECT_EQ(e.field(), c.field);
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << "one line";
    }
  }
}

TEST(StackErrors, MessageReadsPlaceThenProblem) {
  try {
    parse_stack_line("vacuum | silica 0.1 | silicon -725 | vacuum", "wafer.json");
    FAIL() << "accepted";
  } catch (const InputError& e) {
    EXPECT_STREQ(e.what(), "wafer.json: layer 2 (silicon): field \"thickness\": must not be negative (got -725)");
  }
}

TEST(StackErrors, HandBuiltStacksAreCheckedToo) {
  Stack stack;
  stack.source = "python";
  stack.layers.resize(3);
  stack.layers[1].material = Material::silicon;
  stack.layers[1].thickness_um = std::nan("");
  EXPECT_THROW(check_stack(stack), InputError);
  stack.layers[1].thickness_um = 1.0;
  EXPECT_NO_THROW(check_stack(stack));
  stack.layers.resize(51);
  EXPECT_THROW(check_stack(stack), InputError);
}

TEST(StackFile, ReadsAFileAndNamesAnUnreadableOne) {
  const std::string path = ::testing::TempDir() + "kelvara_stack_test.json";
  {
    std::ofstream file(path);
    file << R"({"layers": [{"material": "vacuum"}, {"material": "silicon", "thickness": -1}, {"material": "vacuum"}]})";
  }
  try {
    parse_stack_file(path);
    FAIL() << "accepted";
  } catch (const InputError& e) {
    EXPECT_EQ(e.source(), path);
    EXPECT_EQ(e.layer(), 1);
  }
  std::remove(path.c_str());
  try {
    parse_stack_file(path);
    FAIL() << "read a missing file";
  } catch (const InputError& e) {
    EXPECT_EQ(std::string(e.what()), path + ": cannot read the stack file: no such file");
  }
  EXPECT_THROW(parse_stack_file(::testing::TempDir()), InputError);
}

}  // namespace
}  // namespace kelvara::frontend
