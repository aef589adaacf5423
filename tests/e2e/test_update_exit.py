"""The program ends at once whatever its update check is doing: Exit from the
menu while the feed never answers, while a package trickles in, or while the
offer box is open takes every window off the screen and ends the program with
0 within a second, printing nothing; a close lets a second start open its own
window right away; and after an installation that could not start, the window
state is still saved when the program ends.

The program, the feed and the boxes are those of test_updates.py."""
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kelo_e2e as k  # noqa: E402
from test_updates import (FAILURE, FEED, OFFER, PACKAGE, UPDATES_HARNESS, UpdatesTestCase,  # noqa: E402
                          answer, main, wait_box, wait_no_box, wait_until)

LABEL = "workspace"


def kelo_windows():
    """Every visible window of the program: its own and its boxes."""
    return [w for title in ("Kelo", OFFER, FAILURE) for w in k.window_ids(title)]


class ExitTestCase(UpdatesTestCase):
    def choose_exit(self, app):
        """Chooses "Exit" in the visible window's first menu by its access key;
        the moment of the key."""
        k.open_menu_bar(app, k.visible_kelo_label(app))
        k.press("Down")
        wait_until(lambda: k.menu_path(app, k.visible_kelo_label(app))[1:], 30,
                   what="an item of the first menu selected")
        self.said_before_exit = len(app.stderr_text())
        began = time.monotonic()
        k.press("e")
        return began

    def assert_ends_at_once(self, app, began, case):
        """The windows leave the screen and the program ends with 0 within a
        second (times the machine's patience), saying nothing."""
        bound = 1.0 * k.PATIENCE
        wait_until(lambda: not kelo_windows(), bound, interval=0.02, what=f"{case}: every window off the screen")
        gone = time.monotonic() - began
        self.assertEqual(app.wait_exit(timeout=10), 0)
        ended = time.monotonic() - began
        print(f"{case}: windows gone after {gone:.2f} s, program ended after {ended:.2f} s", file=sys.stderr)
        self.assertEqual(app.stderr_text()[self.said_before_exit:], "", f"{case}: the program printed at its end")
        self.assertLess(ended, bound, f"{case}: the program took {ended:.2f} s to end")

    def trickle(self):
        """The package route: an announced megabyte sent a kilobyte at a time,
        a tenth of a second apart, until the client goes away."""
        self.service.update_routes[PACKAGE] = "trickle"


class ExitWhileCheckingTest(ExitTestCase):
    def test_exit_from_the_menu_ends_the_program_at_once(self):
        for case in ("the feed never answers", "a package trickles in", "the offer box is open"):
            with self.subTest(case):
                self.service.clear()
                self.service.update_routes.clear()
                if case == "the feed never answers":
                    self.service.update_routes[FEED] = "hang"
                    app = self.start_app()
                    self.wait_feed_requests(1)
                else:
                    self.offer()
                    if case == "a package trickles in":
                        self.trickle()
                    app = self.start_app()
                    box = wait_box(OFFER)
                    if case == "a package trickles in":
                        answer(box, "Return")
                        wait_no_box()
                        wait_until(lambda: self.package_requests(), 20, what="the package requested")
                        wait_until(lambda: getattr(self.service, "trickled", 0) >= 5, 20, what="the package trickling in")
                began = self.choose_exit(app)
                self.assert_ends_at_once(app, began, case)
                app.close()


class CloseThenStartAgainTest(ExitTestCase):
    def test_a_second_start_right_after_a_close_opens_its_window(self):
        self.service.update_routes[FEED] = "hang"
        first = self.start_app()
        self.wait_feed_requests(1)
        said = len(first.stderr_text())
        began = time.monotonic()
        first.request("window", label=LABEL, action="close")
        seen = {}

        def first_ended():
            if "ended" not in seen and first.proc.poll() is not None:
                seen["ended"] = time.monotonic() - began
            return "ended" in seen
        # The second start, half a second after the close, as a user's
        # double-click on the launcher would come.
        while time.monotonic() < began + 0.5:
            first_ended()
            time.sleep(0.01)
        second = k.App(self.home, binary=UPDATES_HARNESS, extra_env={"TMPDIR": self.tmp})
        self.apps.append(second)

        def shown():
            try:
                return any(w["visible"] for w in second.request("windows", timeout=0.5))
            except (AssertionError, RuntimeError):
                self.assertIsNone(second.proc.poll(), "the second start ended instead of opening its window")
                return False

        def both():
            first_ended()
            if "shown" not in seen and shown():
                seen["shown"] = time.monotonic() - began
            return len(seen) == 2
        wait_until(both, 15, interval=0.05, what="the first run's end and the second start's window")
        print(f"close: the first run ended after {seen['ended']:.2f} s, the second start's window showed "
              f"{seen['shown']:.2f} s after the close", file=sys.stderr)
        self.assertEqual(first.wait_exit(), 0)
        self.assertEqual(first.stderr_text()[said:], "", "the first run printed at its end")
        self.assertLess(seen["ended"], 1.0 * k.PATIENCE, "the first run took that long to end")
        self.assertLess(seen["shown"], 3.0 * k.PATIENCE, "the second start's window took that long")
        self.wait_connected(second)


class FailedInstallationTest(ExitTestCase):
    def state_file(self):
        return os.path.join(self.home.config, "com.ostrevandelmor.kelo", ".window-state.json")

    def unstartable_package(self):
        """A ZIP whose installer is no program the system can start."""
        import zipfile
        path = os.path.join(self.work, "kelo-0.2.0.zip")
        with zipfile.ZipFile(path, "w") as z:
            z.writestr("setup.exe", "this is not a program\n")
        with open(path, "rb") as f:
            return f.read()

    def test_the_window_state_is_saved_at_the_end_after_a_failed_installation(self):
        self.offer(package=self.unstartable_package())
        app = self.start_app()
        box = wait_box(OFFER)
        answer(box, "Return")
        box = wait_box(FAILURE)
        # The clean-up before the installer's start has saved the state once.
        with open(self.state_file()) as f:
            before = json.load(f)[LABEL]
        answer(box, "Return")
        wait_no_box()
        size = (before["width"] - 160, before["height"] - 120)
        app.request("window", label=LABEL, action="resize", width=size[0], height=size[1])
        wait_until(lambda: (lambda w: (w["width"], w["height"]) == size)(app.window(LABEL)), 30,
                   what=f"the workspace window at {size[0]} by {size[1]}")
        began = self.choose_exit(app)
        self.assert_ends_at_once(app, began, "after a failed installation")
        with open(self.state_file()) as f:
            saved = json.load(f)[LABEL]
        self.assertEqual((saved["width"], saved["height"]), size, saved)
        self.assertEqual(os.listdir(self.tmp), [], "nothing of the package is left on disk")


if __name__ == "__main__":
    main()
