// What the failing-calls tests of both file layers check of a save made
// under faults: what bore the file's name before, what the save is to give,
// and what it left, as each test sees it with its own system's calls (never
// the code under test). The checks are the same on both systems; only the
// looking differs.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "support/file_outcome.h"

namespace support {

// What bears the name before the save.
enum class Start {
  kNoFile,
  kFile,               // the old bytes under one name: replaced by a new file
  kFileWithAttribute,  // the same, with a user attribute (Linux)
  kTwoNames,           // the old bytes with a second name "second": saved in place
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

// What a sweep over every step of a save counts: how many of its faults
// still let the save succeed, and how many failed it.
class SweepTally {
 public:
  // Checks that a save of the sweep left one whole version: it succeeded
  // with `newBytes`, or failed with one of its two messages and the file as
  // it was (or still none); counts which.
  void Expect(Start start, const SaveLeft& left, const std::string& oldBytes,
              const std::string& newBytes) {
    if (left.outcome == kSavedOutcome) {
      ++saved_;
      EXPECT_EQ(left.bytes, newBytes);
    } else {
      ++failed_;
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
  }

  // The tally, for the test's output.
  void Print(std::size_t steps) const {
    std::printf("%zu steps; of the faults, %d still saved and %d failed the save\n", steps, saved_,
                failed_);
  }

 private:
  int saved_ = 0;
  int failed_ = 0;
};

}  // namespace support
