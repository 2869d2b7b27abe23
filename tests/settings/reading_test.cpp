// Reading bytes into the model, and looking names up in it.
#include <gtest/gtest.h>

#include <string>

#include "model_print.h"
#include "settings/inimodel.h"
#include "support/row_name.h"
#include "support/settings_file.h"

namespace settings {
namespace {

using namespace std::string_literals;

// One row: the raw bytes of a file and the whole model they must give. `bytes` is a std::string
// because a row may hold a NUL byte, and `name` becomes part of the test's name, so it has to be
// unique in the table and made of letters, digits and underscores.
struct ParseCase {
  const char* name;
  std::string bytes;
  IniModel expected;
};

// gtest finds this by argument-dependent lookup; without it a failing row would be shown as a dump
// of the struct's raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class Reading : public ::testing::TestWithParam<ParseCase> {};

// Compares the complete model, so an extra, lost or reordered section or entry fails as surely as
// a wrong value.
TEST_P(Reading, GivesModel) { EXPECT_EQ(ParseIni(GetParam().bytes), GetParam().expected); }

// A section is written as name, leading-comments flag, entries. A line splits at its first '=', so
// "x=y=z" gives key "x" and value "y=z". A comment line is kept whole as a key with an empty
// value, even with '=' in it, while any other line without '=' becomes a value under an empty key,
// as "Left 40" does. The s suffix in the trimming row keeps the bytes after its NUL, which a plain
// literal would lose.
const ParseCase kReadCases[] = {
    {"Empty", "", {}},
    {"OnlyBlankLines", "\r\n \t\r\n\n\r", {}},
    {"Template",
     std::string(support::kTemplateText),
     {{";ini file for ZOR514", true, {{";", ""}}},
      {"Previously",
       false,
       {{";Records minutes past hour application last opened.", ""}, {"Opened At", "255"}}},
      {"Position and size",
       false,
       {{";Records position and size of application's form", ""},
        {"Top of window- from top of screen", "10"},
        {"Left", "50"},
        {"Height", "65"},
        {"Width", "620"}}}}},
    {"LineEndsCrLfLfCrAndNoneAtEnd",
     "[S]\r\na=1\nb=2\rc=3\r\r\nd=4\n\re=5",
     {{"S", false, {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}, {"e", "5"}}}}},
    {"TrimsControlBytesAndBlanksOnly",
     "\t [S] \x01\r\n \x1f"s + "k \t= \x7f v\xa0 \0\r\n"s,
     {{"S", false, {{"k", "\x7f v\xa0"}}}}},
    {"KindsOfLine",
     "[S]\n; c = d\nx=y=z\n=v\nk=\nLeft 40\n[\n=\n",
     {{"S",
       false,
       {{"; c = d", ""},
        {"x", "y=z"},
        {"", "v"},
        {"k", ""},
        {"", "Left 40"},
        {"", "["},
        {"", ""}}}}},
    {"HeaderNamesAreNotTrimmed",
     "[]\n[ Previously ]\n[a]b]\n[[x]]\n",
     {{"", false, {}}, {" Previously ", false, {}}, {"a]b", false, {}}, {"[x]", false, {}}}},
    {"SemicolonHeaderIsASection",
     "[S]\n[;x]\nk=1\n",
     {{"S", false, {}}, {";x", false, {{"k", "1"}}}}},
    {"LeadingCommentBlockTakesEveryLineUpToFirstHeader",
     ";lead\n;c2\nk=v\nstray\n[S]\n;c3\n",
     {{";lead", true, {{";c2", ""}, {"k", "v"}, {"", "stray"}}}, {"S", false, {{";c3", ""}}}}},
    {"LinesBeforeAnyCommentOrHeaderAreDropped",
     "a=1\nstray\n[S]\nk=v\n",
     {{"S", false, {{"k", "v"}}}}},
    {"CommentAfterDroppedLinesStartsLeadingBlock",
     "a=1\n  ; lead \nb=2\n[S]\n",
     {{"; lead", true, {{"b", "2"}}}, {"S", false, {}}}},
    {"ByteOrderMarkHidesFirstHeader",
     "\xEF\xBB\xBF[Previously]\r\nOpened At=5\r\n[Next]\r\nk=1\r\n",
     {{"Next", false, {{"k", "1"}}}}},
    {"ByteOrderMarkThenCommentStartsLeadingBlock",
     "\xEF\xBB\xBF[Previously]\r\n;c\r\nOpened At=5\r\n",
     {{";c", true, {{"Opened At", "5"}}}}},
    {"DuplicatesAreAllHeld",
     "[S]\nk=1\nK=2\n[s]\nk=3\n",
     {{"S", false, {{"k", "1"}, {"K", "2"}}}, {"s", false, {{"k", "3"}}}}},
    {"BackslashAtLineEndIsPlain", "[S]\nk=a\\\nl=b\n", {{"S", false, {{"k", "a\\"}, {"l", "b"}}}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, Reading, ::testing::ValuesIn(kReadCases), support::RowName{});

// No value in kLookupFile is negative, so -1 cannot be mistaken for a stored one.
struct LookupCase {
  const char* section;
  const char* key;
  std::int32_t expected;  // -1 means the default was given
};

// One file with every trap a lookup can fall into.
const std::string kLookupFile =
    ";lead\nLead=1\n"
    "[Previously]\nOpened At=5\nopened at=6\n;c=7\n=8\n"
    "[PREVIOUSLY]\nOther=9\n"
    "[ Blank ]\nk=10\n"
    "[a[b]\nk=11\n"
    "[@]\nk=12\n"
    "[\xC4]\nk=13\n"
    "[]\nk=14\n"
    "[;x]\nk=15\n";

// The names go through std::string so that gtest prints them quoted, with unprintable bytes
// escaped, and not as pointers. Neither may be null.
void PrintTo(const LookupCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(std::string(c.section)) << " "
      << ::testing::PrintToString(std::string(c.key));
}

class Lookup : public ::testing::TestWithParam<LookupCase> {};

// The values in the file all differ, so a wrong result tells which entry was matched: 6 instead of
// 5 would mean the later duplicate key won.
TEST_P(Lookup, FindsFirstMatchIgnoringAsciiCaseOnly) {
  const LookupCase& c = GetParam();
  EXPECT_EQ(ReadIntegerFrom(ParseIni(kLookupFile), c.section, c.key, -1), c.expected);
}

// "Other" gives -1 although the second [PREVIOUSLY] holds 9: the search stays in the first section
// that matches. Names asked for are not trimmed, and an empty or semicolon name finds nothing,
// though "[]" and "[;x]" both hold a k. The rows with '{' and '`' would give 11 and 12 if case
// were folded by setting bit 0x20 on every byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, Lookup,
    ::testing::Values(LookupCase{"Previously", "Opened At", 5},
                      LookupCase{"pREVIOUSLY", "OPENED AT", 5},
                      LookupCase{"Previously", "Other", -1},  // later duplicate
                      LookupCase{"Previously", ";c", -1}, LookupCase{"Previously", ";c=7", -1},
                      LookupCase{"Previously", "", -1}, LookupCase{"Previously", "Opened At ", -1},
                      LookupCase{"Blank", "k", -1}, LookupCase{" Blank ", "k", 10},
                      LookupCase{"A[B", "K", 11}, LookupCase{"A{B", "K", -1},  // '{' is '[' + 0x20
                      LookupCase{"@", "k", 12}, LookupCase{"`", "k", -1},      // '`' is '@' + 0x20
                      LookupCase{"\xC4", "k", 13},
                      LookupCase{"\xE4", "k", -1},  // not an ASCII letter
                      LookupCase{"", "k", -1}, LookupCase{";x", "k", -1},
                      LookupCase{";lead", "Lead", -1}, LookupCase{"Missing", "k", -1}),
    // A row is named by the names it looks up.
    [](const auto& info) {
      // Both names are needed, since many rows share a section or a key and gtest refuses
      // duplicate test names.
      return support::Spelled(info.param.section) + "_" + support::Spelled(info.param.key);
    });

}  // namespace
}  // namespace settings
