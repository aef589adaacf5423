"""The workspace window's remembered state under a Wayland compositor
(run-e2e.sh --wayland), where the compositor places windows and tells no
client where: size and maximized state are kept, no position is saved or
applied, and a window closed maximized un-maximizes to its earlier size."""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "service"))
from workspace_case import *  # noqa: E402,F403
import kelo_e2e as k  # noqa: E402

LABEL = "workspace"


class WaylandWindowStateTest(WorkspaceTestCase):
    def setUp(self):
        if not k.WAYLAND:
            self.skipTest("runs under run-e2e.sh --wayland")
        super().setUp()

    def state_file(self):
        return os.path.join(self.home.config, k.APP_ID, ".window-state.json")

    def saved(self):
        with open(self.state_file(), encoding="utf-8") as f:
            return json.load(f)[LABEL]

    def window_where(self, app, what, predicate, timeout=30):
        """The window once `predicate` holds for it and it has drawn it: a
        request made between a configure the window took in and the frame
        that shows it is judged by weston against the state still shown, and
        is lost (an un-maximize asked at the moment the window became
        maximized was lost 3 times out of 3)."""
        return k.wait_until(lambda: (lambda w: w if w and w["drawn"] and predicate(w) else None)(app.window(LABEL)),
                            timeout, what=what)

    def act_until(self, app, action, what, predicate, attempts=6):
        """Asks for `action` until the window shows it took effect, as a user
        would click again, and says on standard error how often it had to be
        asked again."""
        for attempt in range(attempts):
            app.request("window", label=LABEL, action=action)
            try:
                w = self.window_where(app, what, predicate, timeout=10)
                print(f"{action}: asked again {attempt} time(s)", file=sys.stderr)
                return w
            except AssertionError:
                if attempt == attempts - 1:
                    raise
                print(f"{action}: no effect within the wait, asking again; the window: {app.window(LABEL)}",
                      file=sys.stderr)

    def close(self, app):
        app.request("window", label=LABEL, action="close")
        self.assertEqual(app.wait_exit(30), 0)

    def test_a_window_closed_maximized_comes_back_at_its_earlier_size(self):
        app = self.start_connected(timeout=30)
        app.request("window", label=LABEL, action="resize", width=900, height=640)
        self.window_where(app, "the workspace window at 900 by 640",
                          lambda w: (w["width"], w["height"]) == (900, 640) and not w["maximized"])
        self.act_until(app, "maximize", "the workspace window maximized",
                       lambda w: w["maximized"] and w["width"] > 1200 and w["height"] > 850)
        self.close(app)
        saved = self.saved()
        self.assertEqual((saved["width"], saved["height"], saved["maximized"]), (900, 640, True), saved)
        self.assertNotIn("x", saved, "no position under Wayland")
        self.assertNotIn("y", saved, "no position under Wayland")

        again = self.start()
        self.wait_connected(again, timeout=30)
        self.window_where(again, "the workspace window opened maximized",
                          lambda w: w["maximized"] and w["width"] > 1200 and w["height"] > 850)
        w = self.act_until(again, "unmaximize", "the workspace window un-maximized", lambda w: not w["maximized"])
        k.wait_until(lambda: (lambda w: (w["width"], w["height"]) == (900, 640))(again.window(LABEL)), 30,
                     what=f"the earlier size 900 by 640 (now {w['width']} by {w['height']})")
        self.close(again)
        saved = self.saved()
        self.assertEqual((saved["width"], saved["height"], saved["maximized"]), (900, 640, False), saved)
        self.assertNotIn("x", saved, "no position under Wayland")

    def test_a_position_saved_under_x11_is_ignored(self):
        os.makedirs(os.path.dirname(self.state_file()), exist_ok=True)
        with open(self.state_file(), "w", encoding="utf-8") as f:
            json.dump({LABEL: {"x": 300, "y": 200, "width": 1000, "height": 700, "maximized": False}}, f)
        app = self.start_connected(timeout=30)
        self.window_where(app, "the workspace window at its remembered size 1000 by 700",
                          lambda w: (w["width"], w["height"]) == (1000, 700) and not w["maximized"])
        self.close(app)
        saved = self.saved()
        self.assertEqual((saved["width"], saved["height"], saved["maximized"]), (1000, 700, False), saved)
        self.assertNotIn("x", saved, "the X11 position is not kept under Wayland")
        self.assertNotIn("y", saved, "the X11 position is not kept under Wayland")


if __name__ == "__main__":
    main()
