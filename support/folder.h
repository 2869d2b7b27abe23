// What a folder holds, as tests of files look at it: each name's kind,
// permission bits, owner and bytes (or a link's target), and a few things
// to put in it.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>

namespace support {

// What a folder holds, name by name: the kind and permission bits, the
// owner, and the bytes of a regular file or the target of a link. Two equal
// snapshots mean nothing was changed, added (such as a left-over temporary
// file) or removed.
std::map<std::string, std::string> FolderSnapshot(const std::string& dir = ".");

// The permission bits of `name` (following links); 0 when it cannot be looked at.
mode_t ModeOf(const std::string& name);

// Creates a UNIX-domain socket bound to `name`; false when it cannot.
bool MakeSocket(const std::string& name);

}  // namespace support
