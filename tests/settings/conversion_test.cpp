// Values read as numbers (or not), as they stand in the file, and numbers
// written as text.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "rtl/numtext.h"
#include "settings/inimodel.h"
#include "support/row_name.h"

namespace settings {
namespace {

using namespace std::string_literals;

// No row below expects 4242, so a default that comes back can't be mistaken for a number read from
// the value.
constexpr std::int32_t kDefault = 4242;
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

// The value is a std::string, not a C string, because some rows hold a NUL byte and what follows
// it must reach the parser.
struct ConversionCase {
  std::string value;                     // the bytes after "K=" in the file
  std::optional<std::int32_t> expected;  // std::nullopt: the default is given
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the type's namespace.
// PrintToString escapes control bytes, which keeps tabs and NULs visible in a failure message.
void PrintTo(const ConversionCase& c, std::ostream* os) {
  *os << "K=" << ::testing::PrintToString(c.value);
}

class Conversion : public ::testing::TestWithParam<ConversionCase> {};

// A row is named by the value it reads.
const auto kValueName = [](const auto& info) { return support::Spelled(info.param.value); };

// Each value goes through the parser and the model's integer read, not straight to
// rtl::TryStrToInt, so blanks and quotes around a number are covered too: "  12 \t" reads as 12
// here, while TryStrToInt alone refuses "5 ".
TEST_P(Conversion, ReadsValueOrDefault) {
  const ConversionCase& c = GetParam();
  const IniModel model = ParseIni("[S]\r\nK=" + c.value + "\r\n");
  EXPECT_EQ(ReadIntegerFrom(model, "S", "K", kDefault), c.expected.value_or(kDefault));
}

// Prefixed numbers ($, x and 0x hexadecimal, % binary, & octal) may fill all 32 bits and are taken
// as a bit pattern: $FFFFFFFF is -1, and a minus sign then negates that, so -$FFFFFFFF is 1. A NUL
// after a digit ends the number. The longest text that converts has 255 characters (253 zeros and
// "12"); enclosing quotes don't count towards it. Values must differ within a suite, since
// GoogleTest rejects duplicate row names.
INSTANTIATE_TEST_SUITE_P(
    Numbers, Conversion,
    ::testing::Values(
        ConversionCase{"12", 12}, ConversionCase{"+12", 12}, ConversionCase{"  12 \t", 12},
        ConversionCase{"\"12\"", 12}, ConversionCase{"' 12'", 12}, ConversionCase{"'\t12'", 12},
        ConversionCase{"007", 7}, ConversionCase{"-0", 0}, ConversionCase{"$1F", 31},
        ConversionCase{"0x1F", 31}, ConversionCase{"0X1f", 31}, ConversionCase{"x1F", 31},
        ConversionCase{"X1f", 31}, ConversionCase{"%101", 5}, ConversionCase{"&17", 15},
        ConversionCase{"+$10", 16}, ConversionCase{"2147483647", 2147483647},
        ConversionCase{"-2147483648", kMin}, ConversionCase{"$7FFFFFFF", 2147483647},
        ConversionCase{"$FFFFFFFF", -1}, ConversionCase{"$80000000", kMin},
        ConversionCase{"-$80000000", kMin}, ConversionCase{"-0x1", -1},
        ConversionCase{"-$FFFFFFFF", 1}, ConversionCase{"$00000000FFFFFFFF", -1},
        ConversionCase{"%" + std::string(32, '1'), -1}, ConversionCase{"&37777777777", -1},
        ConversionCase{"&20000000000", kMin}, ConversionCase{"1\0abc"s, 1},
        ConversionCase{"$1F\0 junk"s, 31}, ConversionCase{std::string(253, '0') + "12", 12},
        ConversionCase{"\"" + std::string(253, '0') + "1\"", 1}),
    kValueName);

// Decimal doesn't wrap as the prefixed forms do: 2147483648 gives the default though $80000000 is
// a number. $100000000, % with 33 digits and &40000000000 are all 2^32, one past the largest
// pattern. The literals with \0 are split before the "1", which would otherwise join the octal
// escape; a NUL with no digit before it gives the default. The last two rows are too long at 256
// and 257 characters, and the final one shows that bytes after a NUL count too.
INSTANTIATE_TEST_SUITE_P(
    Defaults, Conversion,
    ::testing::Values(ConversionCase{"", std::nullopt}, ConversionCase{"12abc", std::nullopt},
                      ConversionCase{"1.5", std::nullopt}, ConversionCase{"1 2", std::nullopt},
                      ConversionCase{"1e3", std::nullopt}, ConversionCase{"$", std::nullopt},
                      ConversionCase{"-", std::nullopt}, ConversionCase{"+", std::nullopt},
                      ConversionCase{"0x", std::nullopt}, ConversionCase{"x", std::nullopt},
                      ConversionCase{"%", std::nullopt}, ConversionCase{"&", std::nullopt},
                      ConversionCase{"+-1", std::nullopt}, ConversionCase{"- 1", std::nullopt},
                      ConversionCase{"12-", std::nullopt}, ConversionCase{"$-1", std::nullopt},
                      ConversionCase{"FF", std::nullopt}, ConversionCase{"%2", std::nullopt},
                      ConversionCase{"&8", std::nullopt}, ConversionCase{"$G", std::nullopt},
                      ConversionCase{"2147483648", std::nullopt},
                      ConversionCase{"-2147483649", std::nullopt},
                      ConversionCase{"99999999999999999999", std::nullopt},
                      ConversionCase{"$100000000", std::nullopt},
                      ConversionCase{"-$100000000", std::nullopt},
                      ConversionCase{"%1" + std::string(32, '0'), std::nullopt},
                      ConversionCase{"&40000000000", std::nullopt},
                      ConversionCase{"\"12", std::nullopt}, ConversionCase{"\"12'", std::nullopt},
                      ConversionCase{"''", std::nullopt}, ConversionCase{"' '", std::nullopt},
                      ConversionCase{"-\0"s
                                     "1",
                                     std::nullopt},
                      ConversionCase{"$\0"s
                                     "1",
                                     std::nullopt},
                      ConversionCase{"\"\0"s
                                     "1\"",
                                     std::nullopt},
                      ConversionCase{std::string(254, '0') + "12", std::nullopt},
                      ConversionCase{"1\0"s + std::string(255, 'x'), std::nullopt}),
    kValueName);

TEST(TryStrToInt, SkipsOnlyLeadingBlanksAndTabs) {
  EXPECT_EQ(rtl::TryStrToInt(" \t 5"), 5);
  EXPECT_EQ(rtl::TryStrToInt("\n5"), std::nullopt);
  EXPECT_EQ(rtl::TryStrToInt("5 "), std::nullopt);
  // Skipped blanks count towards the length: 254 of them and the digit make 255 characters, which
  // still converts, and one more blank does not.
  EXPECT_EQ(rtl::TryStrToInt(std::string(254, ' ') + "5"), 5);
  EXPECT_EQ(rtl::TryStrToInt(std::string(255, ' ') + "5"), std::nullopt);
}

TEST(IntToStr, WritesPlainDecimal) {
  EXPECT_EQ(rtl::IntToStr(0), "0");
  EXPECT_EQ(rtl::IntToStr(7), "7");
  EXPECT_EQ(rtl::IntToStr(255), "255");
  EXPECT_EQ(rtl::IntToStr(-1), "-1");
  // The lowest value has no positive counterpart in its own type, so code that negates first and
  // then writes digits would overflow here and on the 64-bit minimum below.
  EXPECT_EQ(rtl::IntToStr(kMin), "-2147483648");
  EXPECT_EQ(rtl::IntToStr(std::numeric_limits<std::int32_t>::max()), "2147483647");
  EXPECT_EQ(rtl::IntToStr(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
}

}  // namespace
}  // namespace settings
