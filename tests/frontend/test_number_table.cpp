// The one reader of numeric tables and the one word splitter: what a table
// file is, read the same way by material tables, fit data and responses.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "kelvara/frontend/fit/fit_data.h"
#include "kelvara/frontend/materials/optical_data.h"
#include "kelvara/frontend/radiometry/emittance.h"
#include "kelvara/frontend/text/errors.h"
#include "kelvara/frontend/text/table.h"
#include "text/words.h"

namespace kelvara::frontend {
namespace {

std::string error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const InputError& e) {
    return e.what();
  }
  return "no error";
}

TableFormat columns(std::size_t low, std::size_t high) {
  TableFormat format;
  format.min_columns = low;
  format.max_columns = high;
  return format;
}

TEST(Words, SplitAtRunsOfSeparatorsOnly) {
  using detail::split_words;
  using V = std::vector<std::string_view>;
  EXPECT_EQ(split_words("  silica\t0.1  coherent n=1.45\r\n"), (V{"silica", "0.1", "coherent", "n=1.45"}));
  EXPECT_EQ(split_words(" \t\n"), V{});
  EXPECT_EQ(split_words("1,2,,3", detail::Separators(" ,")), (V{"1", "2", "3"}));
  EXPECT_EQ(split_words("1,2", detail::kWhiteSpace), (V{"1,2"}));
  // Everything but letters and digits separates: a header's words.
  constexpr auto letters = detail::Separators::all_but("abcdefghijklmnopqrstuvwxyz0123456789");
  EXPECT_EQ(split_words("wavelength (nm), n/k:cm-1", letters), (V{"wavelength", "nm", "n", "k", "cm", "1"}));
  // Bytes above 0x7f are bytes like any other: no sign extension mixes them up.
  EXPECT_EQ(split_words("a\xc2\xb5 b", detail::Separators("\xb5 ")), (V{"a\xc2", "b"}));
  std::size_t from = 0;
  EXPECT_EQ(detail::next_word("ab  cd", from), "ab");
  EXPECT_EQ(from, 2u);
  EXPECT_EQ(detail::next_word("ab  cd", from), "cd");
  EXPECT_TRUE(detail::next_word("ab  cd", from).empty());
}

// The same table written every way a table file may be: the same header,
// rows and lines.
TEST(NumberTable, EveryWayOfWritingOneTable) {
  const char* const texts[] = {
      "wavelength,n,k\n0.5,1.5,0.01\n0.6,1.6,0\n",
      "wavelength;n;k\n0.5;1.5;0.01\n0.6;1.6;0\n",
      "wavelength\tn\tk\n0.5\t1.5\t0.01\n0.6\t1.6\t0\n",
      "wavelength n k\n0.5   1.5 0.01\n  0.6 1.6 0\n",
      "wavelength, n, k\r\n0.5 , 1.5 ,0.01,\r\n0.6,\t1.6,\t0\r\n",  // padding, a closing comma, CRLF
      "\xEF\xBB\xBFwavelength,n,k\n0.5,1.5,0.01 # first\n0.6,1.6,+0\n",
      "wavelength,n,k\n0.5,1.5,0.01\n,,\n0.6,1.6,0",  // a spreadsheet's empty row; no final line end
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const NumberTable table = parse_number_table(text, "t.csv", columns(3, 3));
    EXPECT_EQ(table.header_line, 1u);
    EXPECT_EQ(table.header.substr(0, 10), "wavelength");
    EXPECT_EQ(table.columns, 3u);
    EXPECT_EQ(table.values, (std::vector<double>{0.5, 1.5, 0.01, 0.6, 1.6, 0.0}));
    EXPECT_EQ(table.lines.front(), 2u);
    EXPECT_EQ(table.column(1), (std::vector<double>{1.5, 1.6}));
  }
  // Comments and blank lines before, between and after; no header.
  const NumberTable bare = parse_number_table("# made by hand\n\n1 2\n  # note\n3 4 # end\n\n", "t", columns(2, 2));
  EXPECT_EQ(bare.header_line, 0u);
  EXPECT_EQ(bare.lines, (std::vector<std::size_t>{3, 5}));
  EXPECT_EQ(bare.values, (std::vector<double>{1, 2, 3, 4}));
  // A header may open with an empty field (a spreadsheet's index column).
  EXPECT_EQ(parse_number_table(",R,sigma\n0,0.5,0.1\n", "t", columns(3, 3)).header, ",R,sigma");
  EXPECT_EQ(parse_number_table("# nothing\n", "t", columns(1, 3)).rows(), 0u);
}

// Every line that cannot be a row of the table is refused with its line and
// what is wrong; lines that only look like a header (infinity, NaN, a number
// with two points) are rows.
TEST(NumberTable, FaultyLinesAreNamed) {
  struct Case {
    const char* text;
    std::size_t low, high;
    const char* message;
  };
  const Case cases[] = {
      {"1,2\n3,,4\n", 2, 3, "t.csv: line 2: field 2 is empty (two separators with nothing between)"},
      {"h\n,1,2\n", 2, 3, "t.csv: line 2: field 1 is empty (two separators with nothing between)"},
      {"1,2\n3,4,,\n", 2, 3, "t.csv: line 2: field 3 is empty (two separators with nothing between)"},
      {"0,5;1,2\n", 2, 4,
       "t.csv: line 1: fields separated by commas and by semicolons on one line (decimal commas? numbers are "
       "written with a point)"},
      {"1 0,5\n", 2, 3,
       "t.csv: line 1: fields separated by spaces and by commas on one line (decimal commas? numbers are written "
       "with a point)"},
      {"1 2 3,\n", 3, 3, "t.csv: line 1: fields separated by spaces and by commas"},
      {"names\nmore names\n1 2\n", 2, 2, "t.csv: line 2: not a number: \"more\" (one header line may come first)"},
      {"1 2\nnames\n", 2, 2, "t.csv: line 2: not a number: \"names\" (one header line may come first)"},
      {"0.5.1 2\n", 2, 2, "t.csv: line 1: not a number: \"0.5.1\""},
      {"1 x\n", 2, 2, "t.csv: line 1: not a number: \"x\""},
      {"inf 2\n", 2, 2, "t.csv: line 1: not a finite number: inf"},
      {"NaN,2\n", 2, 2, "t.csv: line 1: not a finite number: NaN"},
      {"1 1e999\n", 2, 2, "t.csv: line 1: not a finite number: 1e999"},
      {"1 1e-400\n", 2, 2, "t.csv: line 1: the number 1e-400 is too small for a double (it would be read as 0)"},
      {"1\n", 2, 3, "t.csv: line 1: 1 columns; expected 2 to 3"},
      {"1 2 3 4\n", 2, 2, "t.csv: line 1: 4 columns; expected 2"},
      {"1 2 3\n\n1 2\n", 2, 3, "t.csv: line 3: 2 columns where the first row has 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string message = error_of([&] { parse_number_table(c.text, "t.csv", columns(c.low, c.high)); });
    EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
  }
  // A caller words the problem; the reader names the line.
  TableFormat worded = columns(2, 2);
  worded.wording = [](const TableProblem& p) {
    return "field " + std::to_string(p.index) + " of \"" + std::string(p.text) + "\": " + std::string(p.field);
  };
  EXPECT_EQ(error_of([&] { parse_number_table("1 2\n\n3 four # !\n", "w", worded); }),
            "w: line 3: field 1 of \"3 four\": four");
  // A row of a million fields is counted, not kept.
  std::string wide = "1";
  for (int i = 0; i < 1000000; ++i) wide += ",1";
  EXPECT_EQ(error_of([&] { parse_number_table(wide, "t", columns(2, 3)); }),
            "t: line 1: 1000001 columns; expected 2 to 3");
}

TEST(NumberTable, SizeIsBoundedInMemoryAndOnDisk) {
  TableFormat small = columns(1, 1);
  small.max_bytes = std::size_t{1} << 20;
  small.what = "list file";
  small.too_large = "not a list";
  const std::string big((std::size_t{1} << 20) + 1, '\n');
  EXPECT_EQ(error_of([&] { parse_number_table(big, "m", small); }), "m: larger than 1 MiB: not a list");
  const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "kelvara-number-table";
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "list.txt").string();
  std::ofstream(path) << big;
  EXPECT_EQ(error_of([&] { read_number_table(path, small); }),
            path + ": cannot read the list file: larger than 1 MiB: not a list");
  std::ofstream(path) << "1\n2\n";
  EXPECT_EQ(read_number_table(path, small).values, (std::vector<double>{1.0, 2.0}));
  EXPECT_EQ(error_of([&] { read_number_table(dir.string(), small); }),
            dir.string() + ": cannot read the list file: it is a directory");
}

// Material tables, measured data and responses are one format: what one
// accepts the others do, and all refuse what is ambiguous, naming the line.
TEST(NumberTable, MaterialTablesFitDataAndResponsesReadAlike) {
  const char* const accepted[] = {
      "lambda um; n; k\n0.5;1.5;0.01\n0.6;1.6;0.02\n",
      "0.5 1.5 0.01 # measured\n0.6\t1.6\t0.02\n",
      "# two rows\nwavelength,n,k,\n0.5,1.5,0.01,\n0.6,1.6,0.02,\n",
  };
  for (const char* text : accepted) {
    SCOPED_TRACE(text);
    const auto rows = parse_number_rows(text, "d.csv", 2, 3, "2 or 3 columns");
    EXPECT_EQ(rows, (std::vector<std::vector<double>>{{0.5, 1.5, 0.01}, {0.6, 1.6, 0.02}}));
    EXPECT_EQ(parse_text_table(text, "m.csv").nk(0.6, 300).k, 0.02);
  }
  const char* const two_columns[] = {"lambda um; response\n0.5;1.5\n0.6;1.6\n", "0.5 1.5 # measured\n0.6\t1.6\n",
                                     "# two rows\nwavelength,response,\n0.5,1.5,\n0.6,1.6,\n"};
  for (const char* text : two_columns) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_number_rows(text, "d.csv", 2, 3, "2 or 3 columns"),
              (std::vector<std::vector<double>>{{0.5, 1.5}, {0.6, 1.6}}));
    EXPECT_EQ(parse_response(text, "r.csv").value, (std::vector<double>{1.5, 1.6}));
  }
  const char* const refused[] = {"wavelength,n,k\n0.6,,1.6,0.02\n", "wavelength\n0,6;1,6;0,02\n",
                                 "wavelength\n0.6 1,6 0.02\n"};
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    const std::string data = error_of([&] { parse_number_rows(text, "d.csv", 2, 3, "2 or 3 columns"); });
    const std::string material = error_of([&] { parse_text_table(text, "m.csv"); });
    const std::string response = error_of([&] { parse_response(text, "r.csv"); });
    EXPECT_EQ(data.rfind("d.csv: line 2: not a row of finite numbers: ", 0), 0u) << data;
    EXPECT_EQ(material.rfind("m.csv: line 2: ", 0), 0u) << material;
    EXPECT_EQ(response.rfind("r.csv: line 2: ", 0), 0u) << response;
  }
  // Measured data may open with several lines of names and settings, as a
  // spectrometer exports them; a material table reads its unit from its one
  // header and refuses a second. Names after the first row are refused.
  const char* const export_text = "Instrument X\nscan 2 nm\nwavelength,R\n0.5,0.31\n0.6,0.33\n";
  EXPECT_EQ(parse_number_rows(export_text, "d.csv", 2, 3, "2 or 3 columns"),
            (std::vector<std::vector<double>>{{0.5, 0.31}, {0.6, 0.33}}));
  EXPECT_EQ(error_of([&] { parse_text_table("wavelength\nn k\n0.5 1.5 0.01\n", "m.csv"); }).rfind("m.csv: line 2: ", 0),
            0u);
  EXPECT_EQ(error_of([&] { parse_number_rows("0.5,0.31\nR\n0.6,0.33\n", "d.csv", 2, 3, "2 or 3 columns"); }),
            "d.csv: line 2: not a row of finite numbers: R (lines of names may only come before the first row)");
}

}  // namespace
}  // namespace kelvara::frontend
