// Shared helpers of the file-access tests: a fresh scratch directory per test
// (made the working directory, so that names are as relative as the
// program's own), a snapshot of what a directory holds, the outcome of a read
// or a save as one comparable string, and running code as an unprivileged
// user.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"
#include "rtl/errors.h"
#include "rtl/fileio.h"
#include "support/bytes.h"
#include "support/scratch.h"

namespace rtl_test {

namespace fs = std::filesystem;

// The user and group an unprivileged child runs as ("nobody").
constexpr uid_t kNobody = 65534;

// Files are written and read with the C++ library, not the code under test.
using support::ReadBytes;
using support::WriteBytes;

// The permission bits of `name` (following links).
inline mode_t ModeOf(const std::string& name) {
  struct stat st {};
  EXPECT_EQ(::stat(name.c_str(), &st), 0) << name;
  return st.st_mode & 07777;
}

// Creates a UNIX-domain socket bound to `name`.
inline void MakeSocket(const std::string& name) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(name.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, name.c_str(), name.size() + 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0)
      << std::strerror(errno);
  ::close(fd);
}

// What a directory holds, name by name: the kind, permission bits, and the
// bytes of a regular file or the target of a link. Two equal snapshots mean
// nothing was changed, added (such as a left-over temporary file) or removed.
inline std::map<std::string, std::string> Snapshot(const std::string& dir = ".") {
  std::map<std::string, std::string> entries;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    const std::string path = e.path().string();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    std::ostringstream d;
    d << std::oct << st.st_mode << " uid " << std::dec << st.st_uid;
    if (S_ISREG(st.st_mode)) d << " bytes " << ReadBytes(path);
    if (S_ISLNK(st.st_mode)) d << " -> " << fs::read_symlink(e.path()).string();
    entries[e.path().filename().string()] = d.str();
  }
  return entries;
}

// The outcome of rtl::SaveFile: "saved", or the error's class and message.
inline std::string SaveOutcome(const std::string& name, std::string_view bytes) {
  try {
    rtl::SaveFile(name, bytes);
    return "saved";
  } catch (const EFCreateError& e) {
    return std::string("EFCreateError: ") + e.what();
  } catch (const EWriteError& e) {
    return std::string("EWriteError: ") + e.what();
  } catch (const std::exception& e) {
    return std::string("unexpected error: ") + e.what();
  }
}

// The same for one save of a series, as the settings-file object makes it
// (rtl::FileSaves), with its filler.
inline std::string SeriesOutcome(const std::string& name, std::string_view bytes,
                                 const std::string& filler = "\r\n") {
  try {
    rtl::FileSaves(name, filler).Save(bytes);
    return "saved";
  } catch (const EFCreateError& e) {
    return std::string("EFCreateError: ") + e.what();
  } catch (const EWriteError& e) {
    return std::string("EWriteError: ") + e.what();
  } catch (const std::exception& e) {
    return std::string("unexpected error: ") + e.what();
  }
}

// The outcome of rtl::ReadWholeFile: "none", "bytes: " and the bytes, or the
// error's class and message.
inline std::string ReadOutcome(const std::string& name) {
  try {
    const std::optional<std::string> bytes = rtl::ReadWholeFile(name);
    return bytes ? "bytes: " + *bytes : "none";
  } catch (const EFOpenError& e) {
    return std::string("EFOpenError: ") + e.what();
  } catch (const std::exception& e) {
    return std::string("unexpected error: ") + e.what();
  }
}

// Another user and group, besides nobody, for tests of shared folders.
constexpr uid_t kOtherUser = 65533;

// Runs `fn` in a forked child as user `uid` with group `gid` and the
// supplementary groups `groups`, and returns what it returned. Needs root.
inline std::string RunAs(uid_t uid, gid_t gid, const std::function<std::string()>& fn,
                         std::vector<gid_t> groups = {}) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    ::close(fds[0]);
    std::string out;
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0 ||
        ::setuid(uid) != 0) {
      out = std::string("cannot drop privileges: ") + std::strerror(errno);
    } else {
      out = fn();
    }
    std::string_view rest = out;
    while (!rest.empty()) {
      const ssize_t n = ::write(fds[1], rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n = 0;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed: " + out;
  return out;
}

// Runs `fn` as an unprivileged user and returns what it returned. When this
// process is root, `fn` runs in a forked child that first drops to the user
// and group nobody; otherwise it runs here.
inline std::string RunUnprivileged(const std::function<std::string()>& fn) {
  if (::geteuid() != 0) return fn();
  return RunAs(kNobody, kNobody, fn);
}

// A fresh, empty directory for each test, made the working directory for the
// test's duration. Its permissions let an unprivileged child look inside.
class ScratchDir : public ::testing::Test {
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
