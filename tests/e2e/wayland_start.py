"""Under a Wayland compositor (run-e2e.sh --wayland): the program starts, its
connection window shows its page on the compositor's screen, and a close
request ends it with exit code 0."""
import json
import os
import unittest

import kelo_e2e as k

BACKGROUND = "#faf8fd"  # the page's light background
ACCENT = "#7552a3"      # the primary button


class WaylandStartTest(k.AppTestCase):
    def setUp(self):
        if not k.WAYLAND:
            self.skipTest("runs under run-e2e.sh --wayland")
        super().setUp()

    def test_connection_screen_is_painted_and_a_close_ends_with_0(self):
        app = self.start()
        w = app.wait_window("connection", visible=True, timeout=30)
        self.assertEqual(w["title"], "Kelo")
        self.assertEqual((w["width"], w["height"]), (960, 700))
        app.wait_loaded("connection", timeout=30)
        # The service host does not resolve here: the page ends in its
        # unavailable state, with the buttons.
        k.wait_until(lambda: app.try_eval("connection", "return !document.getElementById('actions').hidden"),
                     40, what="the buttons of the unavailable state")
        button = app.eval("connection", """
            const r = document.getElementById('retry').getBoundingClientRect();
            return r.width * r.height;""")

        # The compositor places the window; wherever it is, the page's
        # background fills most of its web view and the button shows its colour.
        view_area = w["view_width"] * w["view_height"]

        seen = {}

        def painted():
            seen.update(k.colour_counts(k.wayland_screenshot(self.home.root), [BACKGROUND, ACCENT]))
            return seen[BACKGROUND] >= view_area // 2 and seen[ACCENT] >= button // 3
        try:
            k.wait_until(painted, 40, interval=0.5, what="the connection screen on the screen")
        except AssertionError as e:
            raise AssertionError(f"{e}; pixels of the page's colours seen last: {seen}") from None

        app.request("window", label="connection", action="close")
        self.assertEqual(app.wait_exit(30), 0)
        state = os.path.join(self.home.config, k.APP_ID, ".window-state.json")
        if os.path.exists(state):
            with open(state, encoding="utf-8") as f:
                self.assertNotIn("connection", json.load(f), "the connection window is never remembered")


if __name__ == "__main__":
    unittest.main()
