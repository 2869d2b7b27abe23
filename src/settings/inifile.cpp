// The settings-file object: the model of inimodel.h read from and saved to a
// file through the run-time file layer.
#include "settings/inifile.h"

#include <new>
#include <optional>
#include <utility>

#include "rtl/fileio.h"
#include "rtl/numtext.h"
#include "settings/inimodel.h"

// The reading rules drop empty lines, so a rewrite in place may pad with them.
TIniFile::TIniFile(const std::string& fileName) : fileName_(fileName), saves_(fileName, "\r\n") {
  if (std::optional<std::string> bytes = saves_.Read()) {
    try {
      sections_ = settings::ParseIni(*bytes);
    } catch (const std::bad_alloc&) {
      throw EFOpenError(fileName_);  // a file this machine cannot hold as a model
    }
    bytes_ = std::move(*bytes);
  }
}

// Each save flushed its own bytes; the series of saves flushes the folder's
// entries of all of them once, as it ends, also when a failed write ends the
// object early, and lets the next copy's series go on.
TIniFile::~TIniFile() = default;

std::int32_t TIniFile::ReadInteger(const std::string& section, const std::string& key,
                                   std::int32_t defaultValue) const {
  return settings::ReadIntegerFrom(sections_, section, key, defaultValue);
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key,
                            std::int32_t value) {
  try {
    std::string bytes = settings::WriteValue(sections_, section, key, rtl::IntToStr(value));
    saves_.Save(bytes);
    bytes_ = std::move(bytes);
  } catch (...) {
    // The file kept the bytes of the last save; the model goes back to them.
    sections_ = settings::ParseIni(bytes_);
    throw;
  }
}
