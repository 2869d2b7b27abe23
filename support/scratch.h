// A scratch folder of a test's or benchmark's own, made empty (and private)
// under the system's temporary folder and removed with all it holds when the
// object goes (unless kept, to look at after a failure), and also when a
// signal stops the process (SIGTERM, SIGINT, SIGHUP). A process killed
// outright (SIGKILL, as ctest ends one past its time) leaves it.
#pragma once

#include <filesystem>
#include <string>

namespace support {

class ScratchDir {
 public:
  // /tmp/zor514-WHAT.XXXXXX; throws std::runtime_error when it cannot be made.
  explicit ScratchDir(const std::string& what);
  // Whatever a test took away (write or search permission on a folder in
  // it) is given back first, so that all of it goes.
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }
  // Leaves the folder in place.
  void Keep();

 private:
  std::filesystem::path path_;
  bool keep_ = false;
};

// A scratch folder made the working directory for the object's life, so that
// names are as relative as the program's own; the previous one comes back.
class ScratchWorkingDir {
 public:
  explicit ScratchWorkingDir(const std::string& what);
  ~ScratchWorkingDir();
  ScratchWorkingDir(const ScratchWorkingDir&) = delete;
  ScratchWorkingDir& operator=(const ScratchWorkingDir&) = delete;

  const std::filesystem::path& Path() const { return dir_.Path(); }

 private:
  ScratchDir dir_;
  std::filesystem::path previous_;
};

}  // namespace support
