/*
 * Reads one folder, without descending into subfolders, into a map sorted by name, so that
 * comparing two maps does not depend on the order in which the system lists entries. Listing
 * reduces the same snapshot to text, leaving out mode and owner so that these do not count in a
 * comparison.
 */
#include "support/snapshot.h"

#include <sys/stat.h>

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
  return "device";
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
    // A name that vanished since the folder was read is skipped instead of failing the snapshot.
    if (::lstat(e.path().c_str(), &st) != 0) continue;
    // The mask 07777 keeps the set-user-id, set-group-id and sticky bits beside the nine
    // permission bits, and drops the file type, which kind already holds.
    FolderEntry entry{KindOf(st.st_mode),
                      static_cast<unsigned>(st.st_mode & 07777),
                      static_cast<unsigned>(st.st_uid),
                      {}};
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

}  // namespace support
