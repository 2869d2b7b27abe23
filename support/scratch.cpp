/*
 * Makes a uniquely named folder and removes it on destruction; the second class also moves the
 * whole process into such a folder, and steps back out before its member is destroyed, so the
 * folder is no longer the working one when it goes.
 */
#include "support/scratch.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace support {

namespace fs = std::filesystem;

ScratchDir::ScratchDir(const std::string& what) {
  std::string pattern = (fs::temp_directory_path() / ("zor514-" + what + ".XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a scratch folder " + pattern + ": " +
                             std::strerror(errno));
  }
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  if (keep_) return;
  std::error_code ignored;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // The iterator yields a folder before opening it, so the permissions added here let the next
    // increment go down into it. Links are passed over because fs::permissions would follow them
    // to their target.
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
