#include "support/scratch.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "support/signals.h"

namespace support {

namespace fs = std::filesystem;

namespace {

// The scratch folders alive in this process, in plain arrays, so that a
// signal that ends the process (SIGTERM, SIGINT, SIGHUP: a run stopped by
// hand or by its runner) can remove them with calls a handler may make.
struct Live {
  pid_t owner = 0;  // a forked child has the table too, and leaves them alone
  char path[256] = {};
};
std::array<Live, 64> live{};

// Removes what `dir` (open) holds, depth first, giving folders back the
// permissions a test took away; only system calls.
void EmptyAt(int dir) {
  alignas(struct dirent64) char buffer[4096];
  // Read again from the start until a reading finds nothing more to remove.
  for (bool removed = true; removed;) {
    removed = false;
    ::lseek(dir, 0, SEEK_SET);
    for (long n = 0; (n = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer)) > 0;) {
      for (long at = 0; at < n;) {
        const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
        at += entry->d_reclen;
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        if (entry->d_type == DT_DIR) {
          ::fchmodat(dir, name, 0700, 0);
          const int sub = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
          if (sub >= 0) {
            EmptyAt(sub);
            ::close(sub);
          }
          removed = ::unlinkat(dir, name, AT_REMOVEDIR) == 0 || removed;
        } else {
          removed = ::unlinkat(dir, name, 0) == 0 || removed;
        }
      }
    }
  }
}

// Removes the folders alive in this process (not a forked child's).
void RemoveLive() {
  for (Live& l : live) {
    if (l.owner != ::getpid() || l.path[0] == '\0') continue;
    ::chmod(l.path, 0700);
    const int dir = ::open(l.path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir >= 0) {
      EmptyAt(dir);
      ::close(dir);
    }
    ::rmdir(l.path);
    l.path[0] = '\0';
  }
}

void Register(const fs::path& path) {
  AtSignals({SIGTERM, SIGINT, SIGHUP}, RemoveLive);
  const std::string text = path.string();
  if (text.size() >= sizeof Live::path) return;
  for (Live& l : live) {
    if (l.path[0] != '\0' && l.owner == ::getpid()) continue;
    std::memcpy(l.path, text.c_str(), text.size() + 1);
    l.owner = ::getpid();
    return;
  }
}

void Unregister(const fs::path& path) {
  for (Live& l : live) {
    if (l.owner == ::getpid() && path == l.path) l.path[0] = '\0';
  }
}

}  // namespace

ScratchDir::ScratchDir(const std::string& what) {
  std::string pattern = (fs::temp_directory_path() / ("zor514-" + what + ".XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a scratch folder " + pattern + ": " +
                             std::strerror(errno));
  }
  path_ = pattern;
  Register(path_);
}

void ScratchDir::Keep() {
  keep_ = true;
  Unregister(path_);
}

ScratchDir::~ScratchDir() {
  Unregister(path_);
  if (keep_) return;
  std::error_code ignored;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::remove_all(path_, ignored);
}

ScratchWorkingDir::ScratchWorkingDir(const std::string& what)
    : dir_(what), previous_(fs::current_path()) {
  fs::current_path(dir_.Path());
}

ScratchWorkingDir::~ScratchWorkingDir() {
  std::error_code ignored;
  fs::current_path(previous_, ignored);
}

}  // namespace support
