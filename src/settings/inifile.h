// The settings-file object: reads a file of sections and key=value lines whole
// at Open, answers ReadInteger from that model, and rewrites the whole file
// (normalised) after every WriteInteger. Names match ignoring ASCII case;
// the first match wins; one pair of quotes around a value is dropped on
// reading.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rtl/errors.h"
#include "rtl/fileio.h"  // FileExists, FileSaves

namespace settings {
struct IniSection;
}

class TIniFile {
 public:
  // Opens the file by name and reads it whole; a missing file (or a directory
  // of that name) gives an empty model. Throws EFOpenError when the file
  // exists but cannot be read.
  explicit TIniFile(const std::string& fileName);
  ~TIniFile();
  TIniFile(const TIniFile&) = delete;
  TIniFile& operator=(const TIniFile&) = delete;

  // The number stored under section/key, or `defaultValue` when the section,
  // the key or a number is missing.
  std::int32_t ReadInteger(const std::string& section, const std::string& key,
                           std::int32_t defaultValue) const;
  // Sets the value (appending the section or key when missing) and at once
  // rewrites the whole file, as one save of this object's series
  // (rtl::FileSaves). Throws EFCreateError or EWriteError when the save
  // fails; this object then keeps its previous contents, and the file is as a
  // failed save leaves it (rtl/fileio.h says how: as it was, but for the
  // cases it names).
  void WriteInteger(const std::string& section, const std::string& key, std::int32_t value);

 private:
  std::string fileName_;
  std::string bytes_;                           // the file as last read or saved
  std::vector<settings::IniSection> sections_;  // always what reading bytes_ gives
  rtl::FileSaves saves_;                        // this object's read and saves, one series
};
