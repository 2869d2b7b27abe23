// The outcome of a read or a save by the file layer as one comparable
// string: "saved", "none", "bytes: " and the bytes, or the error's class and
// message, so that a table of cases can say what each gives in one line.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "rtl/errors.h"
#include "rtl/fileio.h"
#include "support/settings_file.h"

namespace support {

// The outcomes of the three errors, as the functions below give them: for a
// file named `name` (the settings file, unless named), and for a full disk.
inline std::string CreateErrorOutcome(std::string_view name = kSettingsFileName) {
  return "EFCreateError: " + CannotCreate(name);
}
inline std::string OpenErrorOutcome(std::string_view name = kSettingsFileName) {
  return "EFOpenError: " + CannotOpen(name);
}
inline const std::string kWriteErrorOutcome = "EWriteError: " + kWriteFailed;
// The outcome of a save that succeeded.
inline const std::string kSavedOutcome = "saved";

// What `save` gave: "saved", or the error's class and message.
template <class Save>
std::string Outcome(Save save) {
  try {
    save();
    return kSavedOutcome;
  } catch (const EFCreateError& e) {
    return std::string("EFCreateError: ") + e.what();
  } catch (const EWriteError& e) {
    return std::string("EWriteError: ") + e.what();
  } catch (const std::exception& e) {
    return std::string("unexpected error: ") + e.what();
  }
}

// The outcome of rtl::SaveFile (with `filler` for a rewrite in place).
inline std::string SaveOutcome(const std::string& name, std::string_view bytes,
                               std::string_view filler = {}) {
  return Outcome([&] { rtl::SaveFile(name, bytes, filler); });
}

// The outcome of one save of a series, as the settings-file object makes
// it (rtl::FileSaves), with its filler.
inline std::string SeriesOutcome(const std::string& name, std::string_view bytes,
                                 const std::string& filler = "\r\n") {
  return Outcome([&] { rtl::FileSaves(name, filler).Save(bytes); });
}

// The outcome of rtl::ReadWholeFile: "none", "bytes: " and the bytes, or the
// error's class and message.
inline std::string ReadOutcome(const std::string& name) {
  try {
    const std::optional<std::string> bytes = rtl::ReadWholeFile(name);
    return bytes ? "bytes: " + *bytes : "none";
  } catch (const EFOpenError& e) {
    return std::string("EFOpenError: ") + e.what();
  } catch (const std::exception& e) {
    return std::string("unexpected error: ") + e.what();
  }
}

}  // namespace support
