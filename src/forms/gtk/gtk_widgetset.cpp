// The GTK 3 widget set: the program's window system on Linux.
//
// Supports:
// - one main window, a GtkWindow on the X11 backend (XWayland under a Wayland
//   session, since a Wayland client cannot place its own window). Its left/top
//   place the window manager's frame (north-west gravity), its width/height are
//   the client area. The position is marked user-specified before the first
//   map so that the window manager keeps it. X11 carries positions and sizes
//   in 16 bits: a value beyond that range is taken as the nearest one inside
//   it, never wrapped round to the other side of the screen. A window manager
//   that maximises a window of the work area's size as it maps it (mutter,
//   KWin, xfwm4) has that undone: the window opens as a normal window of the
//   place and size it was given. Moves, resizes, minimising and maximising
//   are reported through IWindowEvents::BoundsChanged, close requests (close
//   button, Alt+F4, `wmctrl -c`) through IWindowEvents::CloseRequested, each
//   close with the frame's corner read anew from the X server (weston moves
//   frames without telling the window);
// - labels at fixed places in the client area, sized to their text, in the
//   desktop's sans font at 8 pt (the size the layout was drawn for). Larger
//   text (Xft.dpi, the desktop's text scaling, GDK_DPI_SCALE) moves the
//   labels apart by the same factor as it grows their font, also when it
//   changes while the window is open; the window's own size stays as asked.
//   Under GDK_SCALE the whole window scales, layout included;
// - a caption labels its value for assistive technology (AT-SPI's
//   label-for / labelled-by relations) and is read just before it: the
//   window's children are listed to a screen reader caption, value, caption,
//   value, whatever order the labels were created in;
// - the modal error dialog (a GtkMessageDialog with "_OK", whose mnemonic is
//   Alt+O, and "Cancel", which has none), which can be moved and closed but
//   not minimised, maximised or resized, and is presented with the time of
//   the event that led to it, so that window managers that hold back focus
//   from windows that come up unasked give it the focus;
// - the event loop, and the program name and window class taken from the
//   application title.
// - the application icon, from the pixels the program gives
//   (TSystemNames::iconImages), for the main window and the error dialog.
// Does not support: several windows, menus, buttons, native Wayland (but for
// the error dialog of a start without an X11 display, which a Wayland
// session's display shows when it can).
// Ending the desktop session closes the display connection and ends the
// process with exit code 0, without a close request.
//
// Each signal handler reaches the window through the pointer it was connected
// with. No C++ exception leaves a signal handler: one that escapes is logged
// as a GLib critical message (on stderr unless the GLib log is sent
// elsewhere), and the signal is answered as handled.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "forms/boundary.h"
#include "forms/widgetset.h"
#include "rtl/errors.h"

namespace forms::gtk {
namespace {

// The desktop's sans font at the size whose text widths match the layout (its
// captions were measured in an 8 pt font; at 9 pt the first caption runs into
// its value).
constexpr const char* kWindowCss = "window { font-family: Sans; font-size: 8pt; }";

// The font resolution the layout's pixel positions were drawn for.
constexpr double kLayoutDpi = 96.0;

// How much larger than at kLayoutDpi the screen's fonts are drawn: what
// Xft.dpi, the desktop's text scaling and GDK_DPI_SCALE make of the 8 pt.
double TextScale(GdkScreen* screen) {
  const double dpi = gdk_screen_get_resolution(screen);
  return dpi > 0 ? dpi / kLayoutDpi : 1.0;
}

int Scaled(int pixels, double scale) { return static_cast<int>(std::lround(pixels * scale)); }

// X11 carries a window's position in signed and its size in unsigned 16-bit
// numbers, and GDK keeps sizes below 32768: beyond that, a value would wrap
// round (a Left of 40000 would become -25536), so it is taken as the nearest
// one the window system can hold.
constexpr int kX11Least = -32768;
constexpr int kX11Most = 32767;
int X11Position(int value) { return std::clamp(value, kX11Least, kX11Most); }
// GTK refuses a size of 0; asking for 1 lets the window system give its
// minimum, which the next configure event reports.
int X11Size(int value) { return std::clamp(value, 1, kX11Most); }

// The display went away under the program: the desktop session has ended.
// Nothing is recorded then, and the process ends as a normal end of session
// does (GDK's own handler would end it with exit code 1).
int EndOfSession(Display* /*display*/) { std::_Exit(0); }

// Makes the program's icon the default icon of every window GTK shows (the
// error dialog). The pixbufs use the program's pixels where they stand:
// nothing is decoded or copied.
void SetDefaultIcon(std::span<const TIconImage> images) {
  if (GList* set = gtk_window_get_default_icon_list(); set != nullptr) {
    g_list_free(set);
    return;
  }
  GList* icons = nullptr;
  for (const TIconImage& icon : images) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                 icon.height, icon.width * 4, nullptr, nullptr);
    if (pixbuf != nullptr) icons = g_list_append(icons, pixbuf);
  }
  gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

// Gives the main window its icon before its first map, as the one property
// window managers read it from (_NET_WM_ICON: width, height, then ARGB
// pixels, for each size). GTK's own way also draws the icon into X pixmaps
// for the old WM_HINTS icon, which holds up the first map by a few per cent
// of the start-up time.
void SetWindowIcon(GtkWidget* window, std::span<const TIconImage> images) {
  gtk_widget_realize(window);
  GdkWindow* gdkWindow = gtk_widget_get_window(window);
  if (gdkWindow == nullptr || !GDK_IS_X11_WINDOW(gdkWindow) || images.empty()) return;
  std::vector<unsigned long> cardinals;  // Xlib passes 32-bit properties as longs
  for (const TIconImage& icon : images) {
    cardinals.push_back(static_cast<unsigned long>(icon.width));
    cardinals.push_back(static_cast<unsigned long>(icon.height));
    const unsigned char* p = icon.rgba;
    for (int i = 0; i < icon.width * icon.height; ++i, p += 4) {
      cardinals.push_back(static_cast<unsigned long>(p[3]) << 24 |
                          static_cast<unsigned long>(p[0]) << 16 |
                          static_cast<unsigned long>(p[1]) << 8 | p[2]);
    }
  }
  GdkDisplay* display = gdk_window_get_display(gdkWindow);
  XChangeProperty(gdk_x11_display_get_xdisplay(display), gdk_x11_window_get_xid(gdkWindow),
                  gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_ICON"), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(cardinals.data()),
                  static_cast<int>(cardinals.size()));
}

// GTK takes UTF-8 only; anything else is shown with replacement characters.
std::string Utf8(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return text;
  }
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string result(valid);
  g_free(valid);
  return result;
}

// The dialog text separates its lines with CR; GTK breaks lines at LF.
std::string CrToLineBreaks(const std::string& text) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      result += text[i];
    } else if (i + 1 >= text.size() || text[i + 1] != '\n') {
      result += '\n';
    }
  }
  return result;
}

// Moves `caption` to just before `value` among the children of their layout:
// the order AT-SPI lists a container's children in, and so the order a screen
// reader reads the window in. A layout cannot reorder its children, so the
// children from the caption's new place on are taken out and put back, each
// at its own place, in the new order; nothing on the screen moves.
void ReadBefore(GtkWidget* caption, GtkWidget* value) {
  GtkWidget* parent = gtk_widget_get_parent(value);
  if (parent == nullptr || !GTK_IS_LAYOUT(parent) || gtk_widget_get_parent(caption) != parent) {
    return;
  }
  std::vector<GtkWidget*> order;
  GList* children = gtk_container_get_children(GTK_CONTAINER(parent));
  for (GList* child = children; child != nullptr; child = child->next) {
    order.push_back(GTK_WIDGET(child->data));
  }
  g_list_free(children);
  const auto at = std::find(order.begin(), order.end(), value);
  if (at != order.begin() && *(at - 1) == caption) return;  // already in reading order
  order.erase(std::find(order.begin(), order.end(), caption));
  const auto first =
      static_cast<std::size_t>(std::find(order.begin(), order.end(), value) - order.begin());
  order.insert(order.begin() + static_cast<std::ptrdiff_t>(first), caption);
  for (std::size_t i = first; i < order.size(); ++i) {
    GtkWidget* child = order[i];
    gint x = 0;
    gint y = 0;
    gtk_container_child_get(GTK_CONTAINER(parent), child, "x", &x, "y", &y, nullptr);
    g_object_ref(child);
    gtk_container_remove(GTK_CONTAINER(parent), child);
    gtk_layout_put(GTK_LAYOUT(parent), child, x, y);
    g_object_unref(child);
  }
}

class LabelPeer final : public ILabelPeer {
 public:
  // Holds its own reference, so label and window may be released in any order.
  explicit LabelPeer(GtkWidget* label) : label_(GTK_WIDGET(g_object_ref(label))) {}
  ~LabelPeer() override { g_object_unref(label_); }
  LabelPeer(const LabelPeer&) = delete;
  LabelPeer& operator=(const LabelPeer&) = delete;

  void SetCaption(const std::string& caption) override {
    gtk_label_set_text(GTK_LABEL(label_), Utf8(caption).c_str());
  }

  TSize Size() const override {
    GtkRequisition natural{};
    gtk_widget_get_preferred_size(label_, nullptr, &natural);
    return {natural.width, natural.height};
  }

  // GTK pairs a label with its mnemonic widget for assistive technology: the
  // caption becomes label-for the value, the value labelled-by the caption.
  // Nothing is built for it until an assistive technology asks, and without
  // an underlined letter in the caption no key is bound. The caption is read
  // first.
  void SetLabelFor(ILabelPeer& value) override {
    GtkWidget* valueLabel = dynamic_cast<LabelPeer&>(value).label_;
    ReadBefore(label_, valueLabel);
    gtk_label_set_mnemonic_widget(GTK_LABEL(label_), valueLabel);
  }

 private:
  GtkWidget* label_;
};

class WindowPeer;

class WidgetSet final : public IWidgetSet {
 public:
  std::string ExecutablePath() const override;
  void Initialize(const std::string& applicationTitle, const TSystemNames& names) override;
  std::unique_ptr<IWindowPeer> CreateMainWindow(IWindowEvents& events, const std::string& caption,
                                                const TBounds& bounds) override;
  void Run() override;
  void Terminate() override;
  TDialogAnswer ShowErrorDialog(const std::string& title, const std::string& text) override;
  [[noreturn]] void Halt(int exitCode) override;

  // The program's icon, as it gave it to Initialize.
  std::span<const TIconImage> Icon() const { return icon_; }

  // Called by a main window that goes away.
  void WindowGone(const WindowPeer* window) {
    if (main_ == window) main_ = nullptr;
  }

 private:
  bool initialized_ = false;
  bool terminated_ = false;
  WindowPeer* main_ = nullptr;
  std::span<const TIconImage> icon_;
};

class WindowPeer final : public IWindowPeer {
 public:
  WindowPeer(WidgetSet& owner, IWindowEvents& events, const std::string& caption,
             const TBounds& bounds);
  ~WindowPeer() override;
  WindowPeer(const WindowPeer&) = delete;
  WindowPeer& operator=(const WindowPeer&) = delete;

  void SetCaption(const std::string& caption) override {
    gtk_window_set_title(GTK_WINDOW(window_), Utf8(caption).c_str());
  }
  void SetBounds(const TBounds& bounds) override;
  std::unique_ptr<ILabelPeer> CreateLabel(int left, int top, const std::string& caption) override;
  void Show() override {
    SetWindowIcon(window_, owner_.Icon());  // realises the window
    gdk_window_add_filter(gtk_widget_get_window(window_), &OnClientMessage, this);
    gtk_widget_show_all(window_);
  }

  GtkWidget* Widget() const { return window_; }

  // The time of the close request being handled: that of the event a window
  // manager passed with it. GDK_CURRENT_TIME when it passed none, and outside
  // a close request.
  guint32 CloseRequestTime() const { return closeTime_; }

 private:
  static GdkFilterReturn OnClientMessage(GdkXEvent* xevent, GdkEvent* event, gpointer self);
  static gboolean OnMap(GtkWidget* widget, GdkEvent* event, gpointer self);
  static gboolean OnConfigure(GtkWidget* widget, GdkEventConfigure* event, gpointer self);
  static gboolean OnWindowState(GtkWidget* widget, GdkEventWindowState* event, gpointer self);
  static gboolean OnClose(GtkWidget* widget, GdkEvent* event, gpointer self);
  static void OnResolution(GdkScreen* screen, GParamSpec* property, gpointer self);
  void ReportBounds();
  void FollowOpening();
  bool CoversTheWorkArea() const;
  bool MaximisedAnyWay() const;
  void PlaceLabels();
  void Place(const TBounds& bounds);

  // A label and its place in the layout, as the layout gives it.
  struct PlacedLabel {
    GtkWidget* label;  // owned by layout_
    int left;
    int top;
  };

  WidgetSet& owner_;
  IWindowEvents& events_;
  GtkWidget* window_;
  GtkWidget* layout_;
  GdkScreen* screen_;
  std::vector<PlacedLabel> labels_;
  TBounds bounds_;
  TWindowState state_ = TWindowState::wsNormal;
  // Until the window manager has framed and mapped the window, its frame's
  // corner cannot be read.
  bool mapped_ = false;
  // Where the window was placed, and how far its opening has come: see
  // FollowOpening.
  TBounds placed_;
  enum class Opening { kAsPlaced, kUndoingMaximise, kOpen } opening_ = Opening::kAsPlaced;
  bool maximisedAtMap_ = false;
  // The time a window manager passed with the close request now arriving.
  guint32 requestTime_ = GDK_CURRENT_TIME;
  guint32 closeTime_ = GDK_CURRENT_TIME;
};

WindowPeer::WindowPeer(WidgetSet& owner, IWindowEvents& events, const std::string& caption,
                       const TBounds& bounds)
    : owner_(owner),
      events_(events),
      window_(gtk_window_new(GTK_WINDOW_TOPLEVEL)),
      // A layout, unlike a fixed container, asks for no minimum size, so the
      // window can be made as small as the window manager allows.
      layout_(gtk_layout_new(nullptr, nullptr)),
      screen_(gtk_widget_get_screen(window_)) {
  GtkWindow* window = GTK_WINDOW(window_);
  SetCaption(caption);
  gtk_container_add(GTK_CONTAINER(window_), layout_);

  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kWindowCss, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  // Left/top name the frame's corner, and they are the user's own choice:
  // a window manager keeps a user-specified position instead of placing the
  // window itself.
  gtk_window_set_gravity(window, GDK_GRAVITY_NORTH_WEST);
  GdkGeometry geometry{};
  gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_USER_POS);
  SetBounds(bounds);

  g_signal_connect(window_, "map-event", G_CALLBACK(OnMap), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(OnConfigure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(OnWindowState), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(OnClose), this);
  g_signal_connect(screen_, "notify::resolution", G_CALLBACK(OnResolution), this);
}

WindowPeer::~WindowPeer() {
  owner_.WindowGone(this);
  g_signal_handlers_disconnect_by_data(screen_, this);
  g_signal_handlers_disconnect_by_data(window_, this);
  if (GdkWindow* gdkWindow = gtk_widget_get_window(window_); gdkWindow != nullptr) {
    gdk_window_remove_filter(gdkWindow, &OnClientMessage, this);
  }
  gtk_widget_destroy(window_);
}

void WindowPeer::SetBounds(const TBounds& bounds) {
  bounds_ = bounds;
  placed_ = bounds;
  Place(bounds);
}

void WindowPeer::Place(const TBounds& bounds) {
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_move(window, X11Position(bounds.left), X11Position(bounds.top));
  gtk_window_resize(window, X11Size(bounds.width), X11Size(bounds.height));
}

std::unique_ptr<ILabelPeer> WindowPeer::CreateLabel(int left, int top, const std::string& caption) {
  GtkWidget* label = gtk_label_new(Utf8(caption).c_str());
  const double scale = TextScale(screen_);
  gtk_layout_put(GTK_LAYOUT(layout_), label, Scaled(left, scale), Scaled(top, scale));
  labels_.push_back({label, left, top});
  gtk_widget_show(label);  // a hidden widget asks for no size
  return std::make_unique<LabelPeer>(label);
}

// Puts every label where the layout has it, scaled with the text.
void WindowPeer::PlaceLabels() {
  const double scale = TextScale(screen_);
  for (const PlacedLabel& placed : labels_) {
    gtk_layout_move(GTK_LAYOUT(layout_), placed.label, Scaled(placed.left, scale),
                    Scaled(placed.top, scale));
  }
}

// The font resolution changed while the window is open (the desktop's text
// scaling, through XSETTINGS): the fonts follow by themselves, the places here.
void WindowPeer::OnResolution(GdkScreen* /*screen*/, GParamSpec* /*property*/, gpointer self) {
  AtBoundary("notify::resolution", [&] { static_cast<WindowPeer*>(self)->PlaceLabels(); });
}

// Reads the frame's corner from the window system; width and height are the
// client area's last configured size.
void WindowPeer::ReportBounds() {
  if (!mapped_) return;
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gtk_widget_get_window(window_), &frame);
  bounds_.left = frame.x;
  bounds_.top = frame.y;
  FollowOpening();
  events_.BoundsChanged(bounds_, state_);
}

// A window manager may maximise a window as large as its work area as it
// maps it: before the map (mutter, xfwm4) or just after (KWin). The window
// was not asked to be maximised, so that is undone, and the window then goes
// where it was placed (window managers restore such a window to a size of
// their own choosing). A maximise after the map is taken as the window
// manager's only while the window still stands as placed and is as large as
// the work area; any other is the user's.
void WindowPeer::FollowOpening() {
  switch (opening_) {
    case Opening::kAsPlaced:
      if (MaximisedAnyWay() && (maximisedAtMap_ || CoversTheWorkArea())) {
        opening_ = Opening::kUndoingMaximise;
        gtk_window_unmaximize(GTK_WINDOW(window_));
      } else if (state_ != TWindowState::wsNormal ||
                 bounds_ != TBounds{X11Position(placed_.left), X11Position(placed_.top),
                                    X11Size(placed_.width), X11Size(placed_.height)}) {
        opening_ = Opening::kOpen;
      }
      break;
    case Opening::kUndoingMaximise:
      if (!MaximisedAnyWay()) {
        opening_ = Opening::kOpen;
        // Straight to the window system: GTK does not ask again for the
        // geometry it asked for before the map.
        gdk_window_move_resize(gtk_widget_get_window(window_), X11Position(placed_.left),
                               X11Position(placed_.top), X11Size(placed_.width),
                               X11Size(placed_.height));
      }
      break;
    case Opening::kOpen:
      break;
  }
}

// The window's property `name` as a list of 32-bit numbers (XA_ATOM or
// XA_CARDINAL), read from the X server now; empty when it has none.
std::vector<unsigned long> Property32(GtkWidget* window, const char* name, Atom type) {
  GdkWindow* gdkWindow = gtk_widget_get_window(window);
  GdkDisplay* display = gdk_window_get_display(gdkWindow);
  Atom got = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> values;
  gdk_x11_display_error_trap_push(display);
  if (XGetWindowProperty(gdk_x11_display_get_xdisplay(display), gdk_x11_window_get_xid(gdkWindow),
                         gdk_x11_get_xatom_by_name_for_display(display, name), 0, 64, False, type,
                         &got, &format, &count, &after, &data) == Success &&
      got == type && format == 32) {
    // Xlib hands 32-bit items over as longs.
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    values.assign(items, items + count);
  }
  gdk_x11_display_error_trap_pop_ignored(display);
  if (data != nullptr) XFree(data);
  return values;
}

// Whether the window is maximised across, down or both (_NET_WM_STATE): GDK
// tells only of both at once, and KWin maximises a window as wide as the work
// area across only.
bool WindowPeer::MaximisedAnyWay() const {
  GdkDisplay* display = gtk_widget_get_display(window_);
  const Atom across =
      gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_STATE_MAXIMIZED_HORZ");
  const Atom down = gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_STATE_MAXIMIZED_VERT");
  const std::vector<unsigned long> state = Property32(window_, "_NET_WM_STATE", XA_ATOM);
  return std::any_of(state.begin(), state.end(),
                     [&](unsigned long atom) { return atom == across || atom == down; });
}

// Whether the window as placed, with the frame the window manager gives it
// (_NET_FRAME_EXTENTS: left, right, top, bottom), is at least as wide or as
// high as the work area of its monitor.
bool WindowPeer::CoversTheWorkArea() const {
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gtk_widget_get_display(window_),
                                                          gtk_widget_get_window(window_));
  if (monitor == nullptr) return false;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  std::vector<unsigned long> frame = Property32(window_, "_NET_FRAME_EXTENTS", XA_CARDINAL);
  frame.resize(4, 0);
  const auto across = static_cast<long>(placed_.width) + static_cast<long>(frame[0] + frame[1]);
  const auto down = static_cast<long>(placed_.height) + static_cast<long>(frame[2] + frame[3]);
  return across >= area.width || down >= area.height;
}

gboolean WindowPeer::OnMap(GtkWidget* /*widget*/, GdkEvent* /*event*/, gpointer self) {
  AtBoundary("map-event", [&] {
    auto* peer = static_cast<WindowPeer*>(self);
    peer->mapped_ = true;
    peer->maximisedAtMap_ = peer->state_ == TWindowState::wsMaximized;
    peer->ReportBounds();
  });
  return FALSE;
}

gboolean WindowPeer::OnConfigure(GtkWidget* /*widget*/, GdkEventConfigure* event, gpointer self) {
  AtBoundary("configure-event", [&] {
    auto* peer = static_cast<WindowPeer*>(self);
    peer->bounds_.width = event->width;
    peer->bounds_.height = event->height;
    peer->ReportBounds();
  });
  return FALSE;  // GTK's own handler allocates the new size
}

gboolean WindowPeer::OnWindowState(GtkWidget* /*widget*/, GdkEventWindowState* event,
                                   gpointer self) {
  AtBoundary("window-state-event", [&] {
    auto* peer = static_cast<WindowPeer*>(self);
    const GdkWindowState state = event->new_window_state;
    if ((state & GDK_WINDOW_STATE_ICONIFIED) != 0) {
      peer->state_ = TWindowState::wsMinimized;
    } else if ((state & GDK_WINDOW_STATE_MAXIMIZED) != 0) {
      peer->state_ = TWindowState::wsMaximized;
    } else {
      peer->state_ = TWindowState::wsNormal;
    }
    peer->ReportBounds();
  });
  return FALSE;
}

// Notes the time a window manager passes with a close request (the second
// number of a WM_DELETE_WINDOW message), which GDK's delete-event leaves out.
GdkFilterReturn WindowPeer::OnClientMessage(GdkXEvent* xevent, GdkEvent* /*event*/, gpointer self) {
  const auto* message = static_cast<const XEvent*>(xevent);
  if (message->type != ClientMessage) return GDK_FILTER_CONTINUE;
  auto* peer = static_cast<WindowPeer*>(self);
  GdkDisplay* display = gtk_widget_get_display(peer->window_);
  if (message->xclient.message_type ==
          gdk_x11_get_xatom_by_name_for_display(display, "WM_PROTOCOLS") &&
      static_cast<Atom>(message->xclient.data.l[0]) ==
          gdk_x11_get_xatom_by_name_for_display(display, "WM_DELETE_WINDOW")) {
    peer->requestTime_ = static_cast<guint32>(message->xclient.data.l[1]);
  }
  return GDK_FILTER_CONTINUE;
}

// A close request (delete-event: the close button, Alt+F4, `wmctrl -c`). The
// form decides whether the window goes; GTK must never destroy it itself.
// The frame's corner is read anew first: not every window manager tells a
// window that it moved its frame.
gboolean WindowPeer::OnClose(GtkWidget* /*widget*/, GdkEvent* /*event*/, gpointer self) {
  AtBoundary("delete-event", [&] {
    auto* peer = static_cast<WindowPeer*>(self);
    peer->closeTime_ = peer->requestTime_;
    peer->requestTime_ = GDK_CURRENT_TIME;
    peer->ReportBounds();
    peer->events_.CloseRequested();
    peer->closeTime_ = GDK_CURRENT_TIME;
  });
  return TRUE;
}

std::string WidgetSet::ExecutablePath() const {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return program_invocation_name;
  return path.string();
}

// GTK knows windows by the program's name alone; of the names it takes the
// icon's pixels.
void WidgetSet::Initialize(const std::string& applicationTitle, const TSystemNames& names) {
  icon_ = names.iconImages;
  // Placing a window needs X11; under Wayland this is XWayland.
  gdk_set_allowed_backends("x11");
  g_set_prgname(applicationTitle.c_str());
  g_set_application_name(applicationTitle.c_str());
  gdk_set_program_class(applicationTitle.c_str());
  if (gtk_init_check(nullptr, nullptr) == FALSE) {
    // Made by GLib, so that each text stands whole in the program (as one
    // string for a spell checker such as lintian's to read).
    const char* display = g_getenv("DISPLAY");
    gchar* reason = display != nullptr && *display != '\0'
                        ? g_strdup_printf("Cannot open the X11 display \"%s\"", display)
                        : g_strdup_printf("Cannot open the X11 display: %s", "DISPLAY is not set");
    if (const char* wayland = g_getenv("WAYLAND_DISPLAY"); wayland != nullptr && *wayland != '\0') {
      gchar* more = g_strdup_printf(
          "%s. %s places its window through X11, and in a Wayland session that needs XWayland",
          reason, applicationTitle.c_str());
      g_free(reason);
      reason = more;
    }
    std::string message(reason);
    g_free(reason);
    throw Exception(message);
  }
  XSetIOErrorHandler(&EndOfSession);
  initialized_ = true;
}

std::unique_ptr<IWindowPeer> WidgetSet::CreateMainWindow(IWindowEvents& events,
                                                         const std::string& caption,
                                                         const TBounds& bounds) {
  auto peer = std::make_unique<WindowPeer>(*this, events, caption, bounds);
  if (main_ == nullptr) main_ = peer.get();
  return peer;
}

void WidgetSet::Run() {
  if (!terminated_) gtk_main();
}

void WidgetSet::Terminate() {
  terminated_ = true;
  if (gtk_main_level() > 0) gtk_main_quit();
}

// Opens the Wayland display of a Wayland session through GTK's Wayland
// backend, for the error dialog alone: where there is no X11 display, a user
// who started the program from a menu still sees why it cannot run.
bool OpenWaylandForTheDialog() {
  const char* wayland = g_getenv("WAYLAND_DISPLAY");
  if (wayland == nullptr || *wayland == '\0') return false;
  gdk_set_allowed_backends("wayland");
  return gtk_init_check(nullptr, nullptr) != FALSE;
}

TDialogAnswer WidgetSet::ShowErrorDialog(const std::string& title, const std::string& text) {
  if (!initialized_) {
    // Before the window system is up (no display): the message (its first
    // line; the rest is the question) goes to standard error, for a terminal.
    // With no dialog to ask, the answer is OK, so that an error at start-up
    // still ends the process with an error code.
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.substr(0, text.find('\r')).c_str());
    if (!OpenWaylandForTheDialog()) return TDialogAnswer::daOK;
    initialized_ = true;
  }
  SetDefaultIcon(icon_);
  GtkWindow* parent = nullptr;
  if (main_ != nullptr && gtk_widget_get_visible(main_->Widget())) {
    parent = GTK_WINDOW(main_->Widget());
  }
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s",
                             Utf8(CrToLineBreaks(text)).c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), Utf8(title).c_str());
  // GTK 3 shows no icon in a message dialog by default; an error shows one.
  GtkWidget* icon = gtk_image_new_from_icon_name("dialog-error", GTK_ICON_SIZE_DIALOG);
  gtk_widget_show(icon);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(dialog), icon);
  G_GNUC_END_IGNORE_DEPRECATIONS
  // OK has its mnemonic (Alt+O), Cancel none: a stray Alt+C must not end the
  // program.
  gtk_dialog_add_button(GTK_DIALOG(dialog), "_OK", GTK_RESPONSE_OK);
  gtk_dialog_add_button(GTK_DIALOG(dialog), "Cancel", GTK_RESPONSE_CANCEL);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  // A dialog is moved and closed, never minimised, maximised or resized: the
  // window manager is told which of its functions and buttons apply.
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
  gtk_widget_realize(dialog);
  GdkWindow* gdkDialog = gtk_widget_get_window(dialog);
  gdk_window_set_functions(gdkDialog, static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_CLOSE));
  gdk_window_set_decorations(
      gdkDialog, static_cast<GdkWMDecoration>(GDK_DECOR_BORDER | GDK_DECOR_TITLE | GDK_DECOR_MENU));
  // Shown with the time of the event that led to it, so that a window
  // manager that keeps windows which come up unasked from taking the focus
  // (mutter) gives it the focus; without one (an error at start-up, a close
  // request that came with none), with the X server's time now.
  guint32 time = main_ != nullptr ? main_->CloseRequestTime() : GDK_CURRENT_TIME;
  if (time == GDK_CURRENT_TIME) time = gtk_get_current_event_time();
  if (GDK_IS_X11_WINDOW(gdkDialog)) {
    if (time == GDK_CURRENT_TIME) time = gdk_x11_get_server_time(gdkDialog);
    // GTK gives a window the time it is presented with only when it realises
    // it, and this one is realised already.
    gdk_x11_window_set_user_time(gdkDialog, time);
  }
  gtk_window_present_with_time(GTK_WINDOW(dialog), time);
  // Escape and the close box give GTK_RESPONSE_DELETE_EVENT: Cancel.
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return response == GTK_RESPONSE_OK ? TDialogAnswer::daOK : TDialogAnswer::daCancel;
}

void WidgetSet::Halt(int exitCode) { std::_Exit(exitCode); }

}  // namespace
}  // namespace forms::gtk

namespace forms {

void LogUnexpected(const char* where, const char* what) noexcept {
  g_critical("unexpected error in %s: %s", where, what);
}

IWidgetSet& WidgetSet() {
  static gtk::WidgetSet widgetSet;
  return widgetSet;
}

}  // namespace forms
