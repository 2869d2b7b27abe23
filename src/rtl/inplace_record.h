// The record a rewrite in place writes beside the file before it touches
// the file (both file layers): the new bytes, their length, a checksum, and
// what identifies the file they are for. A rewrite longer than one whole
// write (save_plan.h) can be stopped part-way by a kill or a power cut; the
// next opening or save that finds a complete record of a save that is gone
// finishes the rewrite from it before it reads the file, then removes it.
// Only the C++ library is used here: the encoding is the same bytes on both
// systems.
//
// Layout (integers little-endian):
//   8 bytes   "ZOR514IP"
//   4 bytes   format version, 1
//   4 bytes   length of the identity, at most kMaxIdentity
//   identity  opaque bytes each layer gives (Linux: device and inode number)
//   8 bytes   length of the new bytes
//   new bytes
//   8 bytes   CRC-64 (the XZ variant) of everything before it
// A record is complete only when every part is there, its lengths add up
// to its size exactly and its checksum matches; anything else (a record cut
// short by a kill, sectors a power cut lost) decodes to nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "rtl/fileio_common.h"

namespace rtl::record {

inline constexpr std::size_t kMaxIdentity = 256;

// What a complete record holds.
struct Record {
  std::string identity;  // the file it is for
  std::string bytes;     // what the file is to hold

  bool operator==(const Record&) const = default;
};

// The record of a rewrite of the file `identity` names to `bytes`.
std::string Encode(std::string_view identity, std::string_view bytes);

// The record `encoded` holds, if it is complete and verified; nullopt
// otherwise.
std::optional<Record> Decode(std::string_view encoded);

// The encoded size of a record of `bytes` bytes for an identity of
// `identity` bytes.
std::uint64_t EncodedSize(std::size_t identity, std::uint64_t bytes);

// CRC-64/XZ of `data`, continuing from `crc` (0 to start).
std::uint64_t Crc64(std::string_view data, std::uint64_t crc = 0);

// The record's name beside the file `leaf`: ".<leaf>.inplace", the leaf cut
// as in temporary names, so that it stays within a file name's length.
template <class Char>
std::basic_string<Char> RecordFileName(std::basic_string_view<Char> leaf) {
  std::basic_string<Char> name(1, Char('.'));
  name.append(leaf.substr(0, kMaxBaseInTempName));
  for (const char c : std::string_view(".inplace")) name.push_back(Char(c));
  return name;
}

}  // namespace rtl::record
