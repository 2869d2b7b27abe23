// What a folder holds, name by name, to compare before and after: two equal
// snapshots mean that nothing in it was changed, added (a temporary file a
// save left behind, say) or removed.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <map>
#include <string>

namespace support {

// One name in a folder, as lstat sees it (a link is not followed).
struct FolderEntry {
  std::string kind;     // "file", "directory", "link", "fifo", "socket" or "device"
  unsigned mode = 0;    // the permission bits
  unsigned owner = 0;   // the owner's user id
  std::string content;  // a file's bytes, a link's target; empty for the others
  bool operator==(const FolderEntry&) const = default;
};
void PrintTo(const FolderEntry& entry, std::ostream* os);

using FolderSnapshot = std::map<std::string, FolderEntry>;

// Every name in `dir` with its entry.
FolderSnapshot Snapshot(const std::filesystem::path& dir = ".");

// What a user listing `dir` sees, whoever owns it: each name with its kind
// and content alone, as "file " and the bytes, "link -> " and the target, or
// the kind ("directory", "fifo"...).
std::map<std::string, std::string> Listing(const std::filesystem::path& dir = ".");

}  // namespace support
