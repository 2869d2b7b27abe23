// Baseline: the program's window written by hand in plain GTK 3, with the
// same four labels in the same 8 pt sans font at the same places, placed by
// the same user-position hint, and nothing more (no class library, no
// settings file). What the window itself must cost; the program is measured
// against it.
//
// Built a second time with ZOR514_BASELINE_ICON as baseline_gtk_labels_icon,
// which also gives its window the program's icon (the same compiled-in
// pixels, set the same way): the icon's share of the program's start-up.
//
// Built a third time with ZOR514_BASELINE_CLOSE as baseline_gtk_close
// (bench/close/), which at its close does by hand the file work the program
// does there.
#include <gtk/gtk.h>
#ifdef ZOR514_BASELINE_ICON
#include <X11/Xatom.h>
#include <gdk/gdkx.h>

#include <vector>
#endif
#ifdef ZOR514_BASELINE_CLOSE
#include "close_work_gtk.h"
#endif

#include <ctime>
#include <string>

namespace {

// A label at (left, top) of the client area.
void AddLabel(GtkWidget* layout, const char* text, int left, int top) {
  gtk_layout_put(GTK_LAYOUT(layout), gtk_label_new(text), left, top);
}

#ifdef ZOR514_BASELINE_ICON
struct IconPixels {
  int width;
  int height;
  const unsigned char* rgba;
};
#include "icon_pixels.inc"

// The icon as the window manager reads it: _NET_WM_ICON, set once the window
// is realised and before it is shown.
void SetIcon(GtkWidget* window) {
  gtk_widget_realize(window);
  std::vector<unsigned long> cardinals;
  for (const IconPixels& icon : kIconPixels) {
    cardinals.push_back(static_cast<unsigned long>(icon.width));
    cardinals.push_back(static_cast<unsigned long>(icon.height));
    for (int i = 0; i < icon.width * icon.height; ++i) {
      const unsigned char* p = icon.rgba + static_cast<std::ptrdiff_t>(4) * i;
      cardinals.push_back(static_cast<unsigned long>(p[3]) << 24 |
                          static_cast<unsigned long>(p[0]) << 16 |
                          static_cast<unsigned long>(p[1]) << 8 | p[2]);
    }
  }
  GdkWindow* gdkWindow = gtk_widget_get_window(window);
  GdkDisplay* display = gdk_window_get_display(gdkWindow);
  XChangeProperty(gdk_x11_display_get_xdisplay(display), gdk_x11_window_get_xid(gdkWindow),
                  gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_ICON"), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(cardinals.data()),
                  static_cast<int>(cardinals.size()));
}
#endif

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
#ifdef ZOR514_BASELINE_CLOSE
  g_signal_connect(window, "delete-event", G_CALLBACK(close_work::OnDelete), nullptr);
#endif
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
#ifdef ZOR514_BASELINE_ICON
  SetIcon(window);
#endif
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
