// The hardening of the Windows build at work, in a program built with the
// same flags as ZOR514.exe (and so with the same stack guard and fortified
// functions, src/hardening/), run under Wine: every process draws a guard of
// its own; a stack smashed on purpose ends the program before its function
// returns; each fortified copy does its work when it fits and ends the
// program when it would write past its destination. The deeds are done by
// copies of this program ("--guard", "--smash N", "--copy NAME N"), whose
// exit code and standard error the tests read.
//
// (MinGW-w64's headers declare mempcpy, and so its checked copy, only with
// _GNU_SOURCE.)
#define _GNU_SOURCE  // NOLINT(bugprone-reserved-identifier)
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

// The guard of this process (src/hardening/stack_guard.cpp).
extern "C" std::uintptr_t __stack_chk_guard;  // NOLINT(bugprone-reserved-identifier)

namespace {

constexpr DWORD kEndedByACheck = 0xC0000409;  // STATUS_STACK_BUFFER_OVERRUN: a fast fail

// What a copy of this program did: its exit code, and what it wrote.
struct Copy {
  DWORD exitCode = 0;
  std::string out;  // standard output and standard error, in the order written
};

Copy RunCopy(const std::string& arguments) {
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string line = "\"";
  line.append(self).append("\" ").append(arguments);
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  EXPECT_TRUE(CreatePipe(&readEnd, &writeEnd, &inherit, 0));
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  PROCESS_INFORMATION process{};
  Copy copy;
  const BOOL started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &process);
  CloseHandle(writeEnd);
  EXPECT_TRUE(started) << GetLastError();
  if (started) {
    char buffer[512];
    DWORD got = 0;
    while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) {
      copy.out.append(buffer, got);
    }
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 30000), WAIT_OBJECT_0);
    GetExitCodeProcess(process.hProcess, &copy.exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  CloseHandle(readEnd);
  return copy;
}

// Keeps the compiler from seeing through a buffer's use.
void Keep(const char* bytes) { __asm__ volatile("" : : "r"(bytes) : "memory"); }

// Writes `n` bytes into a 16-byte buffer on the stack, then returns.
__attribute__((noinline)) void FillStackBuffer(std::size_t n) {
  char buffer[16];
  volatile char* p = buffer;
  for (std::size_t i = 0; i < n; ++i) p[i] = 'x';
  Keep(buffer);
}

// One fortified copy into a 16-byte destination that starts as "abc", `n`
// naming how much the call copies; the destination's bytes after it.
struct FortifiedCopy {
  const char* name;
  std::function<std::string(std::size_t)> run;
  std::size_t fits;     // an n that fits
  std::string gives;    // what the destination then holds (up to its first NUL)
  std::size_t overrun;  // an n that does not fit
};

// What a destination holds, up to its first NUL or its end.
std::string Held(const char (&dst)[16]) { return std::string(dst, strnlen(dst, sizeof dst)); }

// A source of n letters (and its NUL) that the compiler cannot see into.
std::string Letters(std::size_t n) { return std::string(n, static_cast<char>('a' + n % 26)); }

const std::vector<FortifiedCopy>& FortifiedCopies() {
  static const std::vector<FortifiedCopy> copies = {
      {"memcpy",
       [](std::size_t n) {
         char dst[16] = "abc";
         const std::string src = Letters(40);
         std::memcpy(dst, src.data(), n);
         return Held(dst);
       },
       16, std::string(16, 'o'), 17},
      {"memmove",
       [](std::size_t n) {
         char dst[16] = "abcdefgh";
         std::memmove(dst + 1, dst, n);
         return Held(dst);
       },
       8, "aabcdefgh", 16},
      {"mempcpy",
       [](std::size_t n) {
         char dst[16] = "abc";
         const std::string src = Letters(40);
         char* end = static_cast<char*>(mempcpy(dst, src.data(), n));
         *end = '!';
         return Held(dst);
       },
       4, "oooo!", 17},
      {"memset",
       [](std::size_t n) {
         char dst[16] = "abc";
         std::memset(dst, 'z', n);
         return Held(dst);
       },
       2, "zzc", 17},
      {"strcpy",
       [](std::size_t n) {
         char dst[16] = "abc";
         const std::string src = Letters(n);
         std::strcpy(dst, src.c_str());
         return Held(dst);
       },
       15, std::string(15, 'p'), 16},
      {"strcat",
       [](std::size_t n) {
         char dst[16] = "abc";
         const std::string src = Letters(n);
         std::strcat(dst, src.c_str());
         return Held(dst);
       },
       12, "abc" + std::string(12, 'm'), 13},
      {"strncpy",
       [](std::size_t n) {
         char dst[16] = "abc";
         const std::string src = Letters(2);
         std::strncpy(dst, src.c_str(), n);  // pads with NULs up to n
         return std::string(dst, 16) == "cc" + std::string(14, '\0') ? std::string("padded")
                                                                     : std::string(dst);
       },
       16, "padded", 17},
      {"strncat",
       [](std::size_t n) {
         char dst[16] = "abc";
         const std::string src = Letters(40);
         std::strncat(dst, src.c_str(), n);
         return Held(dst);
       },
       12, "abc" + std::string(12, 'o'), 13},
  };
  return copies;
}

// The copy of this program that does one deed; false when the arguments name none.
bool Deed(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "--guard" && argc == 2) {
    std::printf("%016llx\n", static_cast<unsigned long long>(__stack_chk_guard));
  } else if (what == "--smash" && argc == 3) {
    FillStackBuffer(std::strtoul(argv[2], nullptr, 10));
    std::printf("returned\n");
  } else if (what == "--copy" && argc == 4) {
    for (const FortifiedCopy& copy : FortifiedCopies()) {
      if (copy.name == std::string(argv[2])) {
        std::printf("%s\n", copy.run(std::strtoul(argv[3], nullptr, 10)).c_str());
      }
    }
  } else {
    return false;
  }
  std::fflush(stdout);
  return true;
}

TEST(HardeningTest, EveryProcessDrawsAGuardOfItsOwnBeforeMain) {
  std::set<std::string> guards;
  for (int i = 0; i < 4; ++i) {
    const Copy copy = RunCopy("--guard");
    ASSERT_EQ(copy.exitCode, 0u) << copy.out;
    ASSERT_EQ(copy.out.size(), 18u) << copy.out;  // 16 hex digits and a line end
    const std::uint64_t guard = std::strtoull(copy.out.c_str(), nullptr, 16);
    EXPECT_NE(guard >> 8, 0u) << copy.out;    // drawn, not left at its start value
    EXPECT_EQ(guard & 0xff, 0u) << copy.out;  // its first byte stops strings
    EXPECT_NE(guard, __stack_chk_guard) << copy.out;
    guards.insert(copy.out);
  }
  EXPECT_EQ(guards.size(), 4u) << "two processes drew the same guard";
}

TEST(HardeningTest, ASmashedStackEndsTheProgramBeforeItsFunctionReturns) {
  const Copy fits = RunCopy("--smash 16");
  EXPECT_EQ(fits.exitCode, 0u) << fits.out;
  EXPECT_EQ(fits.out, "returned\r\n");

  const Copy smashed = RunCopy("--smash 64");
  EXPECT_EQ(smashed.exitCode, kEndedByACheck) << smashed.out;
  EXPECT_EQ(smashed.out, "stack smashing detected: the program was ended\r\n");
}

class FortifiedCopyTest : public ::testing::TestWithParam<FortifiedCopy> {};

TEST_P(FortifiedCopyTest, CopiesWhatFitsAndEndsTheProgramBeforeWritingPastTheEnd) {
  const FortifiedCopy& c = GetParam();
  EXPECT_EQ(c.run(c.fits), c.gives);  // here, in this process

  const std::string name = c.name;
  const Copy over = RunCopy("--copy " + name + " " + std::to_string(c.overrun));
  EXPECT_EQ(over.exitCode, kEndedByACheck) << over.out;
  EXPECT_EQ(over.out, "buffer overflow detected: the program was ended\r\n");
}

INSTANTIATE_TEST_SUITE_P(Functions, FortifiedCopyTest, ::testing::ValuesIn(FortifiedCopies()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

int main(int argc, char** argv) {
  if (Deed(argc, argv)) return 0;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
