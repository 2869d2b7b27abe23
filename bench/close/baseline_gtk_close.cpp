// Baseline of the close: the labels window of bench/startup written by hand
// in plain GTK 3, which at its close does by hand the file work the program
// does there, and nothing more: the settings template saved when there is no
// file; the file read whole; five whole-file rewrites, each written to a new
// file next to it, flushed to disk and renamed over the old one; the folder
// flushed once at the end. What the close must cost; the program's close
// (requested from an idle window) is measured against it.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>

namespace {

const char* const kName = "ZOR514ini.txt";
const char* const kTemp = ".ZOR514ini.txt.0000000000000000.tmp";

// The eleven lines of the settings template, 247 bytes.
const char kTemplate[] =
    ";ini file for ZOR514\r\n;\r\n[Previously]\r\n"
    ";Records minutes past hour application last opened.\r\nOpened At=255\r\n"
    "[Position and size]\r\n;Records position and size of application's form\r\n"
    "Top of window- from top of screen=10\r\nLeft=50\r\nHeight=65\r\nWidth=620\r\n";

std::string ReadWhole() {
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
void Save(const std::string& bytes) {
  const int fd = open(kTemp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (write(fd, bytes.data(), bytes.size()) < 0) std::perror("write");
  fsync(fd);
  close(fd);
  rename(kTemp, kName);
}

gboolean OnDelete(GtkWidget* /*window*/, GdkEvent* /*event*/, gpointer /*data*/) {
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

// A label at (left, top) of the client area.
void AddLabel(GtkWidget* layout, const char* text, int left, int top) {
  gtk_layout_put(GTK_LAYOUT(layout), gtk_label_new(text), left, top);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const std::string minute = std::to_string(local.tm_min);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "ZOR514f1");
  GtkWidget* layout = gtk_layout_new(nullptr, nullptr);
  gtk_container_add(GTK_CONTAINER(window), layout);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { font-family: Sans; font-size: 8pt; }", -1,
                                  nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  gtk_window_set_gravity(GTK_WINDOW(window), GDK_GRAVITY_NORTH_WEST);
  GdkGeometry geometry{};
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_USER_POS);
  gtk_window_move(GTK_WINDOW(window), 30, 10);
  gtk_window_resize(GTK_WINDOW(window), 500, 100);

  AddLabel(layout, minute.c_str(), 224, 8);
  AddLabel(layout, minute.c_str(), 224, 32);
  AddLabel(layout, "Minute of hour of previous opening:", 16, 8);
  AddLabel(layout, "Minute of hour of this opening:", 16, 32);
  g_signal_connect(window, "delete-event", G_CALLBACK(OnDelete), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
