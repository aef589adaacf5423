"""Under a Wayland compositor (run-e2e.sh --wayland) the workspace opens
against the stand-in service, its page is on the compositor's screen, and a
close request ends the program with exit code 0."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "service"))
from workspace_case import *  # noqa: E402,F403
import kelo_e2e as k  # noqa: E402

MARK = "#2f9e5b"  # painted by the test over the whole page


class WaylandWorkspaceTest(WorkspaceTestCase):
    def setUp(self):
        if not k.WAYLAND:
            self.skipTest("runs under run-e2e.sh --wayland")
        super().setUp()

    def test_the_workspace_page_is_on_screen_and_a_close_ends_with_0(self):
        app = self.start_connected(timeout=30)
        w = app.window("workspace")
        self.assertEqual((w["width"], w["height"]), (1280, 850))
        self.assertEqual(w["url"], DASHBOARD)
        # The page paints in a colour of the test's own, so the screenshot can
        # only show it once the workspace's web view is on the screen.
        app.eval("workspace", f"document.documentElement.style.background = '{MARK}';"
                              f"document.body.style.background = '{MARK}'; return true;")
        view_area = w["view_width"] * w["view_height"]
        seen = {}

        def painted():
            seen.update(k.colour_counts(k.wayland_screenshot(self.home.root), [MARK]))
            return seen[MARK] >= view_area // 2
        try:
            k.wait_until(painted, 40, interval=0.5, what="the workspace page on the screen")
        except AssertionError as e:
            raise AssertionError(f"{e}; pixels of the page's colour seen last: {seen}") from None
        app.request("window", label="workspace", action="close")
        self.assertEqual(app.wait_exit(30), 0)


if __name__ == "__main__":
    main()
