// Writes into the model and the normalised bytes they give, as the close of
// the window makes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "model_print.h"
#include "rtl/numtext.h"
#include "settings/inimodel.h"
#include "settings/template.h"
#include "support/example_files.h"
#include "support/row_name.h"
#include "support/settings_file.h"

namespace settings {
namespace {

using namespace std::string_literals;

// The write step of the settings-file object, checked: the model always
// equals what reading the written bytes gives.
std::string Write(IniModel& model, std::string_view section, std::string_view key,
                  std::int32_t value) {
  std::string bytes = WriteValue(model, section, key, rtl::IntToStr(value));
  EXPECT_EQ(model, ParseIni(bytes)) << "after writing [" << section << "] " << key;
  return bytes;
}

// The five writes of a close that records `values`, on the model of `file`.
std::string Close(const std::string& file, const support::Recorded& values) {
  IniModel model = ParseIni(file);
  std::string bytes;
  for (const support::Write& write : support::CloseWrites(values)) {
    bytes = Write(model, write.key.section, write.key.name, write.value);
  }
  return bytes;
}

TEST(Template, IsTheElevenLinesOf247Bytes) {
  const std::string text = TemplateText();
  EXPECT_EQ(text, support::kTemplateText);
  EXPECT_EQ(text.size(), 247u);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 11);
}

// Opening minute 7, window at Top 10, Left 30, Height 100, Width 500.
constexpr support::Recorded kCloseValues{.opened = 7};

struct RewriteCase {
  const char* name;
  std::string before;
  std::string after;
  support::Recorded values = kCloseValues;
};

void PrintTo(const RewriteCase& c, std::ostream* os) { *os << c.name; }

class Rewriting : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(Rewriting, CloseGivesNormalisedBytes) {
  const std::string after = Close(GetParam().before, GetParam().values);
  EXPECT_EQ(after, GetParam().after);
  // A further close with the same values writes the same bytes.
  EXPECT_EQ(Close(after, GetParam().values), after);
}

const std::string kFirstClose = support::RecordedFile(kCloseValues);

// The program's two sections and five keys alone, as a close writes a file
// that held nothing else.
const std::string kProgramSections = support::RecordedFile(kCloseValues, /*comments=*/false);

using examples::kHandWritten;

const RewriteCase kRewriteCases[] = {
    {"FirstCloseFromTemplate", TemplateText(), kFirstClose},
    {"HandWrittenFile",
     kHandWritten,
     examples::kHandWrittenClosedAt7,
     {.opened = 7, .left = 40, .width = 300}},  // closed with the window as it was read
    {"EmptyFile", "", kProgramSections},
    {"OnlyPreviously", "[Previously]\nOpened At=3\n", kProgramSections},
    {"CrOnlyAndMixedLineEnds",
     "[Previously]\rOpened At=3\r\n[Position and size]\nTop of window- from top of screen=1\r"
     "Left=2\r\rHeight=3\n\rWidth=4\r",
     kProgramSections},
    {"ByteOrderMarkBeforeFirstHeader", "\xEF\xBB\xBF[Previously]\r\nOpened At=3\r\n",
     kProgramSections},
    {"BlanksInsideBrackets", "[ Previously ]\r\nOpened At=3\r\n",
     "[ Previously ]\r\nOpened At=3\r\n\r\n" + kProgramSections},
    {"KeylessEntryKeptAndKeyAppendedAfterClosingComment",
     "[Position and size]\r\nLeft 40\r\nWidth=1\r\n;end\r\n",
     "[Position and size]\r\n=Left 40\r\nWidth=500\r\n;end\r\n"
     "Top of window- from top of screen=10\r\nLeft=30\r\nHeight=100\r\n\r\n"
     "[Previously]\r\nOpened At=7\r\n"},
    {"FirstOfDuplicatesUpdated",
     "[Previously]\r\nOpened At=1\r\nOPENED AT=2\r\n[previously]\r\nOpened At=3\r\n",
     "[Previously]\r\nOpened At=7\r\nOPENED AT=2\r\n\r\n[previously]\r\nOpened At=3\r\n\r\n"
     "[Position and size]\r\nTop of window- from top of screen=10\r\nLeft=30\r\nHeight=100\r\n"
     "Width=500\r\n"},
    {"DroppedLinesBeforeLeadingBlockAreGone", "stray\r\nk=v\r\n;lead\r\nx=1\r\n",
     ";lead\r\nx=1\r\n" + kProgramSections},
    {"OnlyLeadingBlock", ";only\r\n", ";only\r\n" + kProgramSections},
    {"SemicolonSectionKeepsBrackets", "[;x]\r\nk=1\r\n", "[;x]\r\nk=1\r\n\r\n" + kProgramSections},
};

INSTANTIATE_TEST_SUITE_P(Cases, Rewriting, ::testing::ValuesIn(kRewriteCases), support::RowName{});

// The five reads of an opening from the model of `file`.
support::Recorded Open(const std::string& file) {
  const IniModel model = ParseIni(file);
  return support::OpeningReads([&](const support::Key& key) {
    return ReadIntegerFrom(model, key.section, key.name, key.fallback);
  });
}

TEST(Rewriting, FirstCloseFileIs248BytesAndReadsBack) {
  EXPECT_EQ(kFirstClose.size(), 248u);
  EXPECT_EQ(Open(kFirstClose), kCloseValues);
}

TEST(Rewriting, HandWrittenFileReadsAsExpected) {
  EXPECT_EQ(Open(kHandWritten), (support::Recorded{.opened = 12, .left = 40, .width = 300}));
}

TEST(Rewriting, NegativeAndExtremeValuesAreWrittenInDecimal) {
  IniModel model;
  Write(model, "S", "a", -1);
  EXPECT_EQ(Write(model, "S", "b", std::numeric_limits<std::int32_t>::min()),
            "[S]\r\na=-1\r\nb=-2147483648\r\n");
}

TEST(Rewriting, EmptySectionOrKeyChangesNothingButStillRenders) {
  IniModel model = ParseIni("[S]\nk = 1\n");
  EXPECT_EQ(Write(model, "", "k", 5), "[S]\r\nk=1\r\n");
  EXPECT_EQ(Write(model, "S", "", 5), "[S]\r\nk=1\r\n");
}

// Names the program never uses but a write may be given: the model must then
// still be what reading the written file gives, and the value is readable
// exactly when the names read back as written.
struct OddNameCase {
  const char* section;
  const char* key;
  bool readable;
};

void PrintTo(const OddNameCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(std::string(c.section)) << " "
      << ::testing::PrintToString(std::string(c.key));
}

class OddNames : public ::testing::TestWithParam<OddNameCase> {};

TEST_P(OddNames, ModelMatchesFileAfterWrite) {
  const OddNameCase& c = GetParam();
  IniModel model = ParseIni(";lead\n[S]\nk=1\n");
  Write(model, c.section, c.key, 77);  // checks the model against the bytes
  Write(model, c.section, c.key, 78);
  EXPECT_EQ(ReadIntegerFrom(model, c.section, c.key, -1), c.readable ? 78 : -1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OddNames,
    ::testing::Values(OddNameCase{"S", "k", true}, OddNameCase{"s", "NEW", true},
                      OddNameCase{" S ", "[k", true}, OddNameCase{"a]b", "k\x01k", true},
                      OddNameCase{"S", "a=b", false}, OddNameCase{"S", ";c", false},
                      OddNameCase{"S", " k2", false}, OddNameCase{"S", "k2\t", false},
                      OddNameCase{"S", "a\r\nb", false}, OddNameCase{"S", "a\nb", false},
                      OddNameCase{"x\ry", "k", false}, OddNameCase{";x", "k", false},
                      OddNameCase{"N", "a\n[S]", false}),
    // A row is named by the names it looks up.
    [](const auto& info) {
      return support::Spelled(info.param.section) + "_" + support::Spelled(info.param.key);
    });

}  // namespace
}  // namespace settings
