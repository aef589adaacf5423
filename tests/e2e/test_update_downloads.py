"""Update packages that would never finish downloading: one whose body never
ends and one whose server stalls. Each ends with the failure box after
"Install update", leaves nothing on disk and clears the running check, so the
menu's check works again at once; the endless body costs the program no more
than the package limit plus 128 MiB.

The program, the feed and the boxes are those of test_updates.py."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_updates import (FAILURE, OFFER, PACKAGE, UpdatesTestCase, answer,  # noqa: E402
                          choose_check_for_updates, main, wait_box, wait_no_box)


def peak_memory(pid):
    """The highest resident size of the process so far, in bytes."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmHWM in /proc status")


class DownloadLimitTest(UpdatesTestCase):
    """A package download that would never end: the failure box, nothing on
    disk, and the menu's check works again at once."""

    CAP = 512 << 20  # the program's own limit on a package

    def check_download_ends_with_the_failure_box(self, route, **start):
        self.offer()
        self.service.update_routes[PACKAGE] = route
        app = self.start_app(**start)
        box = wait_box(OFFER)  # the check began silently
        self.peak_before = peak_memory(app.proc.pid)
        answer(box, "Return")
        box = wait_box(FAILURE, timeout=120)
        self.peak_after = peak_memory(app.proc.pid)
        self.assertEqual(len(self.package_requests()), 1)
        answer(box, "Return")
        wait_no_box()
        self.assertEqual(os.listdir(self.tmp), [], "nothing of the package is left on disk")
        self.assertFalse(os.path.exists(self.record), "no installer ran")
        # The running flag is cleared: the menu's check runs and offers again.
        choose_check_for_updates(app)
        box = wait_box(OFFER)
        self.assertEqual(self.feed_requests(), 2)
        answer(box, "Escape")
        wait_no_box()
        self.assert_running(app)
        return app

    def test_a_package_that_never_ends_is_refused_at_the_limit(self):
        self.check_download_ends_with_the_failure_box("endless")
        # What the download added to the most the program ever held before it.
        grown = self.peak_after - self.peak_before
        self.assertLessEqual(grown, self.CAP + (128 << 20), f"the download held {grown >> 20} MiB more")

    def test_a_stalled_download_ends(self):
        # The real window is 60 s; this build is told 5 s.
        self.check_download_ends_with_the_failure_box("stall", stall_ms=5000)



if __name__ == "__main__":
    main()
