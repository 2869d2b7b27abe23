// A scratch folder of a test's or benchmark's own, made empty under the
// system's temporary folder and removed with all it holds when the object
// goes (unless kept, to look at after a failure).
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
  void Keep() { keep_ = true; }

 private:
  std::filesystem::path path_;
  bool keep_ = false;
};

}  // namespace support
