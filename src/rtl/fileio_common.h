// What the POSIX and the Win32 file layer share about a save: how its
// temporary file is named and how often a name is tried, and how often the
// save starts again when the file was replaced under it. For the two file
// layers (and their tests) only; nothing above the run-time layer uses it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "rtl/errors.h"

namespace rtl {

// Longest part of the file's own name that goes into a temporary file's name,
// so that a long name still leaves room for the process id, the number and
// ".tmp".
inline constexpr std::size_t kMaxBaseInTempName = 200;

// How many names a save tries for its temporary file. A name is taken only
// by a file left over from a killed process that had the same process id;
// the save takes the next number rather than touch it.
inline constexpr int kMaxTempNameAttempts = 100;

// How often a save starts again when the file was replaced under it (by
// another copy of the program) between its look and its rename.
inline constexpr int kMaxSaveAttempts = 8;

// The next number of this process's temporary files (1, 2, ...).
unsigned NextTempNumber();

// The name of a temporary file next to the file `leaf`, hidden and
// recognisable: ".<leaf>.<pid>.<number>.tmp", the leaf cut to
// kMaxBaseInTempName characters.
template <class Char>
std::basic_string<Char> TempFileName(std::basic_string_view<Char> leaf, unsigned long pid,
                                     unsigned number) {
  const auto appendNumber = [](std::basic_string<Char>& to, unsigned long n) {
    Char digits[24];
    std::size_t count = 0;
    do {
      digits[count++] = static_cast<Char>('0' + n % 10);
      n /= 10;
    } while (n != 0);
    while (count > 0) to.push_back(digits[--count]);
  };
  std::basic_string<Char> name(1, Char('.'));
  name.append(leaf.substr(0, kMaxBaseInTempName));
  name.push_back(Char('.'));
  appendNumber(name, pid);
  name.push_back(Char('.'));
  appendNumber(name, number);
  for (const char c : std::string_view(".tmp")) name.push_back(Char(c));
  return name;
}

// What one try to create a temporary file gave.
enum class TempCreated { kYes, kNameTaken, kFailed };

// Calls `create` with a fresh temporary name for `leaf` until it answers
// anything but kNameTaken, at most kMaxTempNameAttempts times; its last answer.
template <class Char, class Create>
TempCreated CreateUnderFreshName(std::basic_string_view<Char> leaf, unsigned long pid,
                                 Create create) {
  for (int attempt = 0; attempt < kMaxTempNameAttempts; ++attempt) {
    const TempCreated answer = create(TempFileName(leaf, pid, NextTempNumber()));
    if (answer != TempCreated::kNameTaken) return answer;
  }
  return TempCreated::kNameTaken;
}

// Calls `trySave` (true: saved; false: the file was replaced meanwhile, try
// again) at most kMaxSaveAttempts times. Throws EFCreateError when the file
// never stood still for a whole save.
template <class TrySave>
void SaveRetrying(const std::string& fileName, TrySave trySave) {
  for (int attempt = 0; attempt < kMaxSaveAttempts; ++attempt) {
    if (trySave()) return;
  }
  throw EFCreateError(fileName);
}

}  // namespace rtl
