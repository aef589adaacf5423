"""A frame of another origin downloads only from the user's own click in it:
its script clicking an <a download> (blob:, data:, its own address) or
loading an attachment opens no save dialog and writes nothing, also while
the user clicks in the service page; the user clicking the same link in the
frame opens the dialog. Needs root for the stand-in service (skips
otherwise)."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "service"))
from download_case import *  # noqa: E402,F403
from kelo_service import page  # noqa: E402
from kelo_e2e import PATIENCE, focus, holds_for, the_window  # noqa: E402

STARTUP_SECONDS = 60.0
# How long nothing may appear after the frame's script clicked.
QUIET_SECONDS = 5.0

# The link each case puts in the frame, filling it, and how the frame's
# script uses it: clicks it, or for an attachment loads it.
LINKS = {
    "blob": "<a id='l' download='frame-blob.bin'>download</a>"
            "<script>document.getElementById('l').href ="
            " URL.createObjectURL(new Blob(['blob bytes'], { type: 'application/octet-stream' }));</script>",
    "data": "<a id='l' download='frame-data.bin' href='data:application/octet-stream,data%20bytes'>download</a>",
    "own": "<a id='l' download='frame-own.bin' href='/frame-files/own'>download</a>",
    "attachment": "<a id='l' href='/frame-files/attachment'>download</a>",
}
BY_SCRIPT = {
    "blob": "document.getElementById('l').click();",
    "data": "document.getElementById('l').click();",
    "own": "document.getElementById('l').click();",
    "attachment": "location.href = '/frame-files/attachment';",
}
STYLE = "<style>html, body { margin: 0; height: 100%; } a { display: block; height: 100%; font-size: 40px; }</style>"


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=60).stdout.strip()


def frame_page(handler, query):
    kind = query.get("kind", ["blob"])[0]
    script = query.get("script", ["0"])[0]
    # Tells its origin before it clicks, so the test knows it ran.
    act = ""
    if script == "1":
        act = (f"<script>setTimeout(() => fetch('/frame-clicked?kind={kind}').catch(() => {{}})"
               f".finally(() => {{ {BY_SCRIPT[kind]} }}), 300);</script>")
    elif script == "repeat":
        act = (f"<script>setInterval(() => fetch('/frame-clicked?kind={kind}').catch(() => {{}})"
               f".finally(() => {{ {BY_SCRIPT[kind]} }}), 400);</script>")
    handler.send(200, page(f"frame-{kind}", "Frame", STYLE + LINKS[kind] + act))


def frame_file(handler, query):
    handler.send(200, b"frame bytes\n", content_type="application/octet-stream",
                 headers=[("Content-Disposition", 'attachment; filename="frame-file.bin"')])


def framing_page(handler, query):
    kind = query.get("kind", ["blob"])[0]
    script = query.get("script", ["0"])[0]
    src = f"https://{OTHER_HOST}/frame-dl?kind={kind}&script={script}"
    handler.send(200, page(f"framing-{kind}-{script}", "Framing",
                           f"<iframe id='f' src='{src}' style='position: absolute; left: 40px; top: 40px;"
                           " width: 400px; height: 200px; border: 0'></iframe>"
                           "<button id='b' style='position: absolute; left: 40px; top: 300px; width: 300px;"
                           " height: 80px'>The service's button</button>"))


class DownloadFramesTest(DownloadTestCase):
    def setUp(self):
        super().setUp()
        self.service.routes[(OTHER_HOST, "/frame-dl")] = frame_page
        self.service.routes[(OTHER_HOST, "/frame-files/own")] = frame_file
        self.service.routes[(OTHER_HOST, "/frame-files/attachment")] = frame_file
        self.service.routes[(OTHER_HOST, "/frame-clicked")] = lambda h, q: h.send(204)
        self.service.routes[(SERVICE_HOST, "/framing")] = framing_page

    def open_framing(self, app, kind, script):
        app.eval("workspace", f"location.href = '/framing?kind={kind}&script={script}'; return true;")
        wait_until(lambda: self.service.reports(f"framing-{kind}-{script}"), 20, what="the framing page")
        wait_until(lambda: self.service.reports(f"frame-{kind}"), 20, what="the frame")

    def click_in_frame(self, app):
        """Clicks the middle of the frame with the mouse, as the user does."""
        window_id = the_window()
        w = app.window("workspace")
        menu_height = w["height"] - w["view_height"]
        box = app.eval("workspace", "const r = document.getElementById('f').getBoundingClientRect();"
                                    " return [r.left + r.width / 2, r.top + r.height / 2];")
        xdotool("mousemove", "--window", window_id, str(int(box[0])), str(int(box[1] + menu_height)))
        xdotool("click", "1")

    def dismiss(self, app, dialog):
        """Escape in the save dialog the program reported, as the user cancels it."""
        (chooser,) = wait_until(lambda: xdotool("search", "--onlyvisible", "--name", f"^{dialog['title']}$").split(),
                                10, what="the dialog window")
        focus(chooser)
        xdotool("key", "Escape")
        wait_until(lambda: not self.save_dialogs(app), 10, what="the dialog to close")

    def test_only_the_users_click_in_the_frame_downloads(self):
        app = self.start_connected(STARTUP_SECONDS)
        before = self.files()
        for kind in ("blob", "data", "own", "attachment"):
            with self.subTest(kind=kind):
                # The frame's own script: nothing within the quiet time.
                self.open_framing(app, kind, "1")
                wait_until(lambda: self.service.requests(OTHER_HOST, "/frame-clicked"), 20,
                           what="the frame's script click")
                if kind in ("own", "attachment"):
                    wait_until(lambda: self.service.requests(OTHER_HOST, f"/frame-files/{kind}"), 20,
                               what="the frame's download request")
                self.service.clear()
                holds_for(lambda: not self.save_dialogs(app), QUIET_SECONDS, what=f"no save dialog ({kind})")
                self.assertEqual(self.files(), before, f"nothing written ({kind})")
                # The user's click on the same link in the same frame.
                self.open_framing(app, kind, "0")
                app.wait_loaded("workspace")

                def dialog_after_click():
                    # A click made while the frame still lays out can miss the link: click again.
                    self.click_in_frame(app)
                    deadline = time.monotonic() + 3
                    while time.monotonic() < deadline:
                        if dialogs := self.save_dialogs(app):
                            return dialogs
                        time.sleep(0.1)
                    return None
                (dialog,) = wait_until(dialog_after_click, 30, interval=0.5, what=f"the save dialog ({kind})")
                self.assertTrue(dialog["name"].startswith("frame-"), dialog)
                self.dismiss(app, dialog)
                self.service.clear()
        self.assertEqual(self.files(), before, "nothing written")

    def test_the_users_clicks_in_the_service_page_lend_nothing_to_the_frame(self):
        app = self.start_connected(STARTUP_SECONDS)
        before = self.files()
        for kind in ("data", "blob"):
            with self.subTest(kind=kind):
                # The frame clicks its link again and again while the user
                # clicks the service page's button.
                self.open_framing(app, kind, "repeat")
                app.wait_loaded("workspace")
                wait_until(lambda: self.service.requests(OTHER_HOST, "/frame-clicked"), 20,
                           what="the frame's script clicks")
                for _ in range(4):
                    self.click_as_user(app, "b")
                    holds_for(lambda: not self.save_dialogs(app), 1.5, what=f"no save dialog ({kind})")
                holds_for(lambda: not self.save_dialogs(app), QUIET_SECONDS, what=f"no save dialog ({kind})")
                self.assertGreater(len(self.service.requests(OTHER_HOST, "/frame-clicked")), 10,
                                   "the frame kept clicking")
                self.assertEqual(self.files(), before, f"nothing written ({kind})")
                # The user's click in that frame, on its link.
                (dialog,) = self.click_until(app, "f", lambda: self.save_dialogs(app), f"the save dialog ({kind})")
                self.assertEqual(dialog["name"], f"frame-{kind}.bin")
                self.dismiss(app, dialog)
                self.service.clear()
        self.assertEqual(self.files(), before, "nothing written")


if __name__ == "__main__":
    main()
