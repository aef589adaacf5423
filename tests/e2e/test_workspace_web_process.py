"""The connection screen keeps working whatever happens to the workspace's
page: a page whose script never ends, and a web process killed under either
window. Each case ends with the stand-in healthy again and "Try again" on a
painted, answering connection screen opening the workspace."""
import os
import signal
import subprocess
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "service"))
from workspace_case import *  # noqa: E402,F403
import kelo_e2e as k  # noqa: E402
import kelo_service  # noqa: E402

# Inline, so the page never finishes loading and nothing of its process answers.
ENDLESS_PAGE = "<!doctype html><html><head><title>Busy</title></head><body><p>busy</p><script>for(;;){}</script>"
REFRESH = (1, 0)
REFRESH_TITLE = "Refresh Kelo?"
ACCENT = "rgb(117,82,163)"


class WebProcessTest(WorkspaceTestCase):
    # -- helpers -------------------------------------------------------------
    def kill(self, pid):
        os.kill(pid, signal.SIGKILL)
        wait_until(lambda: not k.alive(pid), 20, what=f"web process {pid} gone")

    def screen_pixel(self, x, y):
        shot = os.path.join(self.home.root, "shot.png")
        subprocess.run(["import", "-window", "root", shot], check=True, timeout=60)
        out = subprocess.run(["convert", shot, "-format", f"%[pixel:p{{{x},{y}}}]", "info:"],
                             capture_output=True, text=True, check=True, timeout=60).stdout.strip()
        return out.replace("srgb", "rgb")

    def assert_working_connection_screen(self, app):
        """Shown in its unavailable state, its page answering and painted:
        the Try again button's accent colour is on the screen."""
        self.wait_connection_screen(app, 40)
        wait_until(lambda: app.eval("connection", "return !document.getElementById('retry').disabled"), 10,
                   what="Try again enabled")
        w = app.window("connection")
        box = app.eval("connection", """const r = document.getElementById('retry').getBoundingClientRect();
            return {x: r.left + 6, y: r.top + 6};""")
        spot = (w["x"] + int(box["x"]), w["y"] + w["height"] - w["view_height"] + int(box["y"]))
        wait_until(lambda: self.screen_pixel(*spot) == ACCENT, 20, interval=0.5,
                   what="the Try again button painted on screen")

    def try_again_opens_the_workspace(self, app):
        app.eval("connection", "document.getElementById('retry').click(); return true;")
        self.wait_connected(app, 40)
        wait_until(lambda: app.try_eval("workspace", "return document.readyState") == "complete", 20,
                   what="the workspace page answering")

    def hold_route(self, path):
        """A service page that answers only once released."""
        released = threading.Event()
        self.addCleanup(released.set)

        def answer(handler, query):
            released.wait(120)
            handler.send(200, kelo_service.page("held", "Held", f"<h1>{path}</h1>"))
        self.service.routes[(SERVICE_HOST, path)] = answer
        return released

    def refresh_from_the_menu(self, app):
        k.choose_menu_item(app, k.visible_kelo_label(app), REFRESH)
        k.focus(k.the_window(REFRESH_TITLE))
        k.press("Return")
        wait_until(lambda: not k.window_ids(REFRESH_TITLE), 10, what="the refresh box closed")

    # -- the cases -----------------------------------------------------------
    def case_endless_script(self):
        def endless(handler, query):
            handler.send(200, ENDLESS_PAGE)
        self.service.routes[(SERVICE_HOST, "/dashboard")] = endless
        app = self.start()
        wait_until(lambda: self.service.requests(SERVICE_HOST, "/dashboard"), 20, what="the dashboard requested")
        # The watchdog brings the connection screen 25 s after the load began.
        self.assert_working_connection_screen(app)
        del self.service.routes[(SERVICE_HOST, "/dashboard")]
        self.try_again_opens_the_workspace(app)
        self.assertEqual(app.window("workspace")["url"], DASHBOARD)

    def case_workspace_killed_while_connected(self):
        app = self.start_connected()
        self.kill(app.web_process("workspace"))
        self.assert_working_connection_screen(app)
        self.try_again_opens_the_workspace(app)

    def case_workspace_killed_while_loading(self):
        app = self.start_connected()
        pid = app.web_process("workspace")
        released = self.hold_route("/projects/42")
        app.eval("workspace", "location.href = '/projects/42'; return true;")
        wait_until(lambda: self.service.requests(SERVICE_HOST, "/projects/42"), 20, what="the page requested")
        self.assertEqual(self.status(app), "connected")
        self.kill(pid)
        self.wait_connection_screen(app, 40)
        # The loss itself brought it, not the watchdog of the load.
        watchdog = self.service.requests(SERVICE_HOST, "/projects/42")[0]["time"] + 25.0
        self.assertLess(time.monotonic(), watchdog - 0.5)
        self.assert_working_connection_screen(app)
        released.set()
        del self.service.routes[(SERVICE_HOST, "/projects/42")]
        self.try_again_opens_the_workspace(app)
        self.assertEqual(app.window("workspace")["url"], service_url("/projects/42"))

    def case_connection_killed_while_the_workspace_is_shown(self):
        app = self.start_connected()
        self.mark_workspace_page(app)
        dashboard_loads = len(self.service.requests(SERVICE_HOST, "/dashboard"))
        self.kill(app.web_process("connection"))
        # Loaded again behind the workspace, which stays as it was.
        wait_until(lambda: app.try_eval("connection", "return document.readyState === 'complete' && "
                                        "location.search === '?restored'"), 20,
                   what="the connection page loaded again")
        k.holds_for(lambda: self.visible(app, "workspace") and not self.visible(app, "connection")
                    and self.current_status(app) == "connected", 2.0, "the workspace stays shown and connected")
        self.assertTrue(self.workspace_page_kept(app), "the workspace page was not reloaded")
        self.assertEqual(len(self.service.requests(SERVICE_HOST, "/dashboard")), dashboard_loads)
        # The next fall-back shows it working.
        self.service.stop()
        self.refresh_from_the_menu(app)
        self.assert_working_connection_screen(app)
        self.service.start()
        self.try_again_opens_the_workspace(app)

    def test_the_connection_screen_survives_the_workspace(self):
        cases = [
            ("a service page whose script never ends", self.case_endless_script),
            ("the workspace's web process killed while connected", self.case_workspace_killed_while_connected),
            ("the workspace's web process killed while loading", self.case_workspace_killed_while_loading),
            ("the connection page's web process killed while the workspace is shown",
             self.case_connection_killed_while_the_workspace_is_shown),
        ]
        for name, case in cases:
            with self.subTest(name):
                self.service.clear()
                self.service.routes.clear()
                if not self.service.running:
                    self.service.start()
                case()


if __name__ == "__main__":
    main()
