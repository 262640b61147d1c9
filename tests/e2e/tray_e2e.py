#!/usr/bin/python3
"""The status-bar item and notifications of the real program (test build) under Xvfb, on a
private session bus where this script is both the StatusNotifierWatcher (and host) and the
notification server: the item registers with Id "quov" and the tooltip "QUOV"; its exported menu
has the ten entries (also in Chinese); choosing Save Finished Reports to Folder writes false and
shows it unchecked; Open QUOV at Login writes the autostart entry; a notification is shown and its
click opens its report, also after 50 more without a target; Quit, and the app menu's Ctrl+Q, end the program with status 0. Without a watcher the program starts
anyway and warns that no host shows its icon, and a notification without a server is a warning.

Usage: tray_e2e.py <quov-desktop>   (starts its own X server and session bus when DISPLAY is unset)
"""
import functools
import os
import sys

import dbus
import dbus.service

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shell_e2e import (  # noqa: E402
    SET_UP, Program, centre, check, home_env, locale_env, main_window, press_keys, program_test_main,
    run_in_home, session_bus, settings_of, wait_for)

WATCHER = "org.kde.StatusNotifierWatcher"
NOTIFICATIONS = "org.freedesktop.Notifications"


class Watcher(dbus.service.Object):
    def __init__(self, bus):
        self.items = []
        super().__init__(bus, "/StatusNotifierWatcher")

    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        self.items.append((str(service), str(sender)))

    @dbus.service.method(WATCHER, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass


class Notifications(dbus.service.Object):
    """A notification server that notes what it is asked to show in `shown`, with the id it
    answers: `first_id` + 1 for the first."""

    def __init__(self, bus, capabilities=("actions", "body", "body-markup"), first_id=700):
        self.shown = []
        self.capabilities = list(capabilities)
        self.first_id = first_id
        super().__init__(bus, "/org/freedesktop/Notifications")

    @dbus.service.method(NOTIFICATIONS, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return self.capabilities

    @dbus.service.method(NOTIFICATIONS, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        self.shown.append({"app": str(app), "summary": str(summary), "body": str(body),
                           "actions": [str(a) for a in actions], "id": self.first_id + len(self.shown) + 1})
        return dbus.UInt32(self.first_id + len(self.shown))

    @dbus.service.signal(NOTIFICATIONS, signature="us")
    def ActionInvoked(self, id, action):
        pass


def menu_layout(bus, service):
    menu = bus.get_object(service, "/MenuBar")
    _, layout = menu.GetLayout(0, -1, [], dbus_interface="com.canonical.dbusmenu")
    return layout


def entries(layout):
    """(id, label, properties) of each child of a layout node."""
    out = []
    for child in layout[2]:
        child_id, props, _ = child
        out.append((int(child_id), str(props.get("label", "")), props, child))
    return out


def find_entry(layout, label):
    for child_id, text, props, child in entries(layout):
        if text == label:
            return child_id, props, child
        found = find_entry(child, label)
        if found:
            return found
    return None


def click(bus, service, item_id):
    menu = bus.get_object(service, "/MenuBar")
    menu.Event(item_id, "clicked", dbus.String("", variant_level=1), dbus.UInt32(0),
               dbus_interface="com.canonical.dbusmenu")


def language_home(home, language):
    """The environment of a run set up in `language`, whose page asks for notifications."""
    return home_env(home, SET_UP, QUOV_TEST_START_PAGE="e2e.html?alert=T-42&quiet=50", **locale_env(language))


def run(program):
    bus, loop = session_bus()
    try:
        return run_in_home("tray_e2e", "quov-tray-", functools.partial(item_and_notifications, program, bus))
    finally:
        loop.quit()


def item_and_notifications(program, bus, home, running):
    # No watcher yet: the item falls back to the tray icon, which nobody embeds.
    env = language_home(f"{home}/alone", "en_US.UTF-8")
    alone = Program(program, env, "alone")
    running.append(alone)
    wait_for("the no-host warning", lambda: "no status-bar host on this desktop" in alone.output())
    # Nor is there a notification server: the page's notification is only a warning.
    wait_for("the notification warning", lambda: "could not show a notification: " in alone.output())
    check(alone.process.poll() is None, "the program ended without a status-bar host")
    alone.kill()
    running.remove(alone)

    watcher_name = dbus.service.BusName(WATCHER, bus)
    watcher = Watcher(bus)
    notifications_name = dbus.service.BusName(NOTIFICATIONS, bus)
    notifications = Notifications(bus)

    for language, quit_label, first_label in (("zh_CN.UTF-8", "退出 QUOV", None),
                                              ("en_US.UTF-8", "Quit QUOV", "Look Up…    Alt+Shift+B")):
        watcher.items.clear()
        env = language_home(f"{home}/{language}", language)
        first = Program(program, env, language)
        running.append(first)
        service, _ = wait_for("the item's registration", lambda: watcher.items and watcher.items[0])
        item = bus.get_object(service, "/StatusNotifierItem")
        props = dbus.Interface(item, "org.freedesktop.DBus.Properties")
        check(props.Get("org.kde.StatusNotifierItem", "Id") == "quov", "the item's Id")
        check(props.Get("org.kde.StatusNotifierItem", "ToolTip")[2] == "QUOV", "the tooltip")
        check(not props.Get("org.kde.StatusNotifierItem", "ItemIsMenu"), "ItemIsMenu")
        pixmaps = props.Get("org.kde.StatusNotifierItem", "IconPixmap")
        check(len(pixmaps) == 1 and pixmaps[0][0] == 44 and pixmaps[0][1] == 44, "the icon")
        # The symbolic icon by name, which hosts draw in the panel's own colour.
        name = str(props.Get("org.kde.StatusNotifierItem", "IconName"))
        theme = str(props.Get("org.kde.StatusNotifierItem", "IconThemePath"))
        check(name == "quov-symbolic", f"the icon name {name!r}")
        check(os.path.isfile(os.path.join(theme, "hicolor/scalable/apps/quov-symbolic.svg")),
              f"the symbolic icon in {theme!r}")
        layout = menu_layout(bus, service)
        labels = [text for _, text, _, _ in entries(layout)]
        check(len(labels) == 10, f"ten entries, not {labels}")
        check(labels[9] == quit_label, f"the last entry is {labels[9]!r}")
        if first_label:
            check(labels[0] == first_label, f"the first entry is {labels[0]!r}")
        if language.startswith("zh"):
            click(bus, service, find_entry(layout, quit_label)[0])
            status = first.ended("the program after Quit")
            check(status == 0, f"Quit ended the program with {status}")
            running.remove(first)
            continue

        # Save Finished Reports: absent counts as on; choosing it writes false.
        save_id, save_props, _ = find_entry(layout, "Save Finished Reports to Folder")
        check(save_props.get("toggle-type") == "checkmark" and save_props.get("toggle-state") == 1,
              f"Save Finished Reports starts checked: {dict(save_props)}")
        click(bus, service, save_id)
        wait_for("save_reports false", lambda: settings_of(env["HOME"]).get("save_reports") is False)
        wait_for("the check mark to go", lambda: find_entry(menu_layout(bus, service),
                 "Save Finished Reports to Folder")[1].get("toggle-state") == 0)

        # From the layout read before that rebuild: a host may click what it showed a moment
        # ago, so an entry keeps its id across rebuilds.
        login_id = find_entry(layout, "Open QUOV at Login")[0]
        click(bus, service, login_id)
        autostart = f"{env['XDG_CONFIG_HOME']}/autostart/com.quov.desktop.desktop"
        wait_for("the autostart entry", lambda: os.path.exists(autostart))
        wait_for("Open at Login checked", lambda: find_entry(menu_layout(bus, service),
                 "Open QUOV at Login")[1].get("toggle-state") == 1)

        # A left click reaches the program (the panel's toggle, empty until the panel lands).
        item.Activate(10, 10, dbus_interface="org.kde.StatusNotifierItem")

        # The test page asked for a notification (?alert=T-42) and 50 more without a target;
        # a click on the first, still on screen, opens its report.
        shown = wait_for("the notifications", lambda: len(notifications.shown) == 51 and notifications.shown)[0]
        check(shown["app"] == "QUOV" and shown["summary"] == "Report ready", f"notification {shown}")
        check(shown["body"] == "Q3 &lt;deals&gt; &amp; more", f"an escaped body: {shown['body']!r}")
        check("default" in shown["actions"], f"actions {shown['actions']}")
        notifications.ActionInvoked(dbus.UInt32(701), "default")
        # The report screen's script runs (signed out, it logs its refused report list).
        wait_for("the report screen", lambda: "quov://localhost/report.js" in first.output())

        # The app menu's keys: Ctrl+Q quits the way the menus' Quit does.
        press_keys(*centre(main_window()), "Control_L", "q")
        status = first.ended("the program after Ctrl+Q")
        check(status == 0, f"Ctrl+Q ended the program with {status}")
        running.remove(first)
    print("tray_e2e: item registered, ten entries in both languages, toggles written, "
          "notification clicked, quit 0 from the menu and by Ctrl+Q, no host warned")
    return 0


if __name__ == "__main__":
    sys.exit(program_test_main(run, screen=(1280, 800), python="/usr/bin/python3"))
