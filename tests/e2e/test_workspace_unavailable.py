"""The service out of reach: the connection screen with its two buttons, and
"Try again" reopening the workspace where it was."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "service"))
from workspace_case import *  # noqa: E402,F403
import kelo_e2e  # noqa: E402

BUTTONS_JS = """const a = document.getElementById('actions');
    const r = document.getElementById('retry'), b = document.getElementById('browser');
    return { actions_hidden: a.hidden, retry: r.textContent, retry_disabled: r.disabled, browser: b.textContent };"""


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=10)


class UnavailableTest(WorkspaceTestCase):
    service_up = False

    def assert_unavailable_screen(self, app):
        self.wait_connection_screen(app)
        wait_until(lambda: app.eval("connection", BUTTONS_JS)["retry_disabled"] is False, 10,
                   what="Try again enabled")
        self.assertEqual(app.eval("connection", BUTTONS_JS),
                         {"actions_hidden": False, "retry": "Try again", "retry_disabled": False,
                          "browser": "Open in browser"})

    def test_service_down_then_try_again(self):
        app = self.start()
        self.assert_unavailable_screen(app)
        self.assertFalse(self.visible(app, "workspace"))
        self.service.start()
        app.eval("connection", "document.getElementById('retry').click(); return true;")
        self.wait_connected(app)
        self.assertEqual(app.window("workspace")["url"], DASHBOARD)
        self.assertEqual(len(self.service.requests(SERVICE_HOST, "/dashboard")), 1)

    @unittest.skipUnless(subprocess.run(["which", "xdotool"], capture_output=True).returncode == 0,
                         "xdotool is not installed")
    def test_try_again_from_the_keyboard(self):
        app = self.start()
        self.assert_unavailable_screen(app)
        self.service.start()

        def press_retry():
            # The connection screen is the only visible "Kelo" window now.
            found = xdotool("search", "--onlyvisible", "--name", "^Kelo$")
            ids = found.stdout.split()
            if len(ids) != 1:
                return False
            kelo_e2e.focus(ids[0])
            # The first stop of Tab on the page is "Try again".
            app.eval("connection", "document.activeElement && document.activeElement.blur(); return true;")
            xdotool("key", "--clearmodifiers", "Tab")
            if app.eval("connection", "return document.activeElement && document.activeElement.id;") != "retry":
                return False
            xdotool("key", "--clearmodifiers", "Return")
            return True
        wait_until(press_retry, 15, interval=1.0, what="Try again focused and pressed with the keyboard")
        self.wait_connected(app)

    def test_untrusted_certificate_is_unavailable(self):
        untrusted = Service(certificate="untrusted").start()
        self.addCleanup(untrusted.stop)
        app = self.start()
        self.assert_unavailable_screen(app)
        self.assertFalse(self.visible(app, "workspace"))
        self.assertEqual(untrusted.reports(), [], "no page of it ran")

    def test_bad_gateway_while_connected_brings_back_the_connection_screen(self):
        self.service.start()
        app = self.start_connected()
        self.service.page_status = 502
        app.eval("workspace", "location.reload(); return true;")
        self.assert_unavailable_screen(app)
        self.service.page_status = None
        app.eval("connection", "document.getElementById('retry').click(); return true;")
        self.wait_connected(app)

    def test_try_again_reopens_the_last_service_page(self):
        self.service.start()
        app = self.start_connected()
        app.eval("workspace", "location.href = '/projects/42'; return true;")
        wait_until(lambda: self.service.reports("project-42"), 10, what="the project page loaded")
        self.service.stop()
        app.eval("workspace", "location.reload(); return true;")
        self.assert_unavailable_screen(app)
        self.service.clear()
        self.service.start()
        app.eval("connection", "document.getElementById('retry').click(); return true;")
        self.wait_connected(app)
        self.assertEqual(app.window("workspace")["url"], service_url("/projects/42"))
        self.assertEqual([r["path"] for r in self.service.requests(SERVICE_HOST) if r["path"] != "/frame"],
                         ["/projects/42"], "reopened the project page, not the dashboard")

    def test_try_again_reopens_a_service_page_whose_load_failed(self):
        self.service.start()
        app = self.start_connected()
        self.service.page_status = 502
        app.eval("workspace", "location.href = '/projects/42'; return true;")
        self.assert_unavailable_screen(app)
        self.service.page_status = None
        app.eval("connection", "document.getElementById('retry').click(); return true;")
        self.wait_connected(app)
        self.assertEqual(app.window("workspace")["url"], service_url("/projects/42"))

    def test_cancelled_navigation_changes_nothing(self):
        self.service.start()
        app = self.start_connected()
        cases = [
            ("replaced by a newer navigation",
             "location.href = '/slow?seconds=3'; return true;",
             "location.href = '/projects/42'; return true;"),
            ("stopped by the page", "location.href = '/slow?seconds=3'; return true;", "window.stop(); return true;"),
        ]
        for case, start_js, cancel_js in cases:
            with self.subTest(case):
                count = len(self.service.requests(SERVICE_HOST, "/slow"))
                app.eval("workspace", start_js)
                wait_until(lambda: len(self.service.requests(SERVICE_HOST, "/slow")) > count, 10,
                           what="the slow page requested")
                app.eval("workspace", cancel_js)
                # Until the slow answer would have come, and a little after.
                deadline = time.monotonic() + 4.0
                while time.monotonic() < deadline:
                    self.assertTrue(self.visible(app, "workspace"), "the workspace stays")
                    self.assertFalse(self.visible(app, "connection"), "no fall-back")
                    time.sleep(0.25)
                self.assertEqual(self.status(app), "connected")


if __name__ == "__main__":
    main()
