"""print() opens the print dialog only with consent: the service's own page
prints as it asks, one dialog at a time; a frame of another site opens
nothing by itself, and the dialog from the user's own click on its button.
Needs root for the stand-in service (skips otherwise)."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "service"))
from workspace_case import *  # noqa: E402,F403
from kelo_service import page  # noqa: E402
from kelo_e2e import holds_for  # noqa: E402

STARTUP_SECONDS = 60.0
# How long no dialog may appear after the frame's last print().
QUIET_SECONDS = 8.0
FRAME_PRINTS = 3
STYLE = "<style>html, body { margin: 0; height: 100%; } button { width: 100%; height: 100%; font-size: 40px; }</style>"


def frame_page(handler, query):
    """Another site's frame: a button that prints, or a timer printing by itself."""
    script = ""
    if query.get("script", ["0"])[0] == "1":
        # Tells the service each call, so the test knows the calls were made.
        script = (f"<script>let n = 0; const t = setInterval(() => {{ n += 1; print();"
                  f" fetch('/frame-printed?n=' + n).catch(() => {{}}); if (n === {FRAME_PRINTS}) clearInterval(t); }},"
                  " 700);</script>")
    handler.send(200, page("print-frame", "Frame", STYLE + "<button id='p' onclick='print()'>Print</button>" + script))


def framing_page(handler, query):
    script = query.get("script", ["0"])[0]
    src = f"https://{OTHER_HOST}/print-frame?script={script}"
    handler.send(200, page(f"print-framing-{script}", "Framing",
                           f"<iframe id='f' src='{src}' style='position: absolute; left: 40px; top: 40px;"
                           " width: 400px; height: 200px; border: 0'></iframe>"))


def printing_page(handler, query):
    """The service's own page: prints from a timer, and again while the dialog is open."""
    handler.send(200, page("printing", "Printing", "<p>Report</p><script>"
                           "setTimeout(() => { print(); print(); fetch('/printed').catch(() => {}); }, 300);"
                           "</script>"))


class PrintConsentTest(WorkspaceTestCase):
    def setUp(self):
        super().setUp()
        self.service.routes[(OTHER_HOST, "/print-frame")] = frame_page
        self.service.routes[(OTHER_HOST, "/frame-printed")] = lambda h, q: h.send(204)
        self.service.routes[(SERVICE_HOST, "/print-framing")] = framing_page
        self.service.routes[(SERVICE_HOST, "/printing")] = printing_page
        self.service.routes[(SERVICE_HOST, "/printed")] = lambda h, q: h.send(204)

    def print_dialogs(self, app):
        return [d for d in app.request("dialogs") if d.get("kind") == "print"]

    def open_framing(self, app, script):
        app.eval("workspace", f"location.href = '/print-framing?script={script}'; return true;")
        wait_until(lambda: self.service.reports(f"print-framing-{script}"), 20, what="the framing page")
        wait_until(lambda: self.service.reports("print-frame"), 20, what="the frame")
        app.wait_loaded("workspace")

    def test_a_frames_print_without_a_click_opens_nothing(self):
        app = self.start_connected(STARTUP_SECONDS)
        self.open_framing(app, "1")
        wait_until(lambda: [r for r in self.service.requests(OTHER_HOST, "/frame-printed")
                            if r["target"].endswith(f"n={FRAME_PRINTS}")], 30, what="the frame's prints")
        holds_for(lambda: not self.print_dialogs(app), QUIET_SECONDS, what="no print dialog")

    def test_the_users_click_in_the_frame_opens_the_dialog(self):
        app = self.start_connected(STARTUP_SECONDS)
        self.open_framing(app, "0")
        dialogs = self.click_until(app, "f", lambda: self.print_dialogs(app), "the print dialog after the click")
        self.assertEqual(len(dialogs), 1, dialogs)

    def test_the_service_pages_print_opens_one_dialog(self):
        app = self.start_connected(STARTUP_SECONDS)
        app.eval("workspace", "location.href = '/printing'; return true;")
        wait_until(lambda: self.service.requests(SERVICE_HOST, "/printed"), 30, what="the page's two prints")
        wait_until(lambda: self.print_dialogs(app), 20, what="the print dialog")
        holds_for(lambda: len(self.print_dialogs(app)) == 1, 3, what="one print dialog, not two")


if __name__ == "__main__":
    main()
