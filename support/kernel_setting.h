// One of the kernel's settings for shared folders (/proc/sys/fs/protected_*),
// which tests of links and files in shared folders change: settings of the
// whole machine, so that changing one is done with care.
//
// - Runs of the tests on the machine take turns: a lock on
//   /run/zor514-kernel-settings.lock, the same file for every mount
//   namespace that shares /run, opened without following links.
// - The value found is recorded before the first change, in
//   /run/zor514-fs.NAME.was, and put back when the object goes, when the
//   process gets a signal that ends it (SIGTERM, SIGINT, a crash, a
//   sanitizer's report), and otherwise by RestoreRecordedKernelSettings(),
//   which the suite's fixture runs before and after the tests (a process
//   killed outright, as ctest kills one past its time, leaves only its
//   record).
//
// Needs root; a test skips where Set() fails.
#pragma once

#include <string>

namespace support {

class KernelSetting {
 public:
  // Takes the machine-wide lock (waiting for other runs) and reads the value.
  explicit KernelSetting(const std::string& name);
  // Puts the value found back, removes its record and lets the lock go.
  ~KernelSetting();
  KernelSetting(const KernelSetting&) = delete;
  KernelSetting& operator=(const KernelSetting&) = delete;

  // Sets the value; false (errno set) when it cannot be.
  bool Set(const std::string& value);
  const std::string& Path() const { return path_; }
  // The machine's own value: as read, or as a killed run's record has it.
  const std::string& Found() const { return old_; }

 private:
  std::string name_;
  std::string path_;
  std::string old_;
  int lock_ = -1;
  int slot_ = -1;  // in the table of changed settings that a signal puts back
};

// Under the lock, puts back every setting whose record a run left (it was
// killed before it could), and removes the records. Returns what it did and
// the settings' values now, one a line; throws std::runtime_error when the
// lock cannot be taken safely.
std::string RestoreRecordedKernelSettings();

}  // namespace support
