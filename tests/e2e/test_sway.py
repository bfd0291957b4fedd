"""The tray menu on sway, with swaybar or waybar as the tray, KWEL on
XWayland or on Wayland itself; each a real sway session on a headless output,
run as an unprivileged user (harness.Session(sway=True)), with a virtual
pointer that right-clicks the icon in the bar as a user would.

swaybar asks the icon to show its menu (ContextMenu, with the position of the
click on the screen); waybar reads the menu over DBusMenu and draws it
itself, whether it started before KWEL or after. Either way the menu must come
at the icon, or be the host's own, and its entries must work.
"""

import time
import unittest

import design
import desktopbus
import harness
import swaytools
import traytools
from kwelapp import Kwel, TITLE, shipped_with

QUIET = shipped_with(Frequency=440)
# KWEL's own tray menu, drawn from the top: the height of its rows, and where
# the first row's middle is when the menu shows in the window's top left corner.
ROW_HEIGHT = 20
IN_WINDOW_FIRST_ROW = 14
# How far from the icon the menu may start.
NEAR = 40


class SwayCase(harness.SessionTestCase):
    def start(self, name, wait_window=False, **settings):
        values = dict(QUIET)
        values.update(settings)
        app = Kwel(self.session, settings=values, workdir="work-" + name)
        app.start(wait_window=wait_window)
        self.addCleanup(app.kill)
        return app

    def item(self, app):
        return desktopbus.wait_item(self.session, app.proc.pid)

    def assert_menu_entries(self, item):
        """The tray menu as designed, each label with its access key marked."""
        self.assertIsNotNone(item.menu_path(), "the item has no DBusMenu")
        entries = item.menu_items(raw=True)
        self.assertEqual([(label.replace("_", ""), state) for _, label, state in entries],
                         list(zip(design.tray_labels(), design.tray_states())), entries)
        self.assertTrue(all("_" in label for _, label, _ in entries), entries)
        return entries

    def wait_checks(self, item, states):
        harness.wait_until(lambda: [st for _, _, st in item.menu_items()] == states, 5,
                           what=f"the check marks {states}")

    def right_click_icon(self):
        x, y, w, h = icon = swaytools.wait_tray_icon(self.session)
        with swaytools.pointer(self.session) as pointer:
            pointer.click(x + w // 2, y + h // 2, swaytools.RIGHT)
        return icon


class SwaybarOnXWayland(SwayCase):
    """swaybar asks for the menu at the screen position of the click: KWEL's menu
    (an X window) opens there, and its rows work."""

    session_options = dict(sway=True, xwayland=True, tray="swaybar")

    def test_menu_opens_at_the_icon_and_its_rows_work(self):
        s = self.session
        app = self.start("swaybar-x", wait_window=True)
        item = self.item(app)
        self.assert_menu_entries(item)
        before = {w.id for w in traytools.kwel_popups(s)}
        icon = self.right_click_icon()
        menu = harness.wait_until(
            lambda: [w for w in traytools.kwel_popups(s) if w.id not in before and w.height > 40],
            5, what="the tray menu")[0]
        rect = (menu.x, menu.y, menu.width, menu.height)
        self.assertLessEqual(swaytools.distance(rect, icon), NEAR, f"menu {rect}, icon {icon}")
        # The row of Deactivate, its rows being of equal height.
        rows = len(design.TRAY_MENU)
        row = design.tray_row("Deactivate")
        with swaytools.pointer(s) as pointer:
            pointer.click(menu.x + menu.width // 2,
                          menu.y + (2 * row + 1) * menu.height // (2 * rows))
        self.wait_checks(item, design.tray_states("Deactivate"))
        harness.wait_until(lambda: not traytools.is_viewable(s, menu.id), 5,
                           what="the menu to close")


class SwaybarOnWayland(SwayCase):
    """KWEL on Wayland itself, where a menu of its own cannot be placed at the
    icon: swaybar's request brings the window with the menu's entries at its top
    left corner, every time, never as a window of their own; they work."""

    session_options = dict(sway=True, xwayland=False, tray="swaybar")

    def test_menu_opens_in_the_window_every_time_and_its_rows_work(self):
        s = self.session
        app = self.start("swaybar-wayland", Minimized=-1)
        item = self.item(app)
        self.assert_menu_entries(item)
        for attempt in range(2):
            with self.subTest(attempt=attempt):
                self.right_click_icon()
                shown = harness.wait_until(
                    lambda: [w for w in swaytools.windows(s) if w["pid"] == app.proc.pid], 5,
                    what="KWEL's window")
                time.sleep(0.5)  # and no other comes
                shown = [w for w in swaytools.windows(s) if w["pid"] == app.proc.pid]
                self.assertEqual([w["name"] for w in shown], [TITLE], shown)
                x, y, _, _ = shown[0]["rect"]
                # Deactivate, then Activate.
                name = "Deactivate" if attempt == 0 else "Activate"
                row = IN_WINDOW_FIRST_ROW + ROW_HEIGHT * design.tray_row(name)
                with swaytools.pointer(s) as pointer:
                    pointer.click(x + 30, y + row)
                self.wait_checks(item, design.tray_states(name))


class WaybarDrawsTheMenu:
    """waybar draws the menu itself from the DBusMenu, whether it started before
    KWEL or after it: it reads the layout when the icon is right-clicked, KWEL
    shows no menu of its own, and the entry chosen over DBusMenu works."""

    def test_host_draws_the_menu_before_and_after_kwel(self):
        s = self.session
        for order in ("waybar first", "kwel first"):
            with self.subTest(order), \
                    swaytools.CallMonitor(s, "com.canonical.dbusmenu") as calls, \
                    swaytools.CallMonitor(s, desktopbus.ITEM_IFACE, "item-calls.txt") as asks:
                if order == "kwel first":
                    s.stop_tray()
                app = self.start(order.replace(" ", "-"), wait_window=False)
                if order == "kwel first":
                    time.sleep(1.0)
                    s.start_tray()
                item = self.item(app)
                self.assert_menu_entries(item)
                # The host reads the menu when the item comes, and once more
                # before it shows it.
                harness.wait_until(lambda: "GetLayout" in calls.members(), 5,
                                   what="waybar to read the menu")
                self.right_click_icon()
                harness.wait_until(lambda: {"AboutToShow", "AboutToShowGroup"}
                                   & set(calls.members()), 5, what="waybar to show the menu")
                time.sleep(0.5)
                self.assertNotIn("ContextMenu", asks.members())
                if "DISPLAY" in s.env:
                    self.assertEqual([w for w in traytools.kwel_popups(s) if w.height > 40], [])
                item.menu_click(item.menu_id("Deactivate"))
                self.wait_checks(item, design.tray_states("Deactivate"))
                item.menu_click(item.menu_id("Activate"))
                self.wait_checks(item, design.tray_states("Activate"))
                app.kill()
                harness.wait_until(lambda: desktopbus.find_item(s, app.proc.pid) is None, 5,
                                   what="the item to go")


class WaybarOnXWayland(WaybarDrawsTheMenu, SwayCase):
    session_options = dict(sway=True, xwayland=True, tray="waybar")


class WaybarOnWayland(WaybarDrawsTheMenu, SwayCase):
    session_options = dict(sway=True, xwayland=False, tray="waybar")


if __name__ == "__main__":
    unittest.main()
