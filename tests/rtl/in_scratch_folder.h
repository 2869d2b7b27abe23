// The fixture of the file-access tests: a fresh scratch folder per test,
// made the working directory, so that names are as relative as the
// program's own. The pieces the tests share with others (snapshots of a
// folder, outcomes as strings, other users) come from the support library.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "gtest/gtest.h"
#include "support/bytes.h"
#include "support/file_outcome.h"
#include "support/folder.h"
#include "support/scratch.h"
#include "support/users.h"

namespace rtl_test {

namespace fs = std::filesystem;

// Files are written and read with the C++ library, not the code under test.
using support::ReadBytes;
using support::WriteBytes;

using support::kNobody;
using support::kOtherUser;
using support::ModeOf;
using support::ReadOutcome;
using support::RunAs;
using support::RunUnprivileged;
using support::SaveOutcome;
using support::SeriesOutcome;
using support::Snapshot;

// A fresh, empty folder for each test, made the working directory for the
// test's duration. Its permissions let an unprivileged child look inside.
class InScratchFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_.emplace("rtl");
    dir_ = scratch_->Path().string();
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  }

  // Permissions the test took away from folders are given back, so that
  // everything goes.
  void TearDown() override { scratch_.reset(); }

  const std::string& Dir() const { return dir_; }

 private:
  std::optional<support::ScratchWorkingDir> scratch_;
  std::string dir_;
};

}  // namespace rtl_test
