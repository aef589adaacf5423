"""Under a Wayland compositor (run-e2e.sh --wayland) a close request of the
workspace window, asked while the page's print dialog or an upload's file
chooser is open, closes the dialog and ends the program with status 0. The
request is the delete event the compositor's close gives, queued through the
automation channel (no tool here reaches the compositor's own close)."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "service"))
from workspace_case import *  # noqa: E402,F403
from kelo_service import page  # noqa: E402
import kelo_e2e as k  # noqa: E402

# Not scaled: a bound of the behaviour.
EXIT_SECONDS = 5.0


def dialogs_page(handler, query):
    handler.send(200, page("dialogs", "Dialogs", "<input id='file' type='file'"
                           " onchange=\"fetch('/given').catch(() => {})\">"
                           "<script>window.printLater = () => setTimeout(() => print(), 200);</script>"))


class WaylandPageDialogsTest(WorkspaceTestCase):
    def setUp(self):
        if not k.WAYLAND:
            self.skipTest("runs under run-e2e.sh --wayland")
        super().setUp()
        self.service.routes[(SERVICE_HOST, "/dialogs")] = dialogs_page
        self.service.routes[(SERVICE_HOST, "/given")] = lambda h, q: h.send(204)

    def close_with_open(self, kind, open_js):
        app = self.start_connected(timeout=30)
        app.eval("workspace", "location.href = '/dialogs'; return true;")
        k.wait_until(lambda: self.service.reports("dialogs"), 20, what="the dialogs page")
        app.wait_loaded("workspace")
        # Script the automation runs counts as the user's gesture, which an input's chooser needs.
        app.eval("workspace", open_js)
        k.wait_until(lambda: [d for d in app.request("dialogs") if d.get("kind") == kind], 30,
                     what=f"the {kind} dialog")
        app.request("window", label="workspace", action="close")
        try:
            status = app.proc.wait(EXIT_SECONDS)
        except subprocess.TimeoutExpired:
            self.fail(f"still running {EXIT_SECONDS} s after the close")
        self.assertEqual(status, 0)
        self.assertEqual(self.service.requests(SERVICE_HOST, "/given"), [], "the page was given nothing")

    def test_a_close_with_the_print_dialog_open(self):
        self.close_with_open("print", "printLater(); return true;")

    def test_a_close_with_an_uploads_file_chooser_open(self):
        self.close_with_open("open", "document.getElementById('file').click(); return true;")


if __name__ == "__main__":
    main()
