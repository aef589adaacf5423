"""A download is judged by the document that asked for it, not by the address
it goes to: a frame of another site sending itself, a frame nested in it, a
refresh or a form to an attachment of the service's own host opens no save
dialog and writes nothing; the user's click on such a link or button in the
frame opens the dialog. Needs root for the stand-in service (skips
otherwise)."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "service"))
from download_case import *  # noqa: E402,F403
from kelo_service import page  # noqa: E402
from kelo_e2e import holds_for  # noqa: E402

STARTUP_SECONDS = 60.0
# How long no dialog may appear after the attachment was asked for.
QUIET_SECONDS = 8.0
ATTACHMENT = f"https://{SERVICE_HOST}/init-files/attachment"
STYLE = ("<style>html, body { margin: 0; height: 100%; } a, button { display: block; width: 100%; height: 100%;"
         " font-size: 40px; } form, iframe { width: 100%; height: 100%; border: 0; margin: 0; }</style>")
LATER = "<script>setTimeout(() => { %s }, 300);</script>"

# What each frame of the other site does, by itself or waiting for the user.
FRAMES = {
    "self": LATER % f"location.href = '{ATTACHMENT}?kind=self';",
    "nested": f"<iframe src='https://{OTHER_HOST}/init-frame?kind=self'></iframe>",
    "refresh": f"<meta http-equiv='refresh' content='0; url={ATTACHMENT}?kind=refresh'>",
    "form": (f"<form id='f' method='post' action='{ATTACHMENT}?kind=form'><input type='hidden' name='a' value='1'>"
             "</form>" + LATER % "document.getElementById('f').submit();"),
    "link": f"<a id='l' href='{ATTACHMENT}?kind=link'>download</a>",
    "button": (f"<form method='post' action='{ATTACHMENT}?kind=button'><input type='hidden' name='a' value='1'>"
               "<button>download</button></form>"),
}


def frame_page(handler, query):
    kind = query.get("kind", ["self"])[0]
    handler.send(200, page(f"init-frame-{kind}", "Frame", STYLE + FRAMES[kind]))


def attachment(handler, query):
    handler.send(200, b"service bytes\n", content_type="application/octet-stream",
                 headers=[("Content-Disposition", 'attachment; filename="service-file.bin"')])


def framing_page(handler, query):
    kind = query.get("kind", ["self"])[0]
    handler.send(200, page(f"init-framing-{kind}", "Framing",
                           f"<iframe id='f' src='https://{OTHER_HOST}/init-frame?kind={kind}'"
                           " style='position: absolute; left: 40px; top: 40px; width: 400px; height: 200px;"
                           " border: 0'></iframe>"))


class DownloadInitiatorsTest(DownloadTestCase):
    def setUp(self):
        super().setUp()
        self.service.routes[(OTHER_HOST, "/init-frame")] = frame_page
        self.service.routes[(SERVICE_HOST, "/init-framing")] = framing_page
        self.service.routes[(SERVICE_HOST, "/init-files/attachment")] = attachment

    def open_framing(self, app, kind):
        app.eval("workspace", f"location.href = '/init-framing?kind={kind}'; return true;")
        wait_until(lambda: self.service.reports(f"init-framing-{kind}"), 20, what="the framing page")

    def attachment_asked(self, kind, method):
        return [r for r in self.service.requests(SERVICE_HOST, "/init-files/attachment", method=method)
                if r["target"].endswith(f"kind={kind}")]

    def no_dialog_by_itself(self, kind, method="GET"):
        app = self.start_connected(STARTUP_SECONDS)
        before = self.files()
        self.open_framing(app, kind)
        shown = "self" if kind == "nested" else kind
        (asked,) = wait_until(lambda: self.attachment_asked(shown, method), 20, what="the attachment asked for")
        print(f"{kind}: Sec-Fetch-Site {asked['headers'].get('Sec-Fetch-Site')!r},"
              f" Referer {asked['headers'].get('Referer')!r}", file=sys.stderr)
        holds_for(lambda: not self.save_dialogs(app), QUIET_SECONDS, what=f"no save dialog ({kind})")
        self.assertEqual(self.files(), before, "nothing written")

    def test_a_frame_of_another_site_sending_itself(self):
        self.no_dialog_by_itself("self")

    def test_a_frame_nested_in_it(self):
        self.no_dialog_by_itself("nested")

    def test_a_refresh_in_the_frame(self):
        self.no_dialog_by_itself("refresh")

    def test_a_form_the_frame_sends(self):
        self.no_dialog_by_itself("form", method="POST")

    def dialog_from_the_users_click(self, kind):
        app = self.start_connected(STARTUP_SECONDS)
        self.open_framing(app, kind)
        wait_until(lambda: self.service.reports(f"init-frame-{kind}"), 20, what="the frame")
        app.wait_loaded("workspace")
        (dialog,) = self.click_until(app, "f", lambda: self.save_dialogs(app), f"the save dialog ({kind})")
        self.assertEqual(dialog["name"], "service-file.bin")

    def test_the_users_click_on_a_link_in_the_frame(self):
        self.dialog_from_the_users_click("link")

    def test_the_users_click_on_a_forms_button_in_the_frame(self):
        self.dialog_from_the_users_click("button")


if __name__ == "__main__":
    main()
