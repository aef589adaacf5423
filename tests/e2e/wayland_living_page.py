"""Under a Wayland compositor (run-e2e.sh --wayland): after the user's click on
a mailto: link and after the page sets `location` to about:blank, the
workspace page lives on as under X11 (test_workspace_living_page.py): its
timer reaches the service, its colour changes on the compositor's screen and
a click reaches its button (the toolkit's own events, put by the harness:
no tool reaches weston, and its headless seat has no keyboard to type with)."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "service"))
from workspace_case import main  # noqa: E402
import kelo_e2e as k  # noqa: E402
import test_workspace_living_page as living  # noqa: E402


class WaylandLivingPageTest(living.LivingPageTest):
    cases = [case for case in living.LivingPageTest.cases
             if case[0] in ("mailto link clicked", "location about:blank")]

    def setUp(self):
        if not k.WAYLAND:
            self.skipTest("runs under run-e2e.sh --wayland")
        super().setUp()

    def start_connected(self, timeout=30):
        return super().start_connected(timeout)


if __name__ == "__main__":
    main()
