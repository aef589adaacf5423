"""Under GNOME Shell on Wayland (run-e2e.sh --gnome) with the screen scaled
2x, a work area of 1280 by 768: the workspace's first start opens at a size
that fits it, not maximized by the shell on its own; maximized by the user
and closed, it comes back maximized, and un-maximize gives the smaller size
it opened with."""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "service"))
from workspace_case import *  # noqa: E402,F403
import kelo_e2e as k  # noqa: E402

LABEL = "workspace"


class GnomeWindowStateTest(WorkspaceTestCase):
    def setUp(self):
        if not k.GNOME:
            self.skipTest("runs under run-e2e.sh --gnome")
        super().setUp()
        k.set_monitor_scale(2)
        self.addCleanup(k.set_monitor_scale, 1)

    def saved(self):
        with open(os.path.join(self.home.config, k.APP_ID, ".window-state.json"), encoding="utf-8") as f:
            return json.load(f)[LABEL]

    def in_shell(self, app):
        """The shell's view of the program's one window (frame in device pixels)."""
        return wait_until(lambda: ([w for w in k.shell_windows() if w["pid"] == app.proc.pid] or [None])[0], 30,
                          what="the workspace window in the shell")

    def program_window(self, app, what, predicate, timeout=30):
        return wait_until(lambda: (lambda w: w if w and w["visible"] and predicate(w) else None)(app.window(LABEL)),
                          timeout, what=what)

    def close(self, app):
        app.request("window", label=LABEL, action="close")
        self.assertEqual(app.wait_exit(30), 0)

    def test_the_first_start_fits_and_un_maximize_after_a_restart_gives_a_smaller_window(self):
        area = k.shell_eval("const a = Main.layoutManager.getWorkAreaForMonitor(0); [a.width, a.height]")
        app = self.start_connected(timeout=30)
        self.in_shell(app)
        # The shell maximizes a window too large for the screen as it maps it.
        shown = k.holds_for(lambda: (lambda w: w if not w["maximized"] else None)(self.in_shell(app)), 3,
                            what="the workspace window not maximized")
        self.assertLessEqual(shown["width"], area[0], (shown, area))
        self.assertLessEqual(shown["height"], area[1], (shown, area))
        opened = self.program_window(app, "the workspace window open", lambda w: not w["maximized"])
        size = (opened["width"], opened["height"])
        self.assertTrue(size[0] <= 1280 and size[1] < 850, f"{size}: smaller than the default, which does not fit")

        # The user maximizes it (a double click on the title bar) and closes it.
        k.shell_window_call(app.proc.pid, "maximize(imports.gi.Meta.MaximizeFlags.BOTH)")
        big = self.program_window(app, "the workspace window maximized", lambda w: w["maximized"])
        self.close(app)
        saved = self.saved()
        self.assertEqual((saved["width"], saved["height"], saved["maximized"]), size + (True,), saved)

        again = self.start()
        self.wait_connected(again, timeout=30)
        self.program_window(again, "the workspace window opened maximized", lambda w: w["maximized"])
        k.shell_window_call(again.proc.pid, "unmaximize(imports.gi.Meta.MaximizeFlags.BOTH)")
        back = self.program_window(again, "the workspace window un-maximized", lambda w: not w["maximized"])
        self.assertLess(back["width"] * back["height"], big["width"] * big["height"], (back, big))
        wait_until(lambda: (lambda w: (w["width"], w["height"]) == size)(again.window(LABEL)), 30,
                   what=f"the size it opened with, {size}")
        self.close(again)
        saved = self.saved()
        self.assertEqual((saved["width"], saved["height"], saved["maximized"]), size + (False,), saved)

    def test_a_size_the_shell_imposes_as_it_maximizes_on_its_own_is_not_kept(self):
        # Within the screen, but with the shell's top bar and the title bar
        # too tall for the work area: the shell fits it to the work area, then
        # maximizes it as it maps it.
        state = os.path.join(self.home.config, k.APP_ID, ".window-state.json")
        os.makedirs(os.path.dirname(state), exist_ok=True)
        with open(state, "w", encoding="utf-8") as f:
            json.dump({LABEL: {"width": 1280, "height": 750, "maximized": False}}, f)
        app = self.start_connected(timeout=30)
        self.program_window(app, "the workspace window maximized by the shell", lambda w: w["maximized"])
        self.close(app)
        saved = self.saved()
        self.assertEqual((saved["width"], saved["height"], saved["maximized"]), (1280, 750, True), saved)


if __name__ == "__main__":
    main()
