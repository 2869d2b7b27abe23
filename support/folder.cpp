/*
 * Records the state of a folder so that two moments can be compared. Snapshot goes one level deep
 * and fills an entry per name from lstat; Listing reduces that to text through Described, which
 * PrintTo shares. ModeOf and MakeSocket each work on a single name and keep no state.
 */
#include "support/folder.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <ostream>

#include "support/bytes.h"

namespace support {

namespace fs = std::filesystem;

namespace {

const char* KindOf(mode_t mode) {
  if (S_ISREG(mode)) return "file";
  if (S_ISDIR(mode)) return "directory";
  if (S_ISLNK(mode)) return "link";
  if (S_ISFIFO(mode)) return "fifo";
  if (S_ISSOCK(mode)) return "socket";
  if (S_ISBLK(mode)) return "block device";
  return "character device";
}

std::string Described(const FolderEntry& entry) {
  if (entry.kind == "file") return "file " + entry.content;
  if (entry.kind == "link") return "link -> " + entry.content;
  return entry.kind;
}

}  // namespace

void PrintTo(const FolderEntry& entry, std::ostream* os) {
  *os << Described(entry) << " (mode " << std::oct << entry.mode << std::dec << ", owner "
      << entry.owner << ")";
}

FolderSnapshot Snapshot(const fs::path& dir) {
  FolderSnapshot entries;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    struct stat st {};
    // A name that vanished since it was listed is left out.
    if (::lstat(e.path().c_str(), &st) != 0) continue;
    // The mask drops the file type and keeps setuid, setgid and sticky with the rwx bits: 0100644
    // becomes 0644.
    FolderEntry entry{KindOf(st.st_mode),
                      static_cast<unsigned>(st.st_mode & 07777),
                      static_cast<unsigned>(st.st_uid),
                      {}};
    // Only regular files are opened, since opening a fifo could block.
    if (S_ISREG(st.st_mode)) entry.content = ReadBytes(e.path());
    if (S_ISLNK(st.st_mode)) entry.content = fs::read_symlink(e.path()).string();
    entries[e.path().filename().string()] = entry;
  }
  return entries;
}

std::map<std::string, std::string> Listing(const fs::path& dir) {
  std::map<std::string, std::string> listing;
  for (const auto& [name, entry] : Snapshot(dir)) listing[name] = Described(entry);
  return listing;
}

mode_t ModeOf(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool MakeSocket(const std::string& name) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The terminating NUL must fit too: with Linux's 108 bytes, 107 characters pass and 108 are
  // refused.
  if (name.size() >= sizeof addr.sun_path) {
    ::close(fd);
    return false;
  }
  std::memcpy(addr.sun_path, name.c_str(), name.size() + 1);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  // Closing the descriptor leaves the bound name in the folder.
  return bound;
}

}  // namespace support
