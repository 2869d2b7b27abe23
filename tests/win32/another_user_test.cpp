// The Win32 file layer as an unprivileged user, under Wine, on folders that
// really refuse what the cases need (as_another_user.sh makes them and runs
// these tests as "nobody"):
//   ZOR514_LOCKED_FOLDER: a folder of another user that this user may not
//     write, holding a settings file of this user's: no temporary file can be
//     made, so the file is rewritten in place;
//   ZOR514_STICKY_FOLDER: a shared folder with the sticky bit, holding a
//     settings file of another user's that everybody may write: this user
//     may create a temporary file, but not replace or remove that file, as
//     on a Windows share granted "Write" but not "Modify".
// Without them (not run by the script) the tests skip.
#include <windows.h>

#include <cstdlib>
#include <string>

#include "win32_fixture.h"

namespace win32_test {
namespace {

using enum Win32Calls::Call;

class AnotherUserTest : public ::testing::TestWithParam<Answers> {
 protected:
  // Goes into the folder named by `variable` and puts the old bytes into its
  // settings file (rewritten, never created: the file is another user's in
  // the shared folder); false (and the test skipped) when there is none.
  bool EnterFolder(const char* variable) {
    const char* folder = std::getenv(variable);
    if (folder == nullptr) return false;
    const std::wstring wide(folder, folder + std::char_traits<char>::length(folder));
    if (!SetCurrentDirectoryW(wide.c_str())) {
      ADD_FAILURE() << "cannot enter " << folder << ": " << GetLastError();
      return false;
    }
    const HANDLE file = CreateFileW(kWideName.c_str(), GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD done = 0;
    EXPECT_TRUE(WriteFile(file, kOld.data(), static_cast<DWORD>(kOld.size()), &done, nullptr))
        << GetLastError();
    CloseHandle(file);
    return true;
  }
};

TEST_P(AnotherUserTest, FolderThatRefusesNewFilesGetsTheFileRewrittenInPlace) {
  if (!EnterFolder("ZOR514_LOCKED_FOLDER")) GTEST_SKIP() << "run by as_another_user.sh";
  const HANDLE probe = CreateFileW(L"probe", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_EQ(probe, INVALID_HANDLE_VALUE) << "the folder takes new files: not the case tested";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  const std::uint64_t before = IndexOf(kWideName);
  {
    FaultyCalls faulty;
    AnswerAs(GetParam(), faulty.Under());
    EXPECT_EQ(SaveOutcome(kNew), kSaved);
  }
  EXPECT_EQ(Bytes(kWideName), kNew);
  EXPECT_EQ(IndexOf(kWideName), before) << "the same file";

  // A rewrite that fails part-way puts the old bytes back.
  ASSERT_TRUE(EnterFolder("ZOR514_LOCKED_FOLDER"));
  {
    FaultyCalls faulty(
        {Moves(kWriteFile, 5, kFile), Fails(kWriteFile, ERROR_IO_DEVICE, kFile).Nth(2)});
    AnswerAs(GetParam(), faulty.Under());
    EXPECT_EQ(SaveOutcome(kNew), kWriteErrorText);
    EXPECT_EQ(faulty.Missed(), std::vector<std::string>{});
  }
  EXPECT_EQ(Bytes(kWideName), kOld);
  EXPECT_EQ(StrayNames(), "");
}

TEST_P(AnotherUserTest, FileThatMayBeWrittenButNotReplacedIsRewrittenInPlace) {
  if (!EnterFolder("ZOR514_STICKY_FOLDER")) GTEST_SKIP() << "run by as_another_user.sh";
  const std::uint64_t before = IndexOf(kWideName);
  {
    FaultyCalls faulty;
    AnswerAs(GetParam(), faulty.Under());
    rtl::FileSaves saves(kName, kFiller);
    for (int i = 0; i < 5; ++i) saves.Save(kNew + std::to_string(i));
  }
  EXPECT_EQ(Bytes(kWideName), kNew + "4");
  EXPECT_EQ(IndexOf(kWideName), before) << "the same file";
  EXPECT_EQ(StrayNames(), "") << "no temporary file left behind";
}

INSTANTIATE_TEST_SUITE_P(Answers, AnotherUserTest,
                         ::testing::Values(Answers::kWine, Answers::kWindows),
                         [](const auto& info) { return AnswersName(info.param); });

}  // namespace
}  // namespace win32_test
