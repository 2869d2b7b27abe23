// The file work the program does at its close, done by hand with POSIX
// calls and nothing more: the settings template saved when there is no file;
// the file read whole; five whole-file rewrites, each written to a new file
// next to it, flushed to disk and renamed over the old one; the folder
// flushed once at the end. The labels baseline built with
// ZOR514_BASELINE_CLOSE does it on its window's delete-event: what the close
// must cost; the program's close (requested from an idle window) is measured
// against it.
#pragma once

#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "close_template.h"

namespace close_work {

inline constexpr const char* kName = "ZOR514ini.txt";
inline constexpr const char* kTemp = ".ZOR514ini.txt.0000000000000000.tmp";

inline std::string ReadWhole() {
  std::string bytes;
  const int fd = open(kName, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  struct stat st {};
  fstat(fd, &st);
  bytes.resize(static_cast<std::size_t>(st.st_size));
  const ssize_t got = pread(fd, bytes.data(), bytes.size(), 0);
  bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  close(fd);
  return bytes;
}

// One crash-safe rewrite: a new file written and flushed, renamed over the old.
inline void Save(const std::string& bytes) {
  const int fd = open(kTemp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (write(fd, bytes.data(), bytes.size()) < 0) std::perror("write");
  fsync(fd);
  close(fd);
  rename(kTemp, kName);
}

inline gboolean OnDelete(GtkWidget* /*window*/, GdkEvent* /*event*/, gpointer /*data*/) {
  struct stat st {};
  if (stat(kName, &st) != 0 || S_ISDIR(st.st_mode)) Save(kTemplate);
  std::string bytes = ReadWhole();
  for (int i = 0; i < 5 && !bytes.empty(); ++i) {
    bytes[bytes.size() - 3] = static_cast<char>('0' + i);  // a value that changes, same length
    Save(bytes);
  }
  const int folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    fsync(folder);
    close(folder);
  }
  return FALSE;  // then the window goes
}

}  // namespace close_work
