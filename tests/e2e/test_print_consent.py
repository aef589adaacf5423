"""print() opens the print dialog only with consent: the service's own page
prints as it asks, one dialog at a time, also when it asked before it had
loaded; a frame of another site opens nothing by itself, and the dialog from
the user's own click on its button. A print() taken from a document before
the frame showed a service page, document.execCommand('print'), a
scripts-off child's print, and a print() asked by a service page that left
before it loaded open nothing. Needs root for the stand-in service (skips
otherwise)."""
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
# How long the frames below keep trying, and no dialog may appear.
ATTEMPT_SECONDS = 10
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


# A frame of another site takes the print() of its child while the child
# shows about:blank (a document of the frame's own origin), sends the child
# to a page of the service, then keeps calling what it took, together with
# a print the engine is asked for with no print() of the frame's own: the
# editing command, or the print() of a child whose scripts are off.
BESIDE = {
    "command": "document.execCommand('print');",
    "scripts-off": "document.getElementById('s').contentWindow.print();",
}


def taker_page(handler, query):
    kind = query.get("kind", ["command"])[0]
    script = (f"<iframe id='s' sandbox='allow-modals allow-same-origin' srcdoc='<p>quiet</p>'></iframe>"
              "<iframe id='c'></iframe><script>"
              "const child = document.getElementById('c');"
              "const taken = child.contentWindow.print;"
              "child.onload = () => { child.onload = null; let n = 0; const t = setInterval(() => { n += 1;"
              f" try {{ taken(); }} catch (e) {{}} try {{ {BESIDE[kind]} }} catch (e) {{}}"
              " fetch('/taker-printed?n=' + n).catch(() => {});"
              f" if (n === {ATTEMPT_SECONDS}) clearInterval(t); }}, 1000); }};"
              f"child.src = 'https://{SERVICE_HOST}/no-such-page';</script>")
    handler.send(200, page(f"print-taker-{kind}", "Taker", script))


def attack_page(handler, query):
    kind = query.get("kind", ["command"])[0]
    handler.send(200, page(f"print-attack-{kind}", "Attack",
                           f"<iframe src='https://{OTHER_HOST}/print-taker?kind={kind}'></iframe>"))


def early_page(handler, query):
    """The service's page asks to print while an image still loads; `leave`:
    it goes to the next page before it has loaded."""
    leave = query.get("leave", ["0"])[0] == "1"
    then = "<script>setTimeout(() => { location.href = '/stale-next'; }, 500);</script>" if leave else ""
    handler.send(200, page(f"early-print-{int(leave)}", "Early",
                           "<script>print(); fetch('/early-printed').catch(() => {});</script>"
                           "<img src='/slow?seconds=3'>" + then))


def stale_next_page(handler, query):
    """The page after it: a frame of another site asks the engine to print 5 s later."""
    handler.send(200, page("stale-next", "Next", f"<iframe src='https://{OTHER_HOST}/late-command'></iframe>"))


def late_command_page(handler, query):
    handler.send(200, page("late-command", "Late", "<script>setTimeout(() => { document.execCommand('print');"
                           " fetch('/late-printed').catch(() => {}); }, 5000);</script>"))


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
        self.service.routes[(OTHER_HOST, "/print-taker")] = taker_page
        self.service.routes[(OTHER_HOST, "/taker-printed")] = lambda h, q: h.send(204)
        self.service.routes[(SERVICE_HOST, "/print-attack")] = attack_page
        self.service.routes[(SERVICE_HOST, "/early-print")] = early_page
        self.service.routes[(SERVICE_HOST, "/early-printed")] = lambda h, q: h.send(204)
        self.service.routes[(SERVICE_HOST, "/stale-next")] = stale_next_page
        self.service.routes[(OTHER_HOST, "/late-command")] = late_command_page
        self.service.routes[(OTHER_HOST, "/late-printed")] = lambda h, q: h.send(204)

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

    def test_the_service_pages_print_before_it_loaded_opens_the_dialog(self):
        app = self.start_connected(STARTUP_SECONDS)
        app.eval("workspace", "location.href = '/early-print?leave=0'; return true;")
        wait_until(lambda: self.service.requests(SERVICE_HOST, "/early-printed"), 20, what="the page's print()")
        wait_until(lambda: self.print_dialogs(app), 30, what="the print dialog once the page has loaded")

    def test_the_print_command_does_nothing_and_the_other_commands_work(self):
        app = self.start_connected(STARTUP_SECONDS)
        done = app.eval("workspace", """const e = document.createElement('div');
            e.contentEditable = 'true'; e.textContent = 'word'; document.body.appendChild(e);
            getSelection().selectAllChildren(e);
            return [document.execCommand('bold'), e.innerHTML, document.execCommand('PRINT')];""")
        self.assertEqual(done, [True, "<b>word</b>", False])
        holds_for(lambda: not self.print_dialogs(app), 3, what="no print dialog")

    def no_dialog_from_the_taker(self, kind):
        app = self.start_connected(STARTUP_SECONDS)
        app.eval("workspace", f"location.href = '/print-attack?kind={kind}'; return true;")
        wait_until(lambda: self.service.reports(f"print-taker-{kind}"), 20, what="the taking frame")
        wait_until(lambda: self.service.requests(OTHER_HOST, "/taker-printed"), 20, what="its first attempt")
        self.assertTrue(self.service.requests(SERVICE_HOST, "/no-such-page"), "the child showed a service page")
        holds_for(lambda: not self.print_dialogs(app), ATTEMPT_SECONDS, what="no print dialog")
        self.assertTrue([r for r in self.service.requests(OTHER_HOST, "/taker-printed")
                         if r["target"].endswith(f"n={ATTEMPT_SECONDS}")], "every attempt made")
        holds_for(lambda: not self.print_dialogs(app), 2, what="no print dialog after the last attempt")

    def test_a_print_taken_from_another_document_and_the_print_command_open_nothing(self):
        self.no_dialog_from_the_taker("command")

    def test_a_print_taken_from_another_document_and_a_scripts_off_childs_print_open_nothing(self):
        self.no_dialog_from_the_taker("scripts-off")

    def test_a_print_asked_by_a_page_that_left_before_it_loaded_prints_nothing_later(self):
        app = self.start_connected(STARTUP_SECONDS)
        app.eval("workspace", "location.href = '/early-print?leave=1'; return true;")
        wait_until(lambda: self.service.requests(SERVICE_HOST, "/early-printed"), 20, what="the page's print()")
        wait_until(lambda: self.service.reports("stale-next"), 20, what="the next page")
        wait_until(lambda: self.service.requests(OTHER_HOST, "/late-printed"), 30, what="the frame's print command")
        holds_for(lambda: not self.print_dialogs(app), QUIET_SECONDS, what="no print dialog")


if __name__ == "__main__":
    main()
