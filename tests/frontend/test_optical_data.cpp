// Optical constants from data: formulas against values their sources state,
// tables at and between their nodes, temperature series, ranges, the readers'
// messages for bad files, and the library's names.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kelvara/frontend/materials/material_library.h"
#include "kelvara/frontend/materials/optical_data.h"
#include "kelvara/frontend/radiometry/emittance.h"
#include "kelvara/frontend/stack/stack.h"
#include "kelvara/frontend/text/errors.h"
#include "kelvara/kelvara.h"

namespace fe = kelvara::frontend;
namespace fs = std::filesystem;

namespace {

const std::string kLibrary = KELVARA_TEST_MATERIALS_DIR;
const std::string kFixtures = KELVARA_TEST_FIXTURES_DIR;

fe::OpticalData page(const std::string& relative) { return fe::load_optical_file(kLibrary + "/main/" + relative); }

std::string error_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const fe::InputError& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace

// Fused silica per Malitson 1965: n = 1.45702 at 632.8 nm, as the source
// states it (five decimals).
TEST(OpticalData, MalitsonSilicaGivesItsStatedIndex) {
  const fe::OpticalData data = page("SiO2/nk/Malitson.yml");
  ASSERT_EQ(data.members.front().n.formula, 1);
  EXPECT_NEAR(data.nk(0.6328, 293.0).n, 1.45702, 5e-6);
}

// One page of every formula type against the formula written out here, term
// by term, on the coefficients copied from the page (the pages state no
// index values of their own). Formula 9 has no page in the library: a page
// of made-up coefficients.
TEST(OpticalData, EveryFormulaTypeMatchesItsWrittenForm) {
  struct Case {
    const char* file;
    int formula;
    std::vector<double> coefficients;
    double wavelength;
  };
  const Case cases[] = {
      {"Al2O3/nk/Malitson.yml", 1, {0, 1.023798, 0.06144821, 1.058264, 0.1106997, 5.280792, 17.92656}, 0.5893},
      {"Si3N4/nk/Luke.yml", 1, {0, 3.0249, 0.1353406, 40314, 1239.842}, 1.55},
      {"SiC/nk/Singh-o.yml", 2, {0, 5.5394, 0.026945}, 0.6328},
      {"AgGaS2/nk/Boyd-o.yml", 2, {2.6280, 2.1686, 0.1003, 2.1753, 950}, 1.064},
      {"BeAl6O10/nk/Pestryakov-alpha.yml", 3, {2.986556, 0.01828907, -2, -0.01445419, 2}, 0.6328},
      {"TiO2/nk/Devore-o.yml", 4, {5.913, 0.2441, 0, 0.0803, 1, 0, 0, 0, 1}, 0.5893},
      {"AgCl/nk/Tilton.yml",
       4,
       {4.00804, 0.079086, 0, 0.04584, 1, 0, 0, 0, 1, -0.00085111, 2, -0.00000019762, 4},
       10.6},
      {"D2O/nk/Sarkar.yml", 5, {1.31914, 3.36189302e-3, -2, -8.57651e-5, -4}, 0.5893},
      {"Ar/nk/Peck-0C.yml", 6, {6.7867E-5, 3.0182943E-2, 144}, 0.5893},
      {"Si/nk/Edwards.yml", 7, {3.41983, 0.159906, -0.123109, 1.26878E-6, -1.95104E-9}, 10.0},
      {"AgBr/nk/Schroter.yml", 8, {0.452505, 0.09939, 0.070537, -0.000150}, 0.5893},
      {"", 9, {2.1823, 0.0125, 0.03, 0.047, 8.5, 0.032}, 0.7},
  };
  for (const Case& t : cases) {
    // C_i, 1-based; 0 where the page gives fewer.
    const auto c = [&](int i) { return i <= static_cast<int>(t.coefficients.size()) ? t.coefficients[i - 1] : 0.0; };
    const double l = t.wavelength, l2 = l * l;
    double n = 0.0;
    switch (t.formula) {
      case 1:    // n^2 - 1 = C1 + sum C2i l^2 / (l^2 - C2i+1^2)
      case 2: {  // n^2 - 1 = C1 + sum C2i l^2 / (l^2 - C2i+1)
        double n2 = 1.0 + c(1);
        for (int i = 2; i + 1 <= 17; i += 2)
          if (c(i) != 0.0) n2 += c(i) * l2 / (l2 - (t.formula == 1 ? c(i + 1) * c(i + 1) : c(i + 1)));
        n = std::sqrt(n2);
        break;
      }
      case 3:    // n^2 = C1 + sum C2i l^C2i+1
      case 5: {  // n = C1 + sum C2i l^C2i+1
        double sum = c(1);
        for (int i = 2; i + 1 <= 17; i += 2)
          if (c(i) != 0.0) sum += c(i) * std::pow(l, c(i + 1));
        n = t.formula == 3 ? std::sqrt(sum) : sum;
        break;
      }
      case 4:
        n = std::sqrt(c(1) + c(2) * std::pow(l, c(3)) / (l2 - std::pow(c(4), c(5))) +
                      c(6) * std::pow(l, c(7)) / (l2 - std::pow(c(8), c(9))) + c(10) * std::pow(l, c(11)) +
                      c(12) * std::pow(l, c(13)) + c(14) * std::pow(l, c(15)) + c(16) * std::pow(l, c(17)));
        break;
      case 6:  // n - 1 = C1 + sum C2i / (C2i+1 - l^-2)
        n = 1.0 + c(1);
        for (int i = 2; i + 1 <= 11; i += 2)
          if (c(i) != 0.0) n += c(i) / (c(i + 1) - 1.0 / l2);
        break;
      case 7: {
        const double L = 1.0 / (l2 - 0.028);
        n = c(1) + c(2) * L + c(3) * L * L + c(4) * l2 + c(5) * l2 * l2 + c(6) * l2 * l2 * l2;
        break;
      }
      case 8: {  // (n^2 - 1) / (n^2 + 2) = x, so n^2 = (1 + 2x) / (1 - x)
        const double x = c(1) + c(2) * l2 / (l2 - c(3)) + c(4) * l2;
        n = std::sqrt((1.0 + 2.0 * x) / (1.0 - x));
        break;
      }
      case 9:
        n = std::sqrt(c(1) + c(2) / (l2 - c(3)) + c(4) * (l - c(5)) / ((l - c(5)) * (l - c(5)) + c(6)));
        break;
    }
    SCOPED_TRACE(*t.file ? t.file : "formula 9");
    const fe::OpticalData data =
        *t.file ? page(t.file)
                : fe::parse_database_yaml(
                      "REFERENCES: test\nDATA:\n  - type: formula 9\n    wavelength_range: 0.3 1.2\n"
                      "    coefficients: 2.1823 0.0125 0.0300 0.0470 8.5 0.0320\n",
                      "exotic.yml");
    if (!*t.file) {
      EXPECT_EQ(data.range_text(), "0.3-1.2 µm");
    }
    ASSERT_EQ(data.members.front().n.formula, t.formula);
    EXPECT_FALSE(data.members.front().k.has_value());
    const fe::Nk nk = data.nk(l, 300.0);
    EXPECT_NEAR(nk.n, n, 1e-12 * n);
    EXPECT_EQ(nk.k, 0.0);
  }
}

// The database's Li-293K silicon table and the built-in silicon model come
// from the same fit: within 1e-3 over 1.2-14 µm.
TEST(OpticalData, LiSiliconTableAgreesWithTheBuiltInModel) {
  const auto data = page("Si/nk/Li-293K.yml");
  EXPECT_EQ(data.range_text(), "1.2-14 µm");
  double worst = 0.0;
  for (double w = 1.2; w <= 14.0; w += 0.01)
    worst = std::max(worst, std::fabs(data.nk(w, 293).n - kelvara_silicon_n(293.0, w)));
  EXPECT_LT(worst, 1e-3);
}

TEST(OpticalData, TablesAreExactAtNodesAndInterpolateKInTheLogarithm) {
  const auto data = page("Au/nk/Johnson.yml");
  const fe::Curve& n = data.members.front().n;
  const fe::Curve& k = *data.members.front().k;
  for (std::size_t i = 0; i < n.wavelength.size(); ++i) {
    const fe::Nk nk = data.nk(n.wavelength[i], 300);
    EXPECT_EQ(nk.n, n.value[i]);
    EXPECT_EQ(nk.k, k.value[i]);
  }
  // Midway between two nodes: n the mean, k the geometric mean.
  const double a = n.wavelength[10], b = n.wavelength[11];
  const fe::Nk mid = data.nk(0.5 * (a + b), 300);
  EXPECT_NEAR(mid.n, 0.5 * (n.value[10] + n.value[11]), 1e-14);
  EXPECT_NEAR(mid.k, std::sqrt(k.value[10] * k.value[11]), 1e-13 * mid.k);
  // A zero neighbour: linear in k.
  const auto table = fe::make_table({1.0, 2.0}, {1.5, 1.7}, {0.0, 0.2});
  EXPECT_NEAR(table.nk(1.5, 300).k, 0.1, 1e-15);
  EXPECT_EQ(table.nk(2.0, 300).k, 0.2);
}

TEST(OpticalData, TwoEntryPageTakesNAndKEachOverItsOwnRange) {
  const auto data = page("Si/nk/Chandler-Horowitz.yml");
  const fe::Spectrum& s = data.members.front();
  EXPECT_EQ(s.n.formula, 4);
  ASSERT_TRUE(s.k.has_value());
  // The page covers the overlap of the formula (2.5-22.222 µm) and the k table.
  EXPECT_EQ(data.range().high, 22.222);
  EXPECT_EQ(data.range().low, s.k->range.low);
  EXPECT_GT(data.range().low, s.n.range.low);
  EXPECT_EQ(data.nk(s.k->wavelength[3], 300).k, s.k->value[3]);
  EXPECT_NEAR(data.nk(10.0, 300).n, 3.42, 2e-3);
}

TEST(OpticalData, TemperatureSeriesInterpolatesBetweenNeighbours) {
  const auto resolved = fe::resolve_material("Si/Franta", "test");
  ASSERT_TRUE(resolved.data);
  const fe::OpticalData& series = *resolved.data;
  ASSERT_TRUE(series.is_series());
  EXPECT_EQ(series.temperature_text(), "10-500 K (11 tables)");
  const auto m300 = fe::load_optical_file(kLibrary + "/main/Si/nk/Franta-300K.yml");
  const auto m350 = fe::load_optical_file(kLibrary + "/main/Si/nk/Franta-350K.yml");
  for (double w : {0.5, 1.0, 1.1, 10.0}) {
    SCOPED_TRACE(w);
    const fe::Nk a = m300.nk(w, 0), b = m350.nk(w, 0);
    const fe::Nk at300 = series.nk(w, 300.0);
    EXPECT_EQ(at300.n, a.n);  // a member's own temperature gives the member exactly
    EXPECT_EQ(at300.k, a.k);
    const fe::Nk mid = series.nk(w, 325.0);
    EXPECT_NEAR(mid.n, 0.5 * (a.n + b.n), 1e-14);
    EXPECT_NEAR(mid.k, std::sqrt(a.k * b.k), 1e-12 * mid.k);
  }
  // Near the band edge k rises with temperature.
  EXPECT_GT(series.nk(1.1, 500).k, series.nk(1.1, 300).k);
  EXPECT_EQ(series.range_problem(1.0, 600.0),
            "material Si/Franta covers 10-500 K (a temperature series); asked for 600 K");
  EXPECT_EQ(series.nk(1.0, 600.0).n, series.nk(1.0, 500.0).n);  // hold: the end member
}

TEST(OpticalData, RangesNameMaterialRangeAndPoint) {
  const auto w = fe::resolve_material("W/Ordal", "test").data;
  ASSERT_TRUE(w);
  EXPECT_EQ(w->range_problem(0.5, 300), "material W/Ordal covers 0.667-200 µm; asked for 0.5 µm");
  EXPECT_EQ(w->range_problem(0.667, 300), "");
  EXPECT_EQ(w->range_problem(200, 300), "");
  EXPECT_NE(w->range_problem(200.0000001, 300), "");
  // Hold: the end values.
  EXPECT_EQ(w->nk(0.1, 300).n, w->nk(0.667, 300).n);
  EXPECT_EQ(w->nk(1e6, 300).k, w->nk(200, 300).k);
  // A single table has no temperature range.
  EXPECT_EQ(w->range_problem(1.0, 5000), "");
  // Breakpoints: range ends and every node, ascending.
  const auto points = w->breakpoints();
  EXPECT_EQ(points.front(), 0.667);
  EXPECT_EQ(points.back(), 200.0);
  EXPECT_EQ(points.size(), w->members.front().n.wavelength.size());
  EXPECT_TRUE(std::is_sorted(points.begin(), points.end()));
}

TEST(OpticalData, TextTables) {
  const auto nm =
      fe::parse_text_table("# measured\nwavelength (nm), n, k\n500, 1.5, 0.01\n600,1.6,0.02 # note\n\n", "a.csv");
  EXPECT_EQ(nm.range().low, 0.5);
  EXPECT_EQ(nm.range().high, 0.6);
  EXPECT_EQ(nm.nk(0.6, 300).k, 0.02);
  const auto tabs = fe::parse_text_table("lambda_um\tn\tk\n1\t2\t0\n2\t3\t1\n", "b.tsv");
  EXPECT_EQ(tabs.range().high, 2.0);
  const auto bare = fe::parse_text_table("1 2 0\n2 3 1\n", "c.txt");
  EXPECT_EQ(bare.nk(1.5, 300).n, 2.5);
}

// Table rows are read apart from the YAML around them; text that only looks
// like a table inside another block stays where it is, and line numbers of
// rows stay those of the file.
TEST(OpticalData, TableRowsReadApartFromTheirPage) {
  const auto page = fe::parse_database_yaml(
      "COMMENTS: |\n    data: |\n        1 2 3\nDATA:\n  - type: tabulated nk\n    data: |\n        1 1.5 0\n"
      "        2 1.6 0.1\n",
      "p.yml");
  EXPECT_EQ(page.comments.find("1 2 3") != std::string::npos, true) << page.comments;
  EXPECT_EQ(page.nk(2.0, 300).k, 0.1);
  EXPECT_EQ(error_of([] {
              fe::parse_database_yaml("DATA:\n  - data: |\n\n      1 1.5 0\n      2 x 0\n    type: tabulated nk\n",
                                      "q.yml");
            }),
            "q.yml: DATA entry 1 (line 2), line 5: not a number: \"x\"");
}

// A series description that names itself (or one naming another that names
// it back) is refused, not followed for ever.
TEST(OpticalData, SeriesNamingItselfIsRefused) {
  const fs::path dir = fs::path(::testing::TempDir()) / "kelvara-series-loop";
  fs::create_directories(dir);
  std::ofstream(dir / "a.yml") << "members:\n  - {temperature: 300, file: b.yml}\n";
  std::ofstream(dir / "b.yml") << "members:\n  - {temperature: 300, file: a.yml}\n";
  const std::string message = error_of([&] { fe::load_optical_file((dir / "a.yml").string()); });
  EXPECT_EQ(message.rfind((dir / "a.yml").string() + ": member ", 0), 0u) << message;
  EXPECT_NE(message.find("cannot be a series description itself"), std::string::npos) << message;
}

// Every bad file: one line naming the file, the place and the problem.
TEST(OpticalData, BadFilesGetOneClearLine) {
  struct Case {
    const char* text;
    bool yaml;
    const char* message;
  };
  const Case cases[] = {
      {"DATA: [unclosed\n", true, "bad.yml: line 2: malformed YAML: "},
      {"DATA:\n  - type: tabulated nk\n    data: |\n        1.0 1.5 0.1\n        0.9 1.6 0.1\n", true,
       "bad.yml: DATA entry 1 (line 2), line 5: wavelengths not ascending (0.9 µm after 1 µm)"},
      {"DATA:\n  - type: tabulated nk\n    data: |\n        1.0 1.5 x\n", true,
       "bad.yml: DATA entry 1 (line 2), line 4: not a number: \"x\""},
      {"DATA:\n  - type: tabulated nk\n    data: |\n        1.0 1.5\n", true,
       "bad.yml: DATA entry 1 (line 2), line 4: row has 2 numbers, a \"tabulated nk\" row holds 3 (missing k?)"},
      {"DATA:\n  - type: formula 12\n    wavelength_range: 1 2\n    coefficients: 1\n", true,
       "bad.yml: DATA entry 1 (line 2): unknown type \"formula 12\" (formulas 1 to 9 exist)"},
      {"DATA:\n  - type: tabulated n\n    data: |\n\n", true,
       "bad.yml: DATA entry 1 (line 2): empty table (no rows of numbers)"},
      {"DATA:\n  - type: tabulated nk\n    data: |\n        1.0 nan 0.1\n", true,
       "bad.yml: DATA entry 1 (line 2), line 4: n must be a finite number (got nan)"},
      {"DATA:\n  - type: tabulated k\n    data: |\n        1.0 0.1\n", true,
       "bad.yml: DATA: no entry gives n (only \"tabulated k\"); the page needs an n table or formula"},
      {"DATA:\n  - type: sellmeier\n", true,
       "bad.yml: DATA entry 1 (line 2): unknown type \"sellmeier\" (known: tabulated nk, tabulated n, tabulated k, "
       "formula 1 to formula 9)"},
      {"REFERENCES: x\n", true, "bad.yml: no DATA: a material page lists its data entries under DATA"},
      {"1 1.5 0.1\n0.5 1.5 0.1\n", false, "bad.csv: line 2: wavelengths not ascending (0.5 µm after 1 µm)"},
      {"1 1.5 0.1\n2 1.6 0.2\n2 1.6 0.2\n2 1.6 0.3\n", false,
       "bad.csv: line 4: wavelength 2 µm repeated with another k (0.3 after 0.2); a table gives one value per "
       "wavelength"},
      {"1 1.5\n", false, "bad.csv: line 1: missing k (each row holds wavelength, n, k)"},
      {"# nothing\n", false, "bad.csv: whole file: empty table (no rows of numbers)"},
      {"energy (eV), n, k\n1 2 3\n", false,
       "bad.csv: line 1: wavelength unit \"energy\" not supported (give the wavelength in µm or nm)"},
      {"1 1.5 0\n2 1.5 inf\n", false, "bad.csv: line 2: k must be a finite number (got inf)"},
      {"1 1.5 0\nfoo 1 2\n", false,
       "bad.csv: line 2: not a number: \"foo\" (rows hold wavelength, n, k; one header line may come first)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string message = error_of([&] {
      if (c.yaml)
        fe::parse_database_yaml(c.text, "bad.yml");
      else
        fe::parse_text_table(c.text, "bad.csv");
    });
    EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos);
  }
  // A row repeated exactly is dropped: the table is that of the single row.
  const auto repeated = fe::parse_text_table("1 1.5 0.1\n2 1.6 0.2\n2 1.6 0.2\n3 1.7 0.3\n", "twice.csv");
  EXPECT_EQ(repeated.breakpoints(), (std::vector<double>{1.0, 2.0, 3.0}));
  // In a stack, the message names the layer and the file.
  const std::string fixture = kFixtures + "/AgBr-n2-Polyanskiy.yml";
  EXPECT_NE(error_of([&] {
              fe::parse_stack_line("vacuum | " + fixture + " 0.1 | vacuum");
            }).find("layer 1: field \"material\": " + fixture + ": DATA entry 1 (line 12)"),
            std::string::npos);
  EXPECT_EQ(error_of([] { fe::load_optical_file(kFixtures + "/AgBr-n2-Polyanskiy.yml"); }),
            kFixtures +
                "/AgBr-n2-Polyanskiy.yml: DATA entry 1 (line 12): type \"tabulated n2\" is a nonlinear refractive "
                "index (m²/W), not an optical constant of linear optics; it cannot describe a layer");
}

// Keys given twice were once read first-wins without a word; the second is
// refused, naming both lines, at every level the reader reads.
TEST(OpticalData, KeysGivenTwiceAreRefused) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"DATA:\n  - type: formula 1\n    wavelength_range: 0.2 2\n    coefficients: 0 0.6 0.07\nDATA:\n"
       "  - type: formula 1\n    wavelength_range: 0.2 2\n    coefficients: 0 0.9 0.07\n",
       "twice.yml: line 5: key \"DATA\" given twice (first on line 1)"},
      {"DATA:\n  - type: formula 1\n    wavelength_range: 0.2 2\n    coefficients: 0 0.6 0.07\n"
       "    coefficients: 0 0.9 0.07\n",
       "twice.yml: DATA entry 1 (line 2), line 5: key \"coefficients\" given twice (first on line 4)"},
      {"DATA:\n  - type: tabulated nk\n    data: |\n        1 1.5 0\n        2 1.6 0\n    data: |\n"
       "        1 2.5 0\n        2 2.6 0\n",
       "twice.yml: DATA entry 1 (line 2), line 6: key \"data\" given twice (first on line 3)"},
      {"CONDITIONS:\n  temperature: 300\n  temperature: 500\nDATA:\n  - type: tabulated n\n    data: |\n"
       "        1 1.5\n",
       "twice.yml: CONDITIONS, line 3: key \"temperature\" given twice (first on line 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(error_of([&] { fe::parse_database_yaml(c.text, "twice.yml"); }), c.message);
  }
  const fs::path dir = fs::path(::testing::TempDir()) / "kelvara-series-twice";
  fs::create_directories(dir);
  std::ofstream(dir / "a.csv") << "1 1.5 0\n2 1.6 0\n";
  std::ofstream(dir / "s.yml") << "members:\n  - {temperature: 300, file: a.csv, temperature: 400}\n";
  EXPECT_EQ(
      error_of([&] { fe::load_optical_file((dir / "s.yml").string()); }),
      (dir / "s.yml").string() + ": member 1 (line 2), line 2: key \"temperature\" given twice (first on line 2)");
}

// Long fields once overflowed the stack inside std::regex (a 30 kB HTML tag
// in COMMENTS or REFERENCES, 30 kB of spaces inside "type"): they read, and
// the tags are dropped as before.
TEST(OpticalData, LongFieldsRead) {
  const std::string long_tag = "<a href=\"" + std::string(30000, 'x') + "\">";
  const std::string entry = "DATA:\n  - type: formula" + std::string(30000, ' ') +
                            "1\n    wavelength_range: 0.2 2\n    coefficients: 0 0.6961663 0.0684043\n";
  const auto with_tags = fe::parse_database_yaml(
      "REFERENCES: '" + long_tag + "Malitson</a> 1965<br/>J. Opt.&amp;Soc. <b>55</b>&nbsp;1205'\nCOMMENTS: '" +
          long_tag + "fused   silica<br >x <no end'\n" + entry,
      "long.yml");
  EXPECT_EQ(with_tags.reference, "Malitson 1965 J. Opt.&Soc. 55 1205");
  EXPECT_EQ(with_tags.comments, "fused silica x <no end");
  EXPECT_EQ(with_tags.nk(1.0, 300).n, std::sqrt(1.0 + 0.6961663 / (1.0 - 0.0684043 * 0.0684043)));
  EXPECT_EQ(error_of([] {
              fe::parse_database_yaml("DATA:\n  - type: \"formula " + std::string(30000, ' ') + "x\"\n", "bad.yml");
            }).rfind("bad.yml: DATA entry 1 (line 2): unknown type \"formula ", 0),
            0u);
}

// A UTF-8 byte-order mark before the first row once made it a header,
// dropped without a word; a line that begins as a number is never a header.
TEST(OpticalData, ByteOrderMarksAndHeaders) {
  const std::string rows = "0.5 1.5 0.01\n0.6 1.6 0.02\n";
  EXPECT_EQ(fe::parse_text_table("\xEF\xBB\xBF" + rows, "bom.csv").range().low, 0.5);
  EXPECT_EQ(fe::parse_database_yaml("\xEF\xBB\xBF"
                                    "DATA:\n  - type: tabulated nk\n    data: |\n        " +
                                        rows,
                                    "bom.yml")
                .range()
                .low,
            0.5);
  EXPECT_EQ(error_of([] { fe::parse_text_table("0.5.1 1.5 0\n0.6 1.6 0\n", "bad.csv"); }),
            "bad.csv: line 1: not a number: \"0.5.1\" (rows hold wavelength, n, k; one header line may come first)");
  const fe::Response response = fe::parse_response(
      "\xEF\xBB\xBF"
      "0.9 0.5\n1.0 1\n",
      "bom.csv");
  EXPECT_EQ(response.wavelength_um.front(), 0.9);
  EXPECT_EQ(error_of([] {
              fe::parse_response("-0.9x 0.5\n1.0 1\n", "r.csv");
            }).rfind("r.csv: line 1: expected two numbers", 0),
            0u);
}

// Files that are no regular files are refused before they are opened for
// reading: a FIFO once blocked for ever (a page, a series member, a
// response), a device was read to the size limit.
TEST(OpticalData, OnlyRegularFilesAreRead) {
  const fs::path dir = fs::path(::testing::TempDir()) / "kelvara-fifo";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string fifo = (dir / "page.yml").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(error_of([&] { fe::load_optical_file(fifo); }),
            fifo + ": cannot read the material file: not a regular file (a FIFO)");
  std::ofstream(dir / "s.yml") << "members:\n  - {temperature: 300, file: page.yml}\n";
  const std::string series = error_of([&] { fe::load_optical_file((dir / "s.yml").string()); });
  EXPECT_NE(series.find("not a regular file (a FIFO)"), std::string::npos) << series;
  EXPECT_EQ(series.rfind((dir / "s.yml").string() + ": member ", 0), 0u) << series;
  EXPECT_EQ(error_of([&] { fe::read_response_file(fifo); }),
            fifo + ": cannot read the response file: not a regular file (a FIFO)");
  EXPECT_EQ(error_of([] { fe::load_optical_file("/dev/zero"); }),
            "/dev/zero: cannot read the material file: not a regular file (a device)");
  EXPECT_EQ(error_of([&] { fe::load_optical_file(dir.string()); }),
            dir.string() + ": cannot read the material file: it is a directory");
}

TEST(OpticalData, EveryShippedPageReads) {
  std::size_t pages = 0;
  for (const auto& entry : fs::recursive_directory_iterator(kLibrary + "/main")) {
    if (entry.path().filename() == "about.yml" || entry.path().extension() != ".yml") continue;
    SCOPED_TRACE(entry.path().string());
    const auto data = fe::load_optical_file(entry.path().string());
    const fe::Interval span = data.range();
    EXPECT_LT(span.low, span.high);
    const fe::Nk nk = data.nk(0.5 * (span.low + span.high), 300);
    EXPECT_TRUE(std::isfinite(nk.n) && std::isfinite(nk.k));
    ++pages;
  }
  EXPECT_GE(pages, 110u);
}

TEST(OpticalData, UserSeriesDescription) {
  const fs::path dir = fs::temp_directory_path() / ("kelvara-series-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "cold.csv") << "wavelength_nm n k\n1000 3.0 0.001\n2000 2.9 0.0001\n";
  std::ofstream(dir / "hot.csv") << "1 3.2 0.004\n2 3.1 0.0004\n";
  std::ofstream(dir / "series.yml") << "name: my-film\nmembers:\n  - {temperature: 600, file: hot.csv}\n"
                                       "  - {temperature: 300, file: cold.csv}\n";
  const auto series = fe::load_optical_file((dir / "series.yml").string());
  EXPECT_EQ(series.name, "my-film");
  EXPECT_EQ(series.temperature_text(), "300-600 K (2 tables)");
  EXPECT_NEAR(series.nk(1.0, 450).n, 3.1, 1e-15);
  EXPECT_NEAR(series.nk(1.0, 450).k, 0.002, 1e-15);
  std::ofstream(dir / "broken.yml") << "members:\n  - {temperature: 300, file: missing.csv}\n";
  EXPECT_NE(error_of([&] { fe::load_optical_file((dir / "broken.yml").string()); }).find("missing.csv"),
            std::string::npos);
  fs::remove_all(dir);
}

TEST(MaterialNames, ForgivingNamesAndSuggestions) {
  const struct {
    const char* text;
    fe::Material material;
  } builtins[] = {{"Si", fe::Material::silicon},
                  {"SILICON", fe::Material::silicon},
                  {"SiO2", fe::Material::silica},
                  {"oxide", fe::Material::silica},
                  {"Si3N4", fe::Material::nitride},
                  {"air", fe::Material::vacuum},
                  {"Doped_Silicon", fe::Material::doped_silicon}};
  for (const auto& b : builtins) {
    const auto resolved = fe::resolve_material(b.text, "test");
    ASSERT_TRUE(resolved.builtin) << b.text;
    EXPECT_EQ(*resolved.builtin, b.material) << b.text;
  }
  EXPECT_EQ(fe::resolve_material("tungsten", "test").name, "W/Ordal");
  EXPECT_EQ(fe::resolve_material("w", "test").name, "W/Ordal");
  EXPECT_EQ(fe::resolve_material("au/johnson", "test").name, "Au/Johnson");
  EXPECT_EQ(fe::resolve_material("main/Au/Johnson", "test").name, "Au/Johnson");
  EXPECT_EQ(fe::resolve_material("GOLD", "test").name, "Au/Olmon-sc");
  // Parsed once: the same object each time.
  EXPECT_EQ(fe::resolve_material("W/Ordal", "t").data, fe::resolve_material("tungsten", "t").data);
  EXPECT_EQ(error_of([] { fe::resolve_material("silcon", "--stack"); }),
            "--stack: unknown material \"silcon\"; did you mean \"silicon\"?");
  EXPECT_NE(error_of([] { fe::resolve_material("W/Ordl", "x"); }).find("did you mean \"W/Ordal\"?"), std::string::npos);
  EXPECT_EQ(error_of([] { fe::resolve_material("qqqqqqqqqqqq", "x"); }),
            "x: unknown material \"qqqqqqqqqqqq\" (known: vacuum, silicon, silica, nitride, dispersion, "
            "doped-silicon, the names `kelvara materials` lists, or a material file)");
}

TEST(MaterialNames, LibraryListing) {
  const auto rows = fe::list_materials("tungsten");
  ASSERT_FALSE(rows.empty());
  bool found = false;
  for (const auto& row : rows)
    if (row.name == "W/Ordal") {
      found = true;
      EXPECT_TRUE(row.is_default);
      EXPECT_EQ(row.range, "0.667-200 µm");
      EXPECT_EQ(row.material, "tungsten");
    }
  EXPECT_TRUE(found);
  for (const char* required : {"W/Ordal",        "Ti/Ordal",       "TiN/Beliaev-sputtering",
                               "Al/Rakic",       "Cu/Ordal",       "Au/Johnson",
                               "Ag/Johnson",     "Ni/Ordal",       "Cr/Johnson",
                               "Mo/Ordal",       "Pt/Werner",      "Ta/Ordal",
                               "Co/Johnson",     "Ge/Li",          "GaAs/Skauli",
                               "SiC/Larruquert", "Al2O3/Kischkat", "HfO2/Al-Kuhaili",
                               "TiO2/Siefke",    "Si/Green-2008",  "Si/Franta",
                               "Ag/Ferrera"})
    EXPECT_FALSE(fe::list_materials(required).empty()) << required;
}

#include "kelvara/frontend/engine/engine.h"
#include "kelvara/frontend/stack/stack.h"

TEST(DataLayers, EveryStackFormTakesDataMaterials) {
  const std::string table = kFixtures + "/film.csv";
  const fe::Stack line = fe::parse_stack_line("air | tungsten 0.1 | " + table + " 0.2 | Si/Franta 725 | Si");
  ASSERT_EQ(line.layers.size(), 5u);
  EXPECT_EQ(line.layers[0].material, fe::Material::vacuum);
  EXPECT_EQ(line.layers[1].material, fe::Material::data);
  EXPECT_EQ(line.layers[1].data_name, "W/Ordal");
  EXPECT_EQ(line.layers[4].material, fe::Material::silicon);
  // The written forms read back to the same sources.
  const fe::Stack again = fe::parse_stack_line(fe::to_line(line));
  const fe::Stack json = fe::parse_stack_json(fe::to_json(line));
  for (std::size_t i = 0; i < line.layers.size(); ++i) {
    EXPECT_EQ(again.layers[i].data, line.layers[i].data);
    EXPECT_EQ(json.layers[i].data, line.layers[i].data);
  }
  EXPECT_EQ(fe::parse_stack_line("W/Ordal | vacuum").layers[0].material, fe::Material::data);
  EXPECT_NE(error_of([] { fe::parse_stack_line("vacuum | W/Ordal 0.1 n=2 | vacuum"); }).find("unknown field"),
            std::string::npos);
}

TEST(DataLayers, OutOfRangeIsAnErrorUnlessHeld) {
  const fe::Stack stack = fe::parse_stack_line("vacuum | W 0.1 | silicon 725 | vacuum");
  const std::vector<fe::Point> points{{1.0, 0.0, 300.0}, {0.5, 0.0, 300.0}, {0.4, 0.0, 300.0}};
  EXPECT_EQ(error_of([&] { fe::evaluate_rta(stack, fe::Treatment::coherent(), fe::Polarization::mean, points); }),
            "--stack: layer 1 (W/Ordal): field \"material\": material W/Ordal covers 0.667-200 µm; asked for 0.5 "
            "µm (point 1); choose extrapolation \"hold\" to use the end values there");
  fe::EngineOptions hold;
  hold.extrapolate = fe::Extrapolation::hold;
  const auto held = fe::evaluate_rta(stack, fe::Treatment::coherent(), fe::Polarization::mean, points, hold);
  const auto at_end = fe::evaluate_rta(stack, fe::Treatment::coherent(), fe::Polarization::mean,
                                       std::vector<fe::Point>{{0.667, 0.0, 300.0}}, hold);
  EXPECT_NE(held[1].R, at_end[0].R);  // the wavelength still enters the optics; only n and k are held
  const auto warnings = fe::validity_warnings(stack, points.data(), points.size(), fe::Extrapolation::hold);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0],
            "material W/Ordal covers 0.667-200 µm; asked for 0.5 µm; 2 points outside its range take "
            "the end values (extrapolation \"hold\")");
  EXPECT_TRUE(fe::validity_warnings(stack, points.data(), points.size()).empty());
}

// A data layer costs the engine one n, k lookup per point and nothing else:
// the same stack with the looked-up values as constant layers gives the same
// bits, threaded or not.
TEST(DataLayers, DataLayerEqualsTheConstantLayerOfItsValues) {
  const fe::Stack stack = fe::parse_stack_line("vacuum | Au/Johnson 0.05 | Si/Franta 2 | vacuum");
  std::vector<fe::Point> points;
  for (double w = 0.3; w < 1.9; w += 0.037)
    for (double t : {10.0, 275.0, 500.0}) points.push_back({w, 30.0, t});
  fe::EngineOptions threaded;
  threaded.threads = 4;
  const auto rta = fe::evaluate_rta(stack, fe::Treatment::coherent(), fe::Polarization::p, points, threaded);
  for (std::size_t i = 0; i < points.size(); i += 7) {
    fe::Stack constant = stack;
    for (std::size_t l : {1u, 2u}) {
      const fe::Nk nk = stack.layers[l].data->nk(points[i].wavelength_um, points[i].temperature_k);
      constant.layers[l].material = fe::Material::dispersion;
      constant.layers[l].dispersion.n = {0.0, 0.0, nk.n};
      constant.layers[l].dispersion.k = {0.0, 0.0, nk.k};
    }
    const auto expected = fe::evaluate_rta(constant, fe::Treatment::coherent(), fe::Polarization::p, {points[i]});
    EXPECT_EQ(rta[i].R, expected[0].R);
    EXPECT_EQ(rta[i].T, expected[0].T);
  }
}
