// The file operations the program needs, with their errors. One implementation
// per operating system (fileio_posix.cpp, fileio_win32.cpp); nothing above this
// layer sees a file descriptor or a HANDLE. Names are byte strings (UTF-8 on
// Windows, converted to UTF-16 for the wide-character API).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace rtl {

// True when something of that name exists and is not a directory.
bool FileExists(const std::string& fileName);

// The whole contents of the file, read while sharing it with other readers
// only. std::nullopt when nothing of that name exists, or a directory does.
// Throws EFOpenError when it exists but cannot be read (no permission, held
// by another program, not a regular file such as a FIFO or a device).
std::optional<std::string> ReadWholeFile(const std::string& fileName);

// Replaces the file's contents with `bytes`, creating it when missing, so that
// a crash or kill at any moment leaves either the old or the new contents:
// a hidden temporary file next to it is written, flushed to disk and renamed
// over it. The file's permissions are kept; a symbolic link stays a link and
// its target receives the bytes. Throws EFCreateError when the file cannot be
// created or replaced (read-only, hidden or system, a directory of that name,
// an unwritable folder, held open by another program) and EWriteError when
// not all bytes could be written (disk full); either way the file is left as
// it was. A FIFO, a device or a socket of that name is refused, never
// opened. Where the folder allows no new file but the file itself may be
// written, the bytes are written into the file in place instead (without the
// protection against a kill or a full disk, as the folder allows no other way).
void SaveFile(const std::string& fileName, std::string_view bytes);

}  // namespace rtl
