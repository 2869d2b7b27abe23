// What the failing-calls tests of both file layers check of a save made
// under faults: what bore the file's name before, what the save is to give,
// and what it left, as each test sees it with its own system's calls (never
// the code under test); and the sweep that fails every step of a save. The
// checks are the same on both systems; only the looking differs.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "support/call_faults.h"
#include "support/file_outcome.h"

namespace support {

// What bears the name before the save.
enum class Start {
  kNoFile,
  kFile,               // the old bytes under one name
  kFileWithAttribute,  // the same, with a user attribute (Linux)
  kTwoNames,           // the old bytes with a second name "second" (a hard link)
};

// What the save answers, and how the file ends.
enum class Result {
  kReplaced,               // saved: the new bytes in a new file (renamed or replaced over the old)
  kInPlace,                // saved: the new bytes in the same file
  kWriteError,             // "Stream write error": the file as it was (or still none)
  kCreateError,            // "Unable to create file": the file as it was (or still none)
  kWriteErrorPartWritten,  // "Stream write error", the old bytes unreadable: the new
                           // bytes cut short after five, then the old ones
};

// What a save left, as the test saw it.
struct SaveLeft {
  std::string outcome;                // as SaveOutcome gives it
  std::vector<std::string> missed;    // the faults that never fired
  std::optional<std::string> bytes;   // under the name; nullopt: nothing bears it
  bool sameFile = false;              // the file that bore the name before bears it still
  std::optional<std::string> second;  // under the second name, where there was one
};

// Checks that the save gave `result`, from `oldBytes` to `newBytes`, and that
// each of its faults fired (a case whose fault never fired tested nothing).
inline void ExpectResult(Start start, Result result, const SaveLeft& left,
                         const std::string& oldBytes, const std::string& newBytes) {
  EXPECT_EQ(left.missed, std::vector<std::string>{}) << "faults that never fired";
  switch (result) {
    case Result::kReplaced:
    case Result::kInPlace:
      EXPECT_EQ(left.outcome, kSavedOutcome);
      EXPECT_EQ(left.bytes, newBytes);
      if (start != Start::kNoFile) {
        EXPECT_EQ(left.sameFile, result == Result::kInPlace) << "the same file";
      }
      break;
    case Result::kWriteError:
    case Result::kCreateError:
      EXPECT_EQ(left.outcome,
                result == Result::kWriteError ? kWriteErrorOutcome : CreateErrorOutcome());
      if (start == Start::kNoFile) {
        EXPECT_EQ(left.bytes, std::nullopt);
      } else {
        EXPECT_EQ(left.bytes, oldBytes);
        EXPECT_TRUE(left.sameFile) << "the same file";
      }
      break;
    case Result::kWriteErrorPartWritten:
      EXPECT_EQ(left.outcome, kWriteErrorOutcome);
      EXPECT_EQ(left.bytes, newBytes.substr(0, 5) + oldBytes.substr(5));
      break;
  }
  if (start == Start::kTwoNames) {
    EXPECT_EQ(left.second, left.bytes);
  }
}

// Checks that a save under one fault of a sweep left one whole version: it
// succeeded with `newBytes`, or failed with one of its two messages and the
// file as it was (or still none). True: it succeeded.
inline bool ExpectOneWholeVersion(Start start, const SaveLeft& left, const std::string& oldBytes,
                                  const std::string& newBytes) {
  const bool saved = left.outcome == kSavedOutcome;
  if (saved) {
    EXPECT_EQ(left.bytes, newBytes);
  } else {
    EXPECT_TRUE(left.outcome == kWriteErrorOutcome || left.outcome == CreateErrorOutcome())
        << left.outcome;
    if (start == Start::kNoFile) {
      EXPECT_EQ(left.bytes, std::nullopt);
    } else {
      EXPECT_EQ(left.bytes, oldBytes);
    }
  }
  if (start == Start::kTwoNames) {
    EXPECT_EQ(left.second, left.bytes);
  }
  return saved;
}

// Fails every step of a clean save, whose calls are `trace`, in turn with
// each error it can give (EveryFaultOf): `saveUnder(fault)` prepares `start`
// again, saves under that fault and answers what the save left, which must
// be one whole version. Prints how many faults still let the save succeed.
template <class Table, class SaveUnder>
void SweepEveryStep(Start start, const std::vector<Traced<Table>>& trace,
                    const std::string& oldBytes, const std::string& newBytes, SaveUnder saveUnder) {
  int saved = 0;
  int failed = 0;
  for (const Fault<Table>& fault : EveryFaultOf(trace)) {
    SCOPED_TRACE(Describe(fault));
    ++(ExpectOneWholeVersion(start, saveUnder(fault), oldBytes, newBytes) ? saved : failed);
  }
  std::printf("%zu steps; of the faults, %d still saved and %d failed the save\n", trace.size(),
              saved, failed);
}

}  // namespace support
