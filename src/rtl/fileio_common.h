// What the POSIX and the Win32 file layer share about a save: how its
// temporary file is named and recognised, how often a fresh name is tried,
// how long a save starts again when the file is replaced under it, which
// error a failed save reports, how a rewrite in place pads its bytes, and
// how a file is read whole to the size it had. For the two file layers (and
// their tests) only; nothing above the run-time layer uses it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "rtl/errors.h"

namespace rtl {

// Longest part of the file's own name that goes into a temporary file's name,
// so that a long name still leaves room for the token and ".tmp".
inline constexpr std::size_t kMaxBaseInTempName = 200;

// Hex digits of the random token in a temporary file's name.
inline constexpr std::size_t kTempTokenDigits = 16;

// How many names a save tries for its temporary file. With random names a
// name is taken only by chance or by another user who fills the folder with
// names of ours; either way the save takes another rather than touch it.
inline constexpr int kMaxTempNameAttempts = 100;

// How long a save keeps starting again when the file was replaced under it
// (by other copies of the program closing at the same time) between its look
// and its rename. Bounded by time, not by a count: many copies replacing the
// file one after another must not make one of them give up.
inline constexpr std::chrono::milliseconds kSaveRetryWindow{1000};

// 64 random bits from the system's source of randomness (the C++ library's
// random_device: getrandom on Linux, the system's generator on Windows).
std::uint64_t RandomToken();

// The name of a temporary file next to the file `leaf`, hidden, recognisable
// and unguessable: ".<leaf>.<token as 16 lowercase hex digits>.tmp", the leaf
// cut to kMaxBaseInTempName characters.
template <class Char>
std::basic_string<Char> TempFileName(std::basic_string_view<Char> leaf, std::uint64_t token) {
  std::basic_string<Char> name(1, Char('.'));
  name.append(leaf.substr(0, kMaxBaseInTempName));
  name.push_back(Char('.'));
  for (std::size_t i = kTempTokenDigits; i-- > 0;) {
    name.push_back(static_cast<Char>("0123456789abcdef"[(token >> (4 * i)) & 0xF]));
  }
  for (const char c : std::string_view(".tmp")) name.push_back(Char(c));
  return name;
}

// True when `entry` is a name TempFileName gives for `leaf`, whatever its
// token: a temporary file of a save of that file.
template <class Char>
bool IsTempFileNameOf(std::basic_string_view<Char> entry, std::basic_string_view<Char> leaf) {
  const std::basic_string_view<Char> base = leaf.substr(0, kMaxBaseInTempName);
  constexpr std::size_t kFixed = 1 + 1 + kTempTokenDigits + 4;  // ".", ".", token, ".tmp"
  if (entry.size() != base.size() + kFixed || entry[0] != Char('.') ||
      entry.substr(1, base.size()) != base || entry[1 + base.size()] != Char('.')) {
    return false;
  }
  const std::basic_string_view<Char> token = entry.substr(2 + base.size(), kTempTokenDigits);
  for (const Char c : token) {
    if (!((c >= Char('0') && c <= Char('9')) || (c >= Char('a') && c <= Char('f')))) return false;
  }
  const std::basic_string_view<Char> suffix = entry.substr(2 + base.size() + kTempTokenDigits);
  return suffix.size() == 4 && suffix[0] == Char('.') && suffix[1] == Char('t') &&
         suffix[2] == Char('m') && suffix[3] == Char('p');
}

// What one try to create a temporary file gave.
enum class TempCreated { kYes, kNameTaken, kFailed };

// Calls `create` with a fresh temporary name for `leaf`, its token from
// `nextToken()`, until it answers anything but kNameTaken, at most
// kMaxTempNameAttempts times; its last answer.
template <class Char, class NextToken, class Create>
TempCreated CreateUnderFreshName(std::basic_string_view<Char> leaf, NextToken nextToken,
                                 Create create) {
  for (int attempt = 0; attempt < kMaxTempNameAttempts; ++attempt) {
    const TempCreated answer = create(TempFileName(leaf, nextToken()));
    if (answer != TempCreated::kNameTaken) return answer;
  }
  return TempCreated::kNameTaken;
}

// The largest settings file a read takes whole: far more than any file made
// by hand or by the program (about 250 bytes), far less than a machine's
// memory. A larger one is not read ("Unable to open file"), and so not
// saved over either, since a close reads the file first.
inline constexpr std::uint64_t kMaxSettingsFile = std::uint64_t{64} << 20;

// Calls `trySave` (true: saved; false: the file was replaced meanwhile, try
// again) until it saves, for at most kSaveRetryWindow after the first try
// (which always runs, and is always followed by at least one more), as
// `now()` (a std::chrono::duration of a monotonic clock) tells the time.
// Throws EFCreateError when the file never stood still for a whole save.
template <class Now, class TrySave>
void SaveRetrying(const std::string& fileName, Now now, TrySave trySave) {
  const auto deadline = now() + kSaveRetryWindow;
  for (int attempt = 0;; ++attempt) {
    if (trySave()) return;
    if (attempt > 0 && now() >= deadline) break;
  }
  throw EFCreateError(fileName);
}

// The same, by the C++ library's steady clock.
template <class TrySave>
void SaveRetrying(const std::string& fileName, TrySave trySave) {
  SaveRetrying(
      fileName, [] { return std::chrono::steady_clock::now().time_since_epoch(); }, trySave);
}

// What a failed save was doing: giving the file its name (creating,
// opening, replacing it) or its bytes (writing, flushing them).
enum class SaveStep { kName, kBytes };

// The one way a save fails: a failure of its bytes, or a full disk or quota
// at any step, is "Stream write error" (EWriteError); any other failure
// "Unable to create file" (EFCreateError). `diskFull`: the system's error
// says the disk or the user's quota is full.
[[noreturn]] void FailSave(const std::string& fileName, SaveStep step, bool diskFull);

// `filler` repeated, and cut, to `length` bytes; nothing without filler.
std::string Padding(std::string_view filler, std::size_t length);

// `text` followed by Padding up to `length` bytes in all: with the settings
// file's filler (empty lines, which the reading rules drop) the padded text
// reads as the text itself. The text alone without filler, or where it is
// that long already.
std::string Padded(std::string_view text, std::size_t length, std::string_view filler);

// A file of `size` bytes (as it was when opened), read whole by calls of
// `readSome(buffer, count, offset)`, which reads at most `count` bytes at
// `offset` and answers how many (0 at the end of the file), or nullopt on an
// error. Reads up to `size` bytes and cuts the contents to what was read
// (the file may have been cut meanwhile; a writer that goes on appending is
// not followed). nullopt on an error, or for a file larger than `limit` (the
// machine's memory) or than can be allocated: reading it could only end in
// the allocator's failure.
template <class ReadSome>
std::optional<std::string> ReadToSize(std::uint64_t size, std::uint64_t limit, ReadSome readSome) {
  if (size > limit) return std::nullopt;
  std::string contents;
  try {
    contents.resize(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  std::size_t got = 0;
  while (got < contents.size()) {
    const std::optional<std::size_t> n =
        readSome(contents.data() + got, contents.size() - got, got);
    if (!n) return std::nullopt;
    if (*n == 0) break;
    got += *n;
  }
  contents.resize(got);
  return contents;
}

}  // namespace rtl
