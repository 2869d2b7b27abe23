// The file operations the program needs, with their errors. One implementation
// per operating system (fileio_posix.cpp, fileio_win32.cpp); nothing above this
// layer sees a file descriptor or a HANDLE. Names are byte strings (UTF-8 on
// Windows, converted to UTF-16 for the wide-character API).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace rtl {

// True when something of that name exists and is not a directory.
bool FileExists(const std::string& fileName);

// The whole contents of the file as it stood when it was opened (a file that
// another program goes on appending to is read to the size it had), read
// while sharing it with other readers only. std::nullopt when nothing of that
// name exists, or a directory does. Throws EFOpenError when it exists but
// cannot be read (no permission, held by another program, not a regular file
// such as a FIFO or a device, larger than the machine's memory, or reached
// only through a link that another user planted in a shared folder).
std::optional<std::string> ReadWholeFile(const std::string& fileName);

// Replaces the file's contents with `bytes`, creating it when missing.
//
// Where the result keeps everything the file had, the save is atomic: a
// private temporary file next to it is written, flushed to disk and renamed
// over it, so a crash or kill at any moment leaves either the old or the new
// contents. Otherwise (the file has a second name, an owner or attributes the
// new file could not be given, a folder that refuses the temporary file or
// the rename, a mounted file) the bytes are written into the file in place,
// after their space has been reserved: a full disk then still leaves it
// unchanged, but a kill during the write can leave part of the old contents
// (unless `filler` is given: see FileSaves; on Linux each step of the
// rewrite is flushed before the next, so a power cut leaves no more than a
// kill does). On Linux, in a shared folder (everybody may write it, sticky
// bit, such as /tmp) a second name is no reason to write in place, since it
// may be a link another user planted to somebody else's file: there the
// name is replaced by rename, or the save refused.
//
// The file's permissions, owner and extended attributes are kept; a
// symbolic link stays a link and its target receives the bytes, where the
// link may be followed (not one planted by another user in a shared folder).
// Throws EFCreateError when the file cannot be created or replaced
// (read-only, hidden or system, a directory of that name, an unwritable
// folder, held open by another program, in a shared folder a file of
// neither this user nor the folder's owner) and EWriteError when not all bytes
// could be written (disk full, an I/O error); either way the file is left as
// it was. (A rewrite in place that fails part-way writes the old bytes back,
// where the file may be read.) A FIFO, a device or a socket of that name is
// refused, never opened.
//
// The folder's entry of the new file is not flushed here: call FlushFolder
// once after a series of saves.
void SaveFile(const std::string& fileName, std::string_view bytes, std::string_view filler = {});

// Flushes to disk the folder that holds the file's bytes, so that the saves
// made under that name survive a power cut. Errors are not reported: the
// saves themselves have succeeded.
void FlushFolder(const std::string& fileName);

// A series of saves of one file by one owner, such as the writes of one
// settings-file object, with the read that comes before them: each Save
// replaces the whole file as SaveFile does, with its errors; when the series
// ends, the folder is flushed once if anything was saved (FlushFolder), also
// when a failed save ended it early.
//
// On Linux the series holds a lock from its first Save to its end (an
// advisory lock on the file's folder), so that two copies closing at once
// save one after the other and the one that saves last wins: each of its
// saves starts from a file no other copy is rewriting. Every wait of the
// series for another holder (that lock, the lock of a reader or of a
// rewrite in place, a lease another program holds on the file) comes out of
// one allowance of about a second for the whole series, its Read included:
// once it is spent, the series goes on without waiting, so a holder that
// never lets go costs a close about a second, never more. The first Save
// also removes the temporary files of this file that saves of dead
// processes left behind (only this user's, and only those no living save
// holds).
class FileSaves {
 public:
  // `filler`: bytes that, repeated after the file's contents, change nothing
  // a reader of the file sees (for the settings file, empty lines). A save
  // that rewrites the file in place pads with them, so that no moment of it
  // leaves bytes that read otherwise than the old or the new contents.
  // Empty: no padding.
  explicit FileSaves(std::string fileName, std::string filler = {});
  ~FileSaves();
  FileSaves(const FileSaves&) = delete;
  FileSaves& operator=(const FileSaves&) = delete;

  // The file's whole contents as ReadWholeFile gives them, with its errors.
  std::optional<std::string> Read();
  void Save(std::string_view bytes);

 private:
  struct Held;  // what a file layer keeps for the whole series
  std::string fileName_;
  std::string filler_;
  std::unique_ptr<Held> held_;
  bool saved_ = false;
};

}  // namespace rtl

// The existence test under the name the program calls it by.
using rtl::FileExists;
