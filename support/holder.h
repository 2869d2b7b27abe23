// Another process that holds a file or a folder, as another program on the
// machine would: a lock on the folder or the file, or a read lease on the
// file, taken by a forked child of its own and held until the object goes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace support {

class Holder {
 public:
  enum class Holds {
    kFolderLock,  // flock on the folder `path`
    kFileLock,    // flock on the file `path`
    kReadLease,   // a read lease on the file `path`
  };

  // Takes `what` on `path` in a child and waits until it holds it. A lease
  // is given up `release` after the child is asked to (a save opening the
  // file for writing asks), never without one.
  Holder(Holds what, const std::filesystem::path& path,
         std::optional<std::chrono::milliseconds> release = {});
  // Ends the child, and with it what it held.
  ~Holder();
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  // False when the child could not take what it was to hold.
  bool Ready() const { return ready_; }
  // Why not, when it is not ready: the call that failed and its error.
  const std::string& Why() const { return why_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
  std::string why_;
};

}  // namespace support
