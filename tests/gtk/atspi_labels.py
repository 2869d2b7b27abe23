#!/usr/bin/python3
"""Prints the labels and buttons of one program as assistive technology sees them.

    atspi_labels.py PID [--press NAME]

Asks the AT-SPI registry of the session bus in DBUS_SESSION_BUS_ADDRESS for
the application of process PID and prints one line per label, tab-separated:

    label  X  Y  WIDTH  HEIGHT  NAME  LABEL-FOR  LABELLED-BY

X and Y are relative to the window's client area; LABEL-FOR and LABELLED-BY
are the names of the relations' targets, joined with "|". And one per push
button:

    button  X  Y  WIDTH  HEIGHT  NAME  KEY-BINDING

X and Y on the screen; KEY-BINDING is the key of its mnemonic (such as
"<Alt>o"), or empty. With --press, presses the button named NAME (its
first action, as a screen reader user presses it) instead. Prints nothing when
the application is not (yet) registered; exits non-zero only on bad usage.
"""
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def targets(accessible, relation_type):
    names = []
    for relation in accessible.get_relation_set() or []:
        if relation.get_relation_type() == relation_type:
            for i in range(relation.get_n_targets()):
                names.append(relation.get_target(i).get_name())
    return "|".join(names)


def descendants(accessible, role):
    if accessible.get_role() == role:
        yield accessible
    for i in range(accessible.get_child_count()):
        child = accessible.get_child_at_index(i)
        if child is not None:
            yield from descendants(child, role)


def key_binding(button):
    action = button.get_action_iface()
    if action is None or action.get_n_actions() == 0:
        return ""
    # "mnemonic;sequence;shortcut": the first part is the mnemonic's key.
    return (action.get_key_binding(0) or "").split(";")[0]


def main():
    if len(sys.argv) not in (2, 4) or (len(sys.argv) == 4 and sys.argv[2] != "--press"):
        sys.exit("usage: atspi_labels.py PID [--press NAME]")
    pid = int(sys.argv[1])
    press = sys.argv[3] if len(sys.argv) == 4 else None
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None or app.get_process_id() != pid:
            continue
        if press is not None:
            for button in descendants(app, Atspi.Role.PUSH_BUTTON):
                if button.get_name() == press:
                    button.get_action_iface().do_action(0)
                    print("pressed")
            continue
        for label in descendants(app, Atspi.Role.LABEL):
            box = label.get_extents(Atspi.CoordType.WINDOW)
            fields = [str(v) for v in ("label", box.x, box.y, box.width, box.height)]
            fields += [label.get_name(), targets(label, Atspi.RelationType.LABEL_FOR),
                       targets(label, Atspi.RelationType.LABELLED_BY)]
            print("\t".join(fields))
        for button in descendants(app, Atspi.Role.PUSH_BUTTON):
            box = button.get_extents(Atspi.CoordType.SCREEN)
            fields = [str(v) for v in ("button", box.x, box.y, box.width, box.height)]
            print("\t".join(fields + [button.get_name(), key_binding(button)]))


if __name__ == "__main__":
    try:
        main()
    except gi.repository.GLib.Error:
        # The application went away or is still starting: nothing to print.
        pass
