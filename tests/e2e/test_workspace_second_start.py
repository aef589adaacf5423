"""A second start of the real program hands over to the running one, which
brings the window of its connection status to the front, and exits 0."""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "service"))
from workspace_case import *  # noqa: E402,F403
import kelo_e2e  # noqa: E402


@unittest.skipUnless(shutil.which("openbox") and shutil.which("xprop"),
                     "minimizing needs a window manager (openbox) and xprop")
class SecondStartTest(WorkspaceTestCase):
    def setUp(self):
        super().setUp()
        kelo_e2e.start_window_manager(self)

    def second_start(self, *args, env=None):
        # An address on the command line has no effect.
        done = subprocess.run([kelo_e2e.BINARY, *args], env=dict(self.home.env(), **(env or {})),
                              capture_output=True, timeout=30 * kelo_e2e.PATIENCE)
        self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))

    def minimize(self, app, label):
        app.request("window", label=label, action="minimize")
        app.wait_window(label, minimized=True, timeout=10)

    def assert_in_front(self, app, label):
        w = app.wait_window(label, visible=True, minimized=False, active=True, timeout=10)
        self.assertTrue(w)

    def test_connected_restores_and_focuses_the_workspace(self):
        app = self.start_connected()
        self.minimize(app, "workspace")
        self.second_start(f"https://{OTHER_HOST}/ignored")
        self.assert_in_front(app, "workspace")
        self.assertFalse(self.visible(app, "connection"))
        self.assertEqual(app.window("workspace")["url"], DASHBOARD)
        self.assertEqual(self.opened(), [])
        self.assertEqual(self.status(app), "connected")

    def test_a_launchers_startup_id_brings_the_workspace_to_the_front(self):
        # A launcher's id and token reach no child of the program.
        launch = {"DESKTOP_STARTUP_ID": "kelo-test-first_TIME0", "XDG_ACTIVATION_TOKEN": "kelo-test-token"}
        app = self.start(extra_env=launch)
        self.wait_connected(app)
        children = app.descendants()
        self.assertTrue(children, "WebKit's processes")
        for pid in children:
            with open(f"/proc/{pid}/environ", "rb") as f:
                names = [entry.split(b"=", 1)[0] for entry in f.read().split(b"\0")]
            self.assertNotIn(b"DESKTOP_STARTUP_ID", names, pid)
            self.assertNotIn(b"XDG_ACTIVATION_TOKEN", names, pid)
        self.minimize(app, "workspace")
        self.second_start(env={"DESKTOP_STARTUP_ID": "kelo-test-second_TIME0"})
        self.assert_in_front(app, "workspace")
        self.assertEqual(self.status(app), "connected")

    def test_opening_brings_the_connection_screen_and_leaves_the_workspace_hidden(self):
        self.service.stall_dashboard = True
        app = self.start()
        wait_until(lambda: self.service.requests(SERVICE_HOST, "/dashboard"), 20, what="the dashboard requested")
        self.wait_status(app, "opening", 5)
        self.minimize(app, "connection")
        self.second_start()
        self.assert_in_front(app, "connection")
        self.assertFalse(self.visible(app, "workspace"))
        self.assertEqual(self.status(app), "opening")

    def test_unavailable_brings_the_connection_screen(self):
        self.service.stop()
        app = self.start()
        self.wait_connection_screen(app)
        self.minimize(app, "connection")
        self.second_start(f"https://{OTHER_HOST}/ignored")
        self.assert_in_front(app, "connection")
        self.assertFalse(self.visible(app, "workspace"))
        self.assertEqual(self.opened(), [])


if __name__ == "__main__":
    main()
