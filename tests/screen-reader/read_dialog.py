#!/usr/bin/python3
"""Reads the running "Quorvel (USB)" dialog over the AT-SPI accessibility bus,
as a screen reader does, and uses it the same way: fills Path and Repeat
through the fields' editable text, presses Send Data through its action,
and listens for the status text's announcements. Run by
tests/screen-reader/screen-reader-under-xvfb.sh.

    read_dialog.py APPLICATION_NAME DATA_FILE

Prints one "ok"/"FAIL" line per check; exits 1 when any failed, 2 when the
dialog never showed up on the bus.
"""
import sys
import time

import pyatspi
from gi.repository import GLib

FIELDS = ["Hours", "Minutes", "Seconds", "Path", "Repeat"]
BUTTONS = ["Read", "Write", "...", "Send Data"]
COUNT = ["1 / 3", "2 / 3", "3 / 3"]

failures = 0


def check(good, what):
    global failures
    print(("ok   " if good else "FAIL ") + what, flush=True)
    if not good:
        failures += 1


def find_dialog(app_name, seconds=30):
    deadline = time.time() + seconds
    while time.time() < deadline:
        for app in pyatspi.Registry.getDesktop(0):
            if app is None or app.name != app_name:
                continue
            for window in app:
                if window is not None and window.name == "Quorvel (USB)":
                    return window
        time.sleep(0.2)
    return None


def labelled_by(obj):
    for relation in obj.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            return [relation.getTarget(i).name for i in range(relation.getNTargets())]
    return []


def main():
    app_name, data_file = sys.argv[1], sys.argv[2]
    dialog = find_dialog(app_name)
    if dialog is None:
        print("FAIL the dialog is on the accessibility bus", flush=True)
        return 2
    check(True, "the dialog is on the accessibility bus")

    children = list(dialog)
    fields = [c for c in children if c.getRole() == pyatspi.ROLE_TEXT]
    buttons = [c for c in children if c.getRole() == pyatspi.ROLE_PUSH_BUTTON]
    labels = [c for c in children if c.getRole() == pyatspi.ROLE_LABEL]
    names = [f.name for f in fields]
    check(names == FIELDS, "every field is named by its label: %s" % names)
    for field in fields:
        check(labelled_by(field) == [field.name],
              "field %r is labelled by %s" % (field.name, labelled_by(field)))
    check([b.name for b in buttons] == BUTTONS,
          "buttons are named by their text: %s" % [b.name for b in buttons])

    # The status is the one label that is no field's label.
    statuses = [l for l in labels if l.name not in FIELDS]
    check(len(statuses) == 1 and statuses[0].name == "",
          "one status text, empty at the start: %s" % [l.name for l in statuses])
    if len(statuses) != 1:
        return 1
    status = statuses[0]
    attributes = status.getAttributes()
    print("     the status text's attributes: %s" % attributes, flush=True)

    by_name = {f.name: f for f in fields}
    by_name["Path"].queryEditableText().setTextContents(data_file)
    by_name["Repeat"].queryEditableText().setTextContents("3")
    check(by_name["Repeat"].queryText().getText(0, -1) == "3", "Repeat takes 3 as a reader types it")

    heard = []

    # Qt's announcement carries the object, not its new name, and by the
    # time it is handled the status may say something newer: what can be
    # told apart is that each change was announced, and what it says last.
    def on_name_change(event):
        if event.source == status:
            heard.append(event.source.name)
            if len(heard) == len(COUNT):
                GLib.timeout_add(500, lambda: pyatspi.Registry.stop() or False)

    pyatspi.Registry.registerEventListener(on_name_change, "object:property-change:accessible-name")
    send = [b for b in buttons if b.name == "Send Data"][0]
    action = send.queryAction()
    names_of_actions = [action.getName(i) for i in range(action.nActions)]
    press = names_of_actions.index("Press") if "Press" in names_of_actions else 0
    GLib.timeout_add(100, lambda: action.doAction(press) and False)
    GLib.timeout_add_seconds(30, lambda: pyatspi.Registry.stop() or False)
    pyatspi.Registry.start()
    pyatspi.Registry.deregisterEventListener(on_name_change,
                                             "object:property-change:accessible-name")

    check(len(heard) == len(COUNT),
          "each of the %d steps of the count was announced (%d announcements)" %
          (len(COUNT), len(heard)))
    check(status.name == COUNT[-1], "the status reads %r afterwards" % status.name)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
