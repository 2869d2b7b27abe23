// The settings-file object: the model of inimodel.h read from and saved to a
// file through the run-time file layer.
#include "settings/inifile.h"

#include <new>
#include <optional>

#include "rtl/fileio.h"
#include "rtl/numtext.h"
#include "settings/inimodel.h"

TIniFile::TIniFile(const std::string& fileName) : fileName_(fileName) {
  if (const std::optional<std::string> bytes = rtl::ReadWholeFile(fileName_)) {
    try {
      sections_ = settings::ParseIni(*bytes);
    } catch (const std::bad_alloc&) {
      throw EFOpenError(fileName_);  // a file this machine cannot hold as a model
    }
  }
}

// Each save flushed its own bytes; the folder's entries of all of them are
// flushed once, here, also when a failed write ends the object early.
TIniFile::~TIniFile() {
  if (saved_) rtl::FlushFolder(fileName_);
}

std::int32_t TIniFile::ReadInteger(const std::string& section, const std::string& key,
                                   std::int32_t defaultValue) const {
  return settings::ReadIntegerFrom(sections_, section, key, defaultValue);
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key,
                            std::int32_t value) {
  settings::IniChange change = settings::SetValue(sections_, section, key, rtl::IntToStr(value));
  const std::string bytes = settings::RenderIni(sections_);
  try {
    rtl::SaveFile(fileName_, bytes);
    saved_ = true;
  } catch (...) {
    settings::UndoChange(sections_, change);  // the file kept its old contents; so do we
    throw;
  }
  if (!change.keepsModel) {
    sections_ = settings::ParseIni(bytes);  // a name that does not read back as written
  }
}
