// What a folder holds, as tests of files look at it: each name's kind,
// permission bits, owner and bytes (or a link's target), to compare before
// and after; the permission bits of one name; and a socket to put in it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <iosfwd>
#include <map>
#include <string>

namespace support {

// One name in a folder, as lstat sees it (a link is not followed).
struct FolderEntry {
  // "file", "directory", "link", "fifo", "socket", "character device" or "block device"
  std::string kind;
  unsigned mode = 0;    // the permission bits
  unsigned owner = 0;   // the owner's user id
  std::string content;  // a file's bytes, a link's target; empty for the others
  bool operator==(const FolderEntry&) const = default;
};
void PrintTo(const FolderEntry& entry, std::ostream* os);

// Every name in a folder with its entry. Two equal snapshots mean that
// nothing in it was changed, added (a temporary file a save left behind,
// say) or removed.
using FolderSnapshot = std::map<std::string, FolderEntry>;

// The snapshot of `dir`.
FolderSnapshot Snapshot(const std::filesystem::path& dir = ".");

// What a user listing `dir` sees, whoever owns it: each name with its kind
// and content alone, as "file " and the bytes, "link -> " and the target, or
// the kind ("directory", "fifo"...).
std::map<std::string, std::string> Listing(const std::filesystem::path& dir = ".");

// The permission bits of `name` (following links); 0 when it cannot be looked at.
mode_t ModeOf(const std::string& name);

// Creates a UNIX-domain socket bound to `name`; false when it cannot.
bool MakeSocket(const std::string& name);

}  // namespace support
