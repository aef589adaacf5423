"""A page's alert() and confirm() wait for a native box titled as the window,
and confirm() gives the user's answer, in both windows; the workspace still
may not call the dialog command itself. The workspace cases need root for
the stand-in service (they skip otherwise)."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "service"))
from workspace_case import *  # noqa: E402,F403
import kelo_e2e  # noqa: E402

# The user takes this long to answer; the page's own clock must show it waited.
THINKING_SECONDS = 1.5

# Start-up on a busy machine: the program, its web processes and the service.
STARTUP_SECONDS = 60.0


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True).stdout.strip()


def box_ids():
    """The visible dialog windows (message boxes), by their window type."""
    ids = []
    for window_id in xdotool("search", "--onlyvisible", "--name", ".").split():
        kind = subprocess.run(["xprop", "-id", window_id, "_NET_WM_WINDOW_TYPE"], capture_output=True,
                              text=True).stdout
        if "_NET_WM_WINDOW_TYPE_DIALOG" in kind:
            ids.append(window_id)
    return ids


def answer_box(key, attempts=5):
    """Presses `key` in the one open box; on a busy machine the focus can come
    late, so the key is pressed again while the box is still open."""
    (box,) = wait_until(lambda: (lambda ids: ids if len(ids) == 1 else None)(box_ids()), 10, what="one box")
    for _ in range(attempts):
        kelo_e2e.focus(box, with_wm=True)
        xdotool("key", key)
        try:
            wait_until(lambda: not box_ids(), 4, what="the box to close")
            return
        except AssertionError:
            continue
    raise AssertionError(f"the box did not close after {attempts} presses of {key}")


# Starts the dialog from a timer, so the automation's own call has answered
# before the page blocks, and records what the page's script saw and when.
START_JS = """
window.__dialog = null;
setTimeout(() => {
  const before = performance.now();
  const value = %s;
  window.__dialog = { value: value === undefined ? 'undefined' : value, waited: performance.now() - before };
}, 500);
return true;"""


class DialogCases:
    """Shared by the two windows; `label` and `open_window` come from the test class."""

    def shown_box(self, app):
        boxes = wait_until(lambda: [d for d in app.request("dialogs") if d.get("text") is not None], 10,
                           what="the page's box")
        self.assertEqual(len(boxes), 1, boxes)
        return boxes[0]

    def run_dialog(self, app, call, key):
        app.eval(self.label, START_JS % call)
        box = self.shown_box(app)
        time.sleep(THINKING_SECONDS)  # the user reads the box
        answer_box(key)
        outcome = wait_until(lambda: app.try_eval(self.label, "return window.__dialog;"), 10,
                             what="the page's script to go on")
        return box, outcome

    def test_confirm_gives_the_users_answer(self):
        app = self.open_window()
        for key, expected in (("Return", True), ("Escape", False)):
            with self.subTest(key=key):
                box, outcome = self.run_dialog(app, "confirm('Sure?')", key)
                self.assertEqual((box["title"], box["text"]), ("Kelo", "Sure?"))
                self.assertEqual(sorted(box["buttons"]), ["_Cancel", "_OK"])
                self.assertIs(outcome["value"], expected)
                self.assertGreaterEqual(outcome["waited"], THINKING_SECONDS * 1000 - 100,
                                        "the page waited for the answer")

    def test_alert_waits_until_dismissed(self):
        app = self.open_window()
        box, outcome = self.run_dialog(app, "alert('Saved')", "Return")
        self.assertEqual((box["title"], box["text"], box["buttons"]), ("Kelo", "Saved", ["_OK"]))
        self.assertEqual(outcome["value"], "undefined")
        self.assertGreaterEqual(outcome["waited"], THINKING_SECONDS * 1000 - 100)


class ConnectionWindowDialogTest(DialogCases, kelo_e2e.AppTestCase):
    label = "connection"

    def open_window(self):
        app = self.start()
        app.wait_window("connection", STARTUP_SECONDS, visible=True)
        app.wait_loaded("connection", STARTUP_SECONDS)
        return app


class WorkspaceDialogTest(DialogCases, WorkspaceTestCase):
    label = "workspace"

    def open_window(self):
        app = self.start_connected(STARTUP_SECONDS)
        app.wait_loaded("workspace")
        return app

    def test_the_workspace_still_may_not_call_the_dialog_command(self):
        app = self.open_window()
        self.assertEqual(app.invoke("workspace", "dialog.message", json.dumps({"message": "m"})),
                         ["err", "Command dialog.message not allowed by ACL"])
        self.assertEqual(app.request("dialogs"), [], "no box opened")


if __name__ == "__main__":
    main()
