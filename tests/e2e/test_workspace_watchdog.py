"""A load that never finishes: the connection screen comes back 25 seconds
after the newest load started, never before."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "service"))
from workspace_case import *  # noqa: E402,F403

DELAY = 25.0
# Arming happens a moment before the service sees the request; the fall-back
# reaches the screen a moment after the watchdog fires.
EARLY = 0.5
LATE = 5.0


class WatchdogTest(WorkspaceTestCase):
    def request_time(self, path, index=-1):
        return self.service.requests(SERVICE_HOST, path)[index]["time"]

    def time_of_fall_back(self, app, timeout):
        """Watches the windows until the connection screen returns; its time."""
        def fell_back():
            return self.visible(app, "connection") and not self.visible(app, "workspace") \
                and self.current_status(app) == "unavailable"
        wait_until(fell_back, timeout, interval=0.2, what="the connection screen to return")
        return time.monotonic()

    def test_stalled_first_load(self):
        self.service.stall_dashboard = True
        app = self.start()
        wait_until(lambda: self.service.requests(SERVICE_HOST, "/dashboard"), 20, what="the dashboard requested")
        armed = self.request_time("/dashboard")
        self.wait_status(app, "opening", 5)
        self.assertEqual(app.text("connection", "message"), OPENING_TEXT)
        fell_back = self.time_of_fall_back(app, DELAY + LATE + 5)
        self.assertGreaterEqual(fell_back - armed, DELAY - EARLY)
        self.assertLess(fell_back - armed, DELAY + LATE)
        self.assertFalse(self.visible(app, "workspace"), "the stalled workspace was never shown")

    def test_newer_load_rearms(self):
        app = self.start_connected()
        app.eval("workspace", "location.href = '/stall?first'; return true;")
        wait_until(lambda: self.service.requests(SERVICE_HOST, "/stall"), 10, what="the first stalled load")
        first = self.request_time("/stall")
        wait_until(lambda: time.monotonic() - first >= 10, 15, interval=0.5, what="10 seconds")
        self.assertTrue(self.visible(app, "workspace"))
        app.eval("workspace", "location.href = '/stall?second'; return true;")
        wait_until(lambda: len(self.service.requests(SERVICE_HOST, "/stall")) == 2, 10,
                   what="the second stalled load")
        second = self.request_time("/stall")
        fell_back = self.time_of_fall_back(app, DELAY + LATE + 5)
        self.assertGreaterEqual(fell_back - second, DELAY - EARLY, "not before 25 s after the newest load")
        self.assertLess(fell_back - second, DELAY + LATE)
        self.assertGreater(fell_back - first, DELAY + 10 - EARLY, "the first watchdog did not fire")


if __name__ == "__main__":
    main()
