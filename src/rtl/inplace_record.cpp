// The in-place record's encoding (inplace_record.h).
#include "rtl/inplace_record.h"

#include <array>

namespace rtl::record {

namespace {

// Packs an identity and a run of bytes into one self-checking string, and unpacks it again. Encode
// writes magic, version, identity length, identity, byte length, bytes and a CRC-64 of everything
// before it, with integers in little-endian order. Decode checks these fields in turn and returns
// nothing unless they all agree, so a truncated or extended record is refused.
constexpr std::string_view kMagic = "ZOR514IP";
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kHeader = 8 + 4 + 4;  // magic, version, identity length
constexpr std::size_t kLength = 8;
constexpr std::size_t kChecksum = 8;

constexpr std::array<std::uint64_t, 256> MakeCrcTable() {
  std::array<std::uint64_t, 256> table{};
  for (std::uint64_t i = 0; i < 256; ++i) {
    std::uint64_t crc = i;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc >> 1) ^ ((crc & 1) != 0 ? 0xC96C5795D7870F42ULL : 0);
    table[i] = crc;
  }
  return table;
}

constexpr std::array<std::uint64_t, 256> kCrcTable = MakeCrcTable();

void Put(std::string& out, std::uint64_t value, int bytes) {
  char little[8];
  for (int i = 0; i < bytes; ++i) little[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  out.append(little, static_cast<std::size_t>(bytes));
}

std::uint64_t Get(std::string_view in, std::size_t at, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) {
    // Without the unsigned cast, a byte of 0x80 or more could sign-extend and set all the higher
    // bits.
    value |= std::uint64_t{static_cast<unsigned char>(in[at + static_cast<std::size_t>(i)])}
             << (8 * i);
  }
  return value;
}

}  // namespace

// Inverting on entry and exit lets calls chain: passing the result for one piece as crc for the
// next gives the checksum of both joined.
std::uint64_t Crc64(std::string_view data, std::uint64_t crc) {
  crc = ~crc;
  for (const char c : data) {
    crc = kCrcTable[(crc ^ static_cast<unsigned char>(c)) & 0xFF] ^ (crc >> 8);
  }
  return ~crc;
}

std::uint64_t EncodedSize(std::size_t identity, std::uint64_t bytes) {
  return kHeader + identity + kLength + bytes + kChecksum;
}

std::string Encode(std::string_view identity, std::string_view bytes) {
  std::string out;
  out.reserve(static_cast<std::size_t>(EncodedSize(identity.size(), bytes.size())));
  out.append(kMagic);
  Put(out, kVersion, 4);
  Put(out, identity.size(), 4);
  out.append(identity);
  Put(out, bytes.size(), 8);
  out.append(bytes);
  // The checksum is computed before Put appends, so it doesn't cover itself.
  Put(out, Crc64(out), 8);
  return out;
}

std::optional<Record> Decode(std::string_view encoded) {
  if (encoded.size() < kHeader + kLength + kChecksum ||
      encoded.substr(0, kMagic.size()) != kMagic || Get(encoded, 8, 4) != kVersion) {
    return std::nullopt;
  }
  const std::uint64_t identity = Get(encoded, 12, 4);
  // Makes the subtraction below unable to wrap.
  if (identity > kMaxIdentity || kHeader + identity + kLength + kChecksum > encoded.size()) {
    return std::nullopt;
  }
  const std::size_t lengthAt = kHeader + static_cast<std::size_t>(identity);
  const std::uint64_t length = Get(encoded, lengthAt, 8);
  // With a 3-byte identity and 40 bytes in all, lengthAt is 19 and the length must be 40 - 19 - 8
  // - 8 = 5.
  if (length != encoded.size() - lengthAt - kLength - kChecksum) return std::nullopt;
  const std::size_t checksumAt = encoded.size() - kChecksum;
  if (Get(encoded, checksumAt, 8) != Crc64(encoded.substr(0, checksumAt))) return std::nullopt;
  return Record{std::string(encoded.substr(kHeader, static_cast<std::size_t>(identity))),
                std::string(encoded.substr(lengthAt + kLength, static_cast<std::size_t>(length)))};
}

}  // namespace rtl::record
