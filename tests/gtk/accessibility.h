// The accessibility bus a screen reader reads a desktop through: a private
// D-Bus session bus for programs on a private display, on which the AT-SPI
// bus and registry start when a program first asks for them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/display.h"
#include "support/process.h"

namespace e2e {

// A label as assistive technology sees it: its box in the client area (in the
// toolkit's pixels, before any GDK_SCALE), its name, and the names of the
// labels it is the caption of (label-for) and is named by (labelled-by),
// joined with "|".
struct AccessibleLabel {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  std::string name;
  std::string labelFor;
  std::string labelledBy;
};

// A push button as assistive technology sees it: its box on the screen, its
// name, and the key of its mnemonic ("<Alt>o"), or "" when it has none.
struct AccessibleButton {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  std::string name;
  std::string keyBinding;
};

// The bus, and everything it started, ends with the object.
class AccessibilityBus {
 public:
  // `dir`: an empty folder of the test's own, used as XDG_RUNTIME_DIR.
  AccessibilityBus(const support::PrivateDisplay& display, const std::string& dir);

  // The display's variables plus DBUS_SESSION_BUS_ADDRESS and XDG_RUNTIME_DIR.
  std::vector<std::string> Env() const;
  // The labels of process `pid`, in the order of the accessible tree; empty
  // while the program has not registered.
  std::vector<AccessibleLabel> Labels(pid_t pid) const;
  // Its push buttons, likewise.
  std::vector<AccessibleButton> Buttons(pid_t pid) const;
  // Presses its push button named `name` as a screen reader does; false when
  // it has none of that name (yet).
  bool Press(pid_t pid, const std::string& name) const;

 private:
  // The fields of each line of atspi_labels.py that begins with `kind`.
  std::vector<std::vector<std::string>> Lines(pid_t pid, const std::string& kind) const;

  const support::PrivateDisplay& display_;
  std::string dir_;
  std::string address_;
  std::optional<support::Process> daemon_;
};

}  // namespace e2e
