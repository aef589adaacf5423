"""The application menu as a user drives it: the menu bar opened with F10 and
items chosen with the arrow keys and Return. Opening the dashboard in the
browser, the About box, the notification settings item, the quit item's
access key, the refresh confirmation with its answers, and the window icon.

The workspace cases run against the stand-in service (as root, inside its
private namespace); the others need no service and run anywhere."""
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "service"))
from workspace_case import *  # noqa: E402,F403
import kelo_e2e as k  # noqa: E402

# Menu positions: (submenu, entry) as the keyboard reaches them. Separators
# are skipped by the arrow keys.
BROWSER = (0, 0)
REFRESH = (1, 0)
NOTIFICATIONS = (2, 1)
ABOUT = (2, 2)

REFRESH_TITLE = "Refresh Kelo?"
ABOUT_TITLE = "About Kelo"


xdotool = k.xdotool
window_ids = k.window_ids
focus = k.focus
press = k.press


def choose(app, position, with_wm=False):
    """Chooses a menu item in the visible Kelo window with the keyboard."""
    k.choose_menu_item(app, k.visible_kelo_label(app), position, with_wm)


def wait_no_box(title, timeout=10.0):
    wait_until(lambda: not window_ids(title), timeout, what=f"no box titled {title!r}")


def answer(box_id, *keys, with_wm=False):
    focus(box_id, with_wm)
    press(*keys)


def net_wm_icon(window_id):
    """The window's _NET_WM_ICON as numbers: width, height, then ARGB pixels."""
    out = subprocess.run(["xprop", "-id", window_id, "-notype", "32c", "_NET_WM_ICON"],
                         capture_output=True, text=True, check=True).stdout
    _, _, values = out.partition("=")
    return [int(v) for v in values.replace("\n", " ").split(",") if v.strip()]


class MenuTest(k.AppTestCase):
    """Items that need no service: the service host is unreachable here."""

    def start_shown(self):
        app = self.start()
        app.wait_window("connection", visible=True)
        app.wait_loaded("connection")
        return app

    def assert_still_running(self, app):
        self.assertIsNone(app.proc.poll(), "the program ended")
        self.assertEqual(app.invoke("connection", "connection_status")[0], "ok")

    def test_open_in_browser_hands_the_dashboard_to_the_default_handler(self):
        app = self.start_shown()
        visible = [k.the_window()]
        choose(app, BROWSER)
        wait_until(lambda: self.home.opened(), 10, what="an address at the default handler")
        k.holds_for(lambda: len(self.home.opened()) == 1, 1.0, "one address at the default handler")
        self.assertEqual(self.home.opened(), [f"https://{k.SERVICE_HOST}/dashboard"])
        self.assertEqual(window_ids("Kelo"), visible, "no window came or went")
        self.assert_still_running(app)

    def test_notification_settings_change_nothing_visible(self):
        app = self.start_shown()
        before_windows = {label: w["visible"] for label, w in app.windows().items()}
        before_visible = sorted(xdotool("search", "--onlyvisible", "--name", ".", check=False).split())
        choose(app, NOTIFICATIONS)
        # Menu items are handled in order: once the next item's address is at
        # the handler, the notification settings item has been handled too.
        choose(app, BROWSER)
        wait_until(lambda: self.home.opened(), 10, what="the dashboard at the default handler")
        k.holds_for(lambda: len(self.home.opened()) == 1, 1.0, "one address at the default handler")
        self.assertEqual(self.home.opened(), [f"https://{k.SERVICE_HOST}/dashboard"],
                         "the settings address has no handler here and is not handed to the browser")
        self.assertEqual({label: w["visible"] for label, w in app.windows().items()}, before_windows)
        self.assertEqual(sorted(xdotool("search", "--onlyvisible", "--name", ".", check=False).split()),
                         before_visible, "no box or window opened")
        self.assert_still_running(app)
        self.assertNotIn("CRITICAL", app.stderr_text())

    def test_about_box_opens_without_blocking_and_closes_with_ok(self):
        app = self.start_shown()
        choose(app, ABOUT)
        (box,) = k.wait_windows(ABOUT_TITLE, 1)
        (shown,) = [d for d in app.request("dialogs") if d["title"] == ABOUT_TITLE]
        self.assertEqual(shown["text"], "Kelo Desktop 0.1.1\nYour little keeper of everything.\n\n"
                                        f"Connected to {k.SERVICE_HOST}")
        self.assertEqual(shown["buttons"], ["_OK"])
        # The program goes on while the box is open, and a second box can open.
        self.assert_still_running(app)
        choose(app, ABOUT)
        boxes = k.wait_windows(ABOUT_TITLE, 2)
        for box in boxes:
            answer(box, "Return")
        wait_no_box(ABOUT_TITLE)
        self.assert_still_running(app)
        self.assertEqual(self.home.opened(), [])

    def test_exit_by_its_access_key_ends_the_program_with_0(self):
        app = self.start_shown()
        k.open_menu_bar(app, "connection")
        # Down enters the open submenu; its access keys then work.
        press("Down")
        wait_until(lambda: k.menu_path(app, "connection")[1:], 30, what="an item of the first menu selected")
        press("e")
        self.assertEqual(app.wait_exit(timeout=10), 0)

    def test_windows_carry_the_application_icon_at_32_pixels(self):
        app = self.start_shown()
        app.wait_window("workspace")
        ids = window_ids("Kelo", visible=False)
        self.assertGreaterEqual(len(ids), 2, "the connection and the workspace window")
        for window_id in ids:
            with self.subTest(window=window_id):
                icon = net_wm_icon(window_id)
                self.assertEqual(icon[:2], [32, 32])
                self.assertEqual(len(icon), 2 + 32 * 32, "one icon, 32 by 32")
                alphas = [pixel >> 24 for pixel in icon[2:]]
                self.assertEqual(alphas[0], 0, "the corner is transparent")
                self.assertEqual(alphas[16 * 32 + 16], 255, "the middle is opaque")


class RefreshTest(WorkspaceTestCase):
    def dashboard_loads(self):
        return len(self.service.requests(SERVICE_HOST, "/dashboard"))

    def wait_dashboard_loads(self, count):
        wait_until(lambda: self.dashboard_loads() >= count, 15, what=f"{count} loads of the dashboard")
        k.holds_for(lambda: self.dashboard_loads() == count, 1.0, f"no more than {count} loads of the dashboard")
        self.assertEqual(self.dashboard_loads(), count)

    def test_answers_of_the_refresh_box(self):
        app = self.start_connected()
        wait_until(lambda: self.service.reports("dashboard"), 10, what="the dashboard's report")
        loads = self.dashboard_loads()
        self.assertEqual(loads, 1)
        cases = [
            # (case, keys in the box, reloads)
            ("Escape closes the box", ["Escape"], 0),
            ("Cancel", ["Left", "Return"], 0),
            ("Refresh, the default button", ["Return"], 1),
        ]
        for case, keys, reloads in cases:
            with self.subTest(case):
                self.mark_workspace_page(app)
                choose(app, REFRESH)
                (box,) = k.wait_windows(REFRESH_TITLE, 1)
                (shown,) = app.request("dialogs")
                self.assertEqual((shown["title"], shown["text"], shown["buttons"]),
                                 (REFRESH_TITLE, "Save any unfinished work before refreshing Kelo.",
                                  ["Cancel", "Refresh"]))
                answer(box, *keys)
                wait_no_box(REFRESH_TITLE)
                loads += reloads
                self.wait_dashboard_loads(loads)
                if reloads:
                    wait_until(lambda: not self.workspace_page_kept(app), 10, what="the reloaded page")
                    self.wait_connected(app)
                else:
                    self.assertTrue(self.workspace_page_kept(app), "the page is untouched")
                self.assertEqual(self.opened(), [])

    def test_closing_the_box_through_the_window_manager_reloads_nothing(self):
        k.start_window_manager(self)
        app = self.start_connected()
        self.mark_workspace_page(app)
        choose(app, REFRESH, with_wm=True)
        (box,) = k.wait_windows(REFRESH_TITLE, 1)
        answer(box, "alt+F4", with_wm=True)
        wait_no_box(REFRESH_TITLE)
        k.holds_for(lambda: self.dashboard_loads() == 1, 1.5, "no reload of the dashboard")
        self.assertTrue(self.workspace_page_kept(app), "the page is untouched")

    def test_two_boxes_at_once_each_reload_once(self):
        app = self.start_connected()
        self.assertEqual(self.dashboard_loads(), 1)
        choose(app, REFRESH)
        k.wait_windows(REFRESH_TITLE, 1)
        choose(app, REFRESH)
        boxes = k.wait_windows(REFRESH_TITLE, 2)
        for n, box in enumerate(boxes, start=1):
            answer(box, "Return")
            self.wait_dashboard_loads(1 + n)
        wait_no_box(REFRESH_TITLE)
        self.wait_connected(app)


class RefreshHiddenWorkspaceTest(WorkspaceTestCase):
    def test_refresh_tries_the_failed_page_again(self):
        # Connected, then the service goes away and the next page fails: the
        # workspace is hidden behind the connection screen. Refresh tries that
        # page again once the service is back, as a browser's reload of an
        # error page would, and the workspace comes back.
        app = self.start_connected()
        self.service.stop()
        app.eval("workspace", "location.href = '/projects/42'; return true;")
        self.wait_connection_screen(app)
        self.service.clear()
        self.service.start()
        choose(app, REFRESH)
        (box,) = k.wait_windows(REFRESH_TITLE, 1)
        answer(box, "Return")
        wait_until(lambda: self.service.requests(SERVICE_HOST, "/projects/42"), 15,
                   what="the reload at the service")
        self.wait_connected(app)
        self.assertEqual(self.service.requests(SERVICE_HOST, "/dashboard"), [])


class RefreshAfterAFailedFirstLoadTest(WorkspaceTestCase):
    service_up = False

    def test_refresh_after_the_first_load_failed_opens_the_workspace(self):
        app = self.start()
        app.wait_loaded("connection")
        wait_until(lambda: self.current_status(app) == "unavailable", 40, what="the unavailable state")
        self.service.start()
        choose(app, REFRESH)
        (box,) = k.wait_windows(REFRESH_TITLE, 1)
        answer(box, "Return")
        wait_until(lambda: self.service.requests(SERVICE_HOST, "/dashboard"), 15,
                   what="the reload at the service")
        self.wait_connected(app)


if __name__ == "__main__":
    main()
