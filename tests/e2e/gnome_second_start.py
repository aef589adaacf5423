"""Under GNOME Shell on Wayland (run-e2e.sh --gnome): a second start
launched as the dash launches it hands the launcher's token to the running
program, whose window comes to the front with the focus; the second start
ends and the running program goes on as it was."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "service"))
from workspace_case import *  # noqa: E402,F403
import kelo_e2e as k  # noqa: E402


class GnomeSecondStartTest(WorkspaceTestCase):
    shared_bus = True  # the shell's: a launch from the dash must find the program

    def setUp(self):
        if not k.GNOME:
            self.skipTest("runs under run-e2e.sh --gnome")
        super().setUp()

    def kelo_windows(self):
        return k.shell_windows()

    def wait_in_front(self, app, label):
        def in_front():
            shown = [w for w in self.kelo_windows() if not w["minimized"]]
            w = app.window(label)
            # The shell's word on the focus: its virtual seat has no keyboard,
            # so GTK never hears of having it.
            return shown if (len(shown) == 1 and shown[0]["focus"] and w and w["visible"]) else None
        try:
            return wait_until(in_front, 20, what=f"the {label} window in front with the focus")
        except AssertionError as e:
            raise AssertionError(f"{e}; the shell has {self.kelo_windows()}; the program {app.window(label)}") from None

    def click_on(self, pid):
        """Gives the window of process `pid` the focus, as the user's click on it does."""
        k.shell_window_call(pid, "activate(global.get_current_time())", until="w.has_focus()")

    def start_in_front(self):
        """The program connected, its workspace clicked on: it started from
        a terminal, with no launcher's token of its own."""
        app = self.start_connected(timeout=30)
        self.click_on(app.proc.pid)
        self.wait_in_front(app, "workspace")
        return app

    def assert_handed_over(self, app):
        """The dash's start ran, found the running program and ended: no
        second window, no second program on the bus."""
        wait_until(lambda: not [p for p in k.shell_eval(
            "imports.gi.Shell.AppSystem.get_default().lookup_app(" + json.dumps(f"{k.APP_ID}.desktop") +
            ").get_pids()") if p != app.proc.pid], 30, what="the second start ended")
        self.assertEqual(len(self.kelo_windows()), 1, self.kelo_windows())

    def test_a_start_from_the_dash_brings_the_minimized_workspace_to_the_front(self):
        app = self.start_in_front()
        app.request("window", label="workspace", action="minimize")
        wait_until(lambda: all(w["minimized"] for w in self.kelo_windows()), 20, what="the workspace minimized")
        self.assertTrue(k.launch_from_dash(), "the shell finds the installed desktop entry")
        self.wait_in_front(app, "workspace")
        self.assert_handed_over(app)
        self.assertEqual(app.window("workspace")["url"], DASHBOARD)
        self.assertEqual(self.status(app), "connected")

    def test_a_start_from_the_dash_takes_the_focus_from_another_window(self):
        app = self.start_in_front()
        # Another program's window, which the user clicks.
        other = subprocess.Popen([os.environ["KELO_DRAG_SOURCE"], "0", "0", "file:///"], env=self.home.env(),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (other.kill(), other.wait(10)))
        self.click_on(other.pid)
        self.assertFalse([w for w in self.kelo_windows() if w["focus"]])
        self.assertTrue(k.launch_from_dash())
        self.wait_in_front(app, "workspace")
        self.assert_handed_over(app)


if __name__ == "__main__":
    main()
