/*
 * Runs a private D-Bus session bus and asks a Python helper script what assistive technology sees
 * of a program on it. The constructor starts the daemon and returns only once it has printed its
 * address, so queries can follow at once. Each query runs the script afresh in the environment
 * from Env(); Lines() splits its tab-separated output, and Labels() and Buttons() turn the rows
 * into structs.
 */
#include "accessibility.h"

#include <fcntl.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>

namespace e2e {

using namespace std::chrono_literals;

AccessibilityBus::AccessibilityBus(const support::PrivateDisplay& display, const std::string& dir)
    : display_(display), dir_(dir), address_("unix:path=" + dir + "/bus") {
  // The daemon writes its address to the pipe once it listens.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // Env() already works here because display_, dir_ and address_ are declared, and so initialised,
  // before daemon_. Descriptor 3 must match --print-address=3.
  daemon_.emplace(
      std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--address=" + address_,
                               "--print-address=3"},
      support::ProcessOptions{.env = Env(), .passFd = fds[1], .passFdAs = 3, .ownGroup = true});
  // With this copy of the write end closed, a daemon that dies early ends the pipe instead of
  // leaving it open.
  close(fds[1]);
  const std::string printed = support::ReadLine(fds[0], 20s);
  close(fds[0]);
  if (printed.empty()) throw std::runtime_error("dbus-daemon did not start in " + dir);
}

std::vector<std::string> AccessibilityBus::Env() const {
  std::vector<std::string> env = display_.Env();
  env.push_back("DBUS_SESSION_BUS_ADDRESS=" + address_);
  env.push_back("XDG_RUNTIME_DIR=" + dir_);
  // No GNOME virtual file system: on a session bus, GIO would start gvfsd,
  // whose FUSE mount in XDG_RUNTIME_DIR outlives the bus and stays on the
  // machine, its folder never removed.
  env.emplace_back("GIO_USE_VFS=local");
  env.emplace_back("GVFS_DISABLE_FUSE=1");
  return env;
}

std::vector<std::vector<std::string>> AccessibilityBus::Lines(pid_t pid,
                                                              const std::string& kind) const {
  // The exit code is not looked at: a run that prints nothing gives an empty list.
  const support::ToolResult query =
      support::RunTool({"/usr/bin/python3", ZOR514_ATSPI_LABELS, std::to_string(pid)}, Env());
  std::vector<std::vector<std::string>> found;
  std::istringstream lines(query.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::istringstream split(line);
    // "label\t4\t6\t80\t20\tName\t\t" splits into seven fields, as getline yields nothing after
    // the last tab; the resize restores the eighth.
    for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
    // A line ending in empty fields loses its last tab-separated fields.
    fields.resize(8);
    if (fields[0] == kind) found.push_back(fields);
  }
  return found;
}

// Success is read from the script's output, not its exit code.
bool AccessibilityBus::Press(pid_t pid, const std::string& name) const {
  return support::RunTool(
             {"/usr/bin/python3", ZOR514_ATSPI_LABELS, std::to_string(pid), "--press", name}, Env())
             .out.find("pressed") != std::string::npos;
}

std::vector<AccessibleLabel> AccessibilityBus::Labels(pid_t pid) const {
  std::vector<AccessibleLabel> labels;
  for (const std::vector<std::string>& f : Lines(pid, "label")) {
    // Fields 1 to 4 must be numbers, or std::stoi throws.
    labels.push_back(
        {std::stoi(f[1]), std::stoi(f[2]), std::stoi(f[3]), std::stoi(f[4]), f[5], f[6], f[7]});
  }
  return labels;
}

std::vector<AccessibleButton> AccessibilityBus::Buttons(pid_t pid) const {
  std::vector<AccessibleButton> buttons;
  for (const std::vector<std::string>& f : Lines(pid, "button")) {
    buttons.push_back(
        {std::stoi(f[1]), std::stoi(f[2]), std::stoi(f[3]), std::stoi(f[4]), f[5], f[6]});
  }
  return buttons;
}

}  // namespace e2e
