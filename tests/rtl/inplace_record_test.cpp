// The in-place record's encoding: what it encodes decodes again, and
// nothing but a complete, verified record decodes at all.
#include "rtl/inplace_record.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace {

using rtl::record::Decode;
using rtl::record::Encode;
using rtl::record::Record;

TEST(InPlaceRecord, ChecksumIsCrc64Xz) {
  EXPECT_EQ(rtl::record::Crc64("123456789"), 0x995DC9BBDF1939FAULL);
  EXPECT_EQ(rtl::record::Crc64(""), 0U);
  EXPECT_EQ(rtl::record::Crc64("6789", rtl::record::Crc64("12345")), 0x995DC9BBDF1939FAULL);
}

TEST(InPlaceRecord, WhatIsEncodedDecodes) {
  const std::string identity("\x01\x00\x00\x00\x00\x00\x00\x00\xff\x00", 10);
  const std::string cases[] = {"", "[Previously]\r\nOpened At=7\r\n", std::string(1 << 20, '\0'),
                               std::string(70000, '\r')};
  for (const std::string& bytes : cases) {
    const std::string encoded = Encode(identity, bytes);
    EXPECT_EQ(encoded.size(), rtl::record::EncodedSize(identity.size(), bytes.size()));
    EXPECT_EQ(Decode(encoded), (Record{identity, bytes})) << bytes.size();
  }
  EXPECT_EQ(Decode(Encode("", "x")), (Record{"", "x"}));
}

TEST(InPlaceRecord, TheLayoutIsFixed) {
  const std::string encoded = Encode("ID", "ab");
  EXPECT_EQ(std::string_view(encoded).substr(0, 8), "ZOR514IP");
  EXPECT_EQ(encoded.substr(8, 8), std::string("\x01\0\0\0\x02\0\0\0", 8));
  EXPECT_EQ(encoded.substr(16, 2), "ID");
  EXPECT_EQ(encoded.substr(18, 10), std::string("\x02\0\0\0\0\0\0\0ab", 10));
  EXPECT_EQ(encoded.size(), 36U);
}

// Whatever a kill or a power cut can make of a record: cut short, a sector
// lost (zeros), stale bytes of another record, a byte changed, bytes after it.
TEST(InPlaceRecord, OnlyACompleteVerifiedRecordDecodes) {
  const std::string identity = "0123456789abcdef";
  const std::string bytes(3000, 'x');
  const std::string good = Encode(identity, bytes);
  for (std::size_t cut = 0; cut < good.size(); ++cut) {
    ASSERT_EQ(Decode(std::string_view(good).substr(0, cut)), std::nullopt) << cut;
  }
  for (std::size_t at = 0; at < good.size(); ++at) {
    std::string changed = good;
    changed[at] = static_cast<char>(changed[at] ^ 0x20);
    ASSERT_EQ(Decode(changed), std::nullopt) << at;
  }
  std::string zeroed = good;
  zeroed.replace(512, 512, 512, '\0');
  EXPECT_EQ(Decode(zeroed), std::nullopt);
  EXPECT_EQ(Decode(good + '\0'), std::nullopt);
  EXPECT_EQ(Decode(good + good), std::nullopt);
  // Another record's bytes over part of it: the lengths add up, the sum not.
  const std::string other = Encode(identity, std::string(3000, 'y'));
  std::string spliced = good;
  spliced.replace(1024, 1024, other, 1024, 1024);
  EXPECT_EQ(Decode(spliced), std::nullopt);
  // An identity longer than any layer gives is no record.
  EXPECT_EQ(Decode(Encode(std::string(rtl::record::kMaxIdentity + 1, 'i'), "x")), std::nullopt);
  EXPECT_EQ(Decode(""), std::nullopt);
}

TEST(InPlaceRecord, ItsNameIsHiddenBesideTheFile) {
  EXPECT_EQ(rtl::record::RecordFileName(std::string_view("ZOR514ini.txt")),
            ".ZOR514ini.txt.inplace");
  EXPECT_EQ(rtl::record::RecordFileName(std::wstring_view(L"ZOR514ini.txt")),
            L".ZOR514ini.txt.inplace");
  const std::string longName(300, 'n');
  EXPECT_EQ(rtl::record::RecordFileName(std::string_view(longName)),
            "." + std::string(200, 'n') + ".inplace");
  EXPECT_FALSE(rtl::IsTempFileNameOf(std::string_view(".ZOR514ini.txt.inplace"),
                                     std::string_view("ZOR514ini.txt")));
}

}  // namespace
