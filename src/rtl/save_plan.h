// How a save of the settings file goes, decided in one place for both file
// layers (fileio_posix.cpp, fileio_win32.cpp). Each layer gathers the facts
// about the file and its folder, asks Decide for the way, and carries out
// its steps; a step that learns a new fact (the folder refuses the
// temporary file, the rename is refused, the owner cannot be given, the
// in-place record cannot be written) sets it and asks Decide again. The
// decision's reason is what the tests check. Only the C++ library is used
// here, so that the Linux and the MinGW build compile the same plan.
//
// New facts and reasons may be added; none is renamed or given another
// meaning, since both layers and their tests name them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rtl::plan {

// The longest rewrite in place that is whole without a record: one write of
// at most one disk sector from the file's start, which the disk writes
// whole and which a kill cannot stop part-way (it lies within one memory
// page). Longer rewrites are whole only with their record (inplace_record.h),
// which a folder that allows no new file cannot hold: there they are
// written as one padded write all the same.
inline constexpr std::uint64_t kWholeWrite = 512;

// What a layer knows about a save. Facts a layer learns only part-way
// through the save start as the harmless answer (the owner can be carried,
// nothing refused) and are set when a step finds otherwise.
struct Facts {
  // Something bears the name (a regular file: anything else is refused
  // before a plan is made).
  bool exists = true;
  // The file's names (hard links): more than one, and a rename would leave
  // the other names with the old bytes.
  std::uint32_t links = 1;
  // Another user can write the file's folder: group- or world-writable,
  // sticky or not, or owned by another user; or, on Windows, a folder whose
  // ACL lets others create files. Anybody who can write it may have put any
  // name there, a hard link to somebody else's file included.
  bool sharedFolder = false;
  // The file belongs to neither this user nor the folder's owner. In a
  // shared folder anybody may have put it there, for anybody to write into.
  bool ownedByNeither = false;
  // A new file can be given the file's owner and group (Linux: fchown;
  // Windows: the file belongs to this user). Learnt when the temporary
  // file is given them.
  bool ownerCarried = true;
  // A new file can be given what else the file has: its extended
  // attributes, ACLs and labels (Linux), the DACL entries of its own and its
  // attributes (Windows).
  bool attributesCarried = true;
  // The folder refused the temporary file (no right to create files there,
  // a read-only file system around a writable file).
  bool temporaryFileRefused = false;
  // The rename over the file was refused (a sticky folder around another
  // user's file, a file mounted over the name, another file system).
  bool renameRefused = false;
  // This user may not delete the file (Windows: no DELETE right on it), so
  // no rename can take its place.
  bool deleteRefused = false;
  // The in-place record could not be written beside the file (the folder
  // refuses new files, its name is taken by a file that is not ours).
  bool recordRefused = false;
  // The file's length now, and the new bytes': a rewrite in place writes
  // the longer of the two in one write.
  std::uint64_t oldLength = 0;
  std::uint64_t newLength = 0;
};

// The ways a save goes.
enum class Way {
  kNewByRename,  // nothing bears the name: a new file, written and flushed, takes it
  kByRename,     // a new file, given all the old one has, renamed over it in one step
  kInPlace,      // the bytes written into the file itself (with a record where needed)
  kRefused,      // not saved: "Unable to create file", nothing changed
};

// Why.
enum class Because {
  kNewFile,                       // new by rename: no file bears the name
  kUsual,                         // by rename: it loses nothing the file has
  kSecondNameInSharedFolder,      // by rename: the other name may be anybody's link
  kSecondName,                    // in place: a rename would leave the other names the old bytes
  kOwnerNotCarried,               // in place: a new file could not be given the owner or group
  kAttributesNotCarried,          // in place: nor the attributes, ACL entries or labels
  kNoRightToDelete,               // in place: this user may not delete the file
  kNoTemporaryFile,               // in place: the folder allows no new file
  kRenameRefused,                 // in place: the folder or the system refuses the rename
  kOtherUsersFileInSharedFolder,  // refused: anybody may have put it there
  kSecondNameOnlyInPlace,  // refused: in a shared folder, a second name that no rename can split
};

struct Decision {
  Way way;
  Because because;
  // In place: write the in-place record before the rewrite (its length is
  // over kWholeWrite, and the folder takes the record); false: the rewrite
  // is one padded write, whole on its own up to kWholeWrite.
  bool record = false;

  bool operator==(const Decision&) const = default;
};

// The way a save with these facts goes, and why.
Decision Decide(const Facts& facts);

// The names of the ways and reasons, as tests and messages show them.
const char* NameOf(Way way);
const char* NameOf(Because because);

}  // namespace rtl::plan
