// The settings-file object and the template on real files, in a scratch
// working directory, as the two window handlers use them.
#include "settings/inifile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "rtl/fileio.h"
#include "settings/template.h"
#include "support/bytes.h"
#include "support/scratch.h"
#include "support/settings_file.h"

namespace {

namespace fs = std::filesystem;

const std::string kName = settings::kFileName;

using support::ReadBytes;
using support::WriteBytes;

// Runs each test in a fresh empty working directory, removed afterwards.
class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override { dir_.emplace("settings"); }
  void TearDown() override { dir_.reset(); }

  // The five reads of an opening, with their defaults.
  static support::Recorded Open() {
    const TIniFile ini(kName);
    return support::OpeningReads([&](const support::Key& key) {
      return ini.ReadInteger(std::string(key.section), std::string(key.name), key.fallback);
    });
  }

  // The template save of a first close.
  static void SaveTemplate() { rtl::SaveFile(kName, settings::TemplateText()); }

 private:
  std::optional<support::ScratchWorkingDir> dir_;
};

// The message of the error `action` throws, as the error dialog would show it.
template <typename Error, typename Action>
std::string ErrorMessage(Action action) {
  try {
    action();
  } catch (const Error& e) {
    const std::exception& asStd = e;  // the dialog sees every error as this
    return asStd.what();
  }
  ADD_FAILURE() << "no error thrown";
  return {};
}

TEST_F(SettingsFile, MissingFileGivesDefaultsAndIsNotCreated) {
  EXPECT_FALSE(FileExists(kName));
  EXPECT_EQ(Open(), support::kNothingRecorded);
  EXPECT_FALSE(fs::exists(kName));
}

TEST_F(SettingsFile, FirstCloseSeedsTemplateAndSavesEveryWrite) {
  SaveTemplate();
  EXPECT_TRUE(FileExists(kName));
  EXPECT_EQ(ReadBytes(kName), support::kTemplateText);
  const support::Recorded close{.opened = 7};
  {
    TIniFile ini(kName);
    std::size_t writes = 0;
    for (const support::Write& write : support::CloseWrites(close)) {
      ini.WriteInteger(std::string(write.key.section), std::string(write.key.name), write.value);
      // Saved at once: normalised, with the template's values not yet written still in it.
      ++writes;
      EXPECT_EQ(ReadBytes(kName), support::CloseStates(std::nullopt, close)[writes])
          << "after write " << writes;
    }
    EXPECT_EQ(ini.ReadInteger("Previously", "Opened At", 255), 7);
  }
  const std::string file = ReadBytes(kName);
  EXPECT_EQ(file.size(), 248u);
  EXPECT_EQ(file, support::RecordedFile(close));
  EXPECT_EQ(Open(), close);
}

// A close over a file of the shape a close leaves saves, after each of its
// writes, what the oracle says: each value replaced where it stands, each
// missing key added at the end of its section (a missing section at the end
// of the file), every other line as it was.
TEST_F(SettingsFile, EveryWriteOfACloseSavesTheStateItLeadsTo) {
  const struct {
    const char* what;
    support::FileForm before;
  } cases[] = {
      {"every value with a leading zero", {.values = {"099", "010", "030", "0100", "0500"}}},
      {"the comments and no key", {}},
      {"the minute alone, no comments", {.comments = false, .values = {"1"}}},
      {"empty", {.comments = false, .values = {}}},
  };
  const support::Recorded close{.opened = 23, .left = -40, .top = 7, .width = 620, .height = 65};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::array<std::string, 6> states = support::CloseStates(c.before, close);
    WriteBytes(kName, states[0]);
    TIniFile ini(kName);
    std::size_t writes = 0;
    for (const support::Write& write : support::CloseWrites(close)) {
      ini.WriteInteger(std::string(write.key.section), std::string(write.key.name), write.value);
      ++writes;
      EXPECT_EQ(ReadBytes(kName), states[writes]) << "after write " << writes;
    }
    EXPECT_EQ(Open(), close);
  }
}

TEST_F(SettingsFile, EmptyFileIsReadAsEmpty) {
  WriteBytes(kName, "");
  EXPECT_TRUE(FileExists(kName));
  EXPECT_EQ(Open(), support::kNothingRecorded);
}

TEST_F(SettingsFile, ReadOnlyFileReadsButFirstWriteFailsAndChangesNothing) {
  const std::string before = "[Previously]\nOpened At = 12\n";
  WriteBytes(kName, before);
  fs::permissions(kName, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

  TIniFile ini(kName);
  EXPECT_EQ(ini.ReadInteger("Previously", "Opened At", 255), 12);
  EXPECT_EQ(ErrorMessage<EFCreateError>([&] { ini.WriteInteger("Previously", "Opened At", 7); }),
            support::kCannotCreate);
  EXPECT_EQ(ReadBytes(kName), before);
  // The object still matches the file.
  EXPECT_EQ(ini.ReadInteger("Previously", "Opened At", 255), 12);
  EXPECT_EQ(ErrorMessage<EFCreateError>([&] { ini.WriteInteger("New", "Key", 1); }),
            support::kCannotCreate);
  EXPECT_EQ(ini.ReadInteger("New", "Key", -1), -1);
}

// A write whose save fails leaves no trace in the object, whatever it would
// have changed: the next write that succeeds saves the file as if the failed
// one had never been made.
TEST_F(SettingsFile, FailedWriteLeavesTheObjectAsItWas) {
  const struct {
    const char* what;
    std::string section;
    std::string key;
    std::int32_t before;  // what the object reads there before and after
  } cases[] = {
      {"a value replaced", "S", "k", 1},
      {"an entry appended", "S", "new", -1},
      {"a section appended", "New", "k", -1},
      {"a name that does not read back as written", "S", "a\r\n[T]", -1},
      {"an empty key", "S", "", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(kName, "[S]\nk=1\n");
    fs::permissions(kName, fs::perms::owner_read);
    TIniFile ini(kName);
    EXPECT_THROW(ini.WriteInteger(c.section, c.key, 9), EFCreateError);
    EXPECT_EQ(ini.ReadInteger(c.section, c.key, -1), c.before);
    EXPECT_EQ(ini.ReadInteger("T", "k", -1), -1);
    fs::permissions(kName, fs::perms::owner_read | fs::perms::owner_write);
    ini.WriteInteger("S", "k", 2);
    EXPECT_EQ(ReadBytes(kName), "[S]\r\nk=2\r\n");
  }
}

TEST_F(SettingsFile, DirectoryOfThatNameReadsAsMissingAndCannotBeSaved) {
  fs::create_directory(kName);
  EXPECT_FALSE(FileExists(kName));
  EXPECT_EQ(Open(), support::kNothingRecorded);
  EXPECT_EQ(ErrorMessage<EFCreateError>(SaveTemplate), support::kCannotCreate);
  TIniFile ini(kName);
  EXPECT_EQ(ErrorMessage<EFCreateError>([&] { ini.WriteInteger("Previously", "Opened At", 7); }),
            support::kCannotCreate);
  EXPECT_TRUE(fs::is_directory(kName));
}

TEST_F(SettingsFile, UnreadableFileFailsAtOpen) {
  ASSERT_EQ(mkfifo(kName.c_str(), 0644), 0);  // exists, but cannot be read as a file
  EXPECT_EQ(ErrorMessage<EFOpenError>([] { const TIniFile ini(kName); }), support::kCannotOpen);
}

TEST_F(SettingsFile, ObjectAfterOddWritesMatchesTheFileItWrote) {
  WriteBytes(kName, "[S]\nk=1\n");
  TIniFile ini(kName);
  ini.WriteInteger("S", "a=b", 2);     // reads back as key "a", value "b=2"
  ini.WriteInteger("S", " c ", 3);     // reads back as key "c"
  ini.WriteInteger("x\r\ny", "k", 4);  // "[x" and "y]" are no headers
  ini.WriteInteger("S", "k", 5);
  const TIniFile reopened(kName);
  for (const char* key : {"a", "a=b", "c", " c ", "k"}) {
    EXPECT_EQ(ini.ReadInteger("S", key, -1), reopened.ReadInteger("S", key, -1)) << key;
  }
  EXPECT_EQ(ini.ReadInteger("S", "k", -1), 5);
  EXPECT_EQ(ini.ReadInteger("S", "c", -1), 3);
}

}  // namespace
