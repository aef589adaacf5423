"""Downloads ask first: a service link that answers with an attachment opens
the save dialog in the Downloads folder with the served name; Cancel writes
nothing, Save writes the served bytes, a broken transfer leaves no file and
is told in a box with its name, an existing file is replaced only after the
dialog's own question, and a frame of another origin cannot start a download
by itself. Needs root for the
stand-in service (skips otherwise)."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "service"))
from download_case import *  # noqa: E402,F403
from kelo_service import page  # noqa: E402
from kelo_e2e import focus  # noqa: E402

NAME = "q3 report.txt"
CONTENT = b"kelo-download-marker\n" + bytes(range(256)) * 64

# Start-up on a busy machine: the program, its web processes and the service.
STARTUP_SECONDS = 60.0


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True).stdout.strip()


def dialog_windows():
    """Visible dialog windows, by their window type."""
    ids = []
    for window_id in xdotool("search", "--onlyvisible", "--name", ".*").split():
        props = subprocess.run(["xprop", "-id", window_id, "_NET_WM_WINDOW_TYPE"], capture_output=True,
                               text=True).stdout
        if "_NET_WM_WINDOW_TYPE_DIALOG" in props:
            ids.append(window_id)
    return ids


def press_in(title, key, exclude=()):
    """Focuses the one visible window titled `title` (with None: the one dialog
    window not in `exclude`) and presses `key` there."""
    def find():
        if title is not None:
            ids = xdotool("search", "--onlyvisible", "--name", f"^{title}$").split()
        else:
            ids = [i for i in dialog_windows() if i not in exclude]
        return ids if len(ids) == 1 else None
    (window,) = wait_until(find, 10, what=f"the dialog {title!r}")
    press_in_window(window, key)
    return window


def press_in_window(window, key):
    focus(window, with_wm=True)
    xdotool("key", key)


def attachment(handler, query):
    handler.send(200, CONTENT, content_type="application/octet-stream",
                 headers=[("Content-Disposition", f'attachment; filename="{NAME}"')])


def broken(handler, query):
    # Promises more than it sends, then hangs up.
    handler.send_response(200)
    handler.send_header("Content-Type", "application/octet-stream")
    handler.send_header("Content-Disposition", 'attachment; filename="broken.bin"')
    handler.send_header("Content-Length", str(len(CONTENT) * 4))
    handler.end_headers()
    handler.wfile.write(CONTENT)
    handler.wfile.flush()
    handler.close_connection = True


def files_page(handler, query):
    handler.send(200, page("files", "Files", "<a id='get' href='/files/report'>report</a>"
                                             "<a id='broken' href='/files/broken'>broken</a>"))


def framed(origin):
    def answer(handler, query):
        handler.send(200, page(f"framed-{query.get('case', ['x'])[0]}", "Framed",
                               f"<iframe src='{origin}/files/report'></iframe>"))
    return answer


class DownloadTest(DownloadTestCase):
    def setUp(self):
        super().setUp()
        other = f"https://{OTHER_HOST}"
        for host in (SERVICE_HOST, OTHER_HOST):
            self.service.routes[(host, "/files/report")] = attachment
        self.service.routes[(SERVICE_HOST, "/files/broken")] = broken
        self.service.routes[(SERVICE_HOST, "/files")] = files_page
        self.service.routes[(SERVICE_HOST, "/framed-other")] = framed(other)
        self.service.routes[(SERVICE_HOST, "/framed-same")] = framed(f"https://{SERVICE_HOST}")

    # -- helpers -------------------------------------------------------------
    def wait_save_dialog(self, app):
        (dialog,) = wait_until(lambda: self.save_dialogs(app), 15, what="the save dialog")
        return dialog

    def open_files(self):
        app = self.start_connected(STARTUP_SECONDS)
        app.eval("workspace", "location.href = '/files'; return true;")
        wait_until(lambda: self.service.reports("files"), 20, what="the files page")
        app.wait_loaded("workspace")
        return app

    def click(self, app, link):
        app.eval("workspace", f"document.getElementById({json.dumps(link)}).click(); return true;")

    def settle(self, app):
        """Lets a refused or cancelled download finish what it does: the page answers
        again, and a moment passes for the network process."""
        app.eval("workspace", "await new Promise((r) => setTimeout(r, 1500)); return true;")

    # -- cases ---------------------------------------------------------------
    def test_cancel_writes_nothing(self):
        app = self.open_files()
        before = self.files()
        self.click(app, "get")
        dialog = self.wait_save_dialog(app)
        self.assertEqual(dialog["name"], NAME)
        # The dialog reads its folder in the background.
        wait_until(lambda: [d["folder"] for d in self.save_dialogs(app)] == [self.downloads], 10,
                   what="the dialog in the Downloads folder")
        press_in(dialog["title"], "Escape")
        wait_until(lambda: not self.save_dialogs(app), 10, what="the dialog to close")
        self.settle(app)
        self.assertEqual(self.files(), before)

    def test_save_writes_the_served_bytes(self):
        app = self.open_files()
        self.click(app, "get")
        dialog = self.wait_save_dialog(app)
        press_in(dialog["title"], "Return")
        target = os.path.join(self.downloads, NAME)

        def complete():
            try:
                with open(target, "rb") as f:
                    return f.read() == CONTENT
            except OSError:
                return False
        wait_until(complete, 20, what="the saved file with the served bytes")
        wait_until(lambda: os.listdir(self.downloads) == [NAME], 10, what="no other file in Downloads")

    def test_a_broken_transfer_leaves_no_file(self):
        app = self.open_files()
        before = self.files()
        self.click(app, "broken")
        dialog = self.wait_save_dialog(app)
        self.assertEqual(dialog["name"], "broken.bin")
        press_in(dialog["title"], "Return")
        wait_until(lambda: self.service.requests(SERVICE_HOST, "/files/broken"), 10, what="the transfer")
        # The user is told, with the file's name.
        (box,) = wait_until(lambda: [d for d in app.request("dialogs") if d.get("text") is not None], 20,
                            what="the box about the failed download")
        self.assertEqual(box["title"], "Download failed")
        self.assertIn("broken.bin", box["text"])
        self.settle(app)
        wait_until(lambda: self.files() == before, 20,
                   what=f"no partial file left: {sorted(set(self.files()) - set(before))}")

    def test_an_existing_file_is_replaced_only_when_the_dialog_asked(self):
        target = os.path.join(self.downloads, NAME)
        with open(target, "wb") as f:
            f.write(b"older work")
        app = self.open_files()
        self.click(app, "get")
        dialog = self.wait_save_dialog(app)
        chooser = press_in(dialog["title"], "Return")
        # The dialog asks before it replaces; declining goes back to it, then Cancel.
        question = wait_until(lambda: [d for d in app.request("dialogs") if d.get("text") is not None], 10,
                              what="the dialog's question about replacing")
        self.assertIn(NAME, question[0]["text"])
        press_in(None, "Escape", exclude=(chooser,))
        wait_until(lambda: not [d for d in app.request("dialogs") if d.get("text") is not None], 10,
                   what="the question to close")
        press_in(dialog["title"], "Escape")
        wait_until(lambda: not self.save_dialogs(app), 10, what="the dialog to close")
        self.settle(app)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"older work")

    def test_a_frame_of_another_origin_cannot_download_by_itself(self):
        app = self.start_connected(STARTUP_SECONDS)
        before = self.files()
        app.eval("workspace", "location.href = '/framed-other?case=other'; return true;")
        wait_until(lambda: self.service.requests(OTHER_HOST, "/files/report"), 20, what="the frame's request")
        app.wait_loaded("workspace")
        self.settle(app)
        self.assertEqual(self.save_dialogs(app), [], "no dialog opened")
        self.assertEqual(self.files(), before, "nothing written")
        # The same frame of the page's own origin may ask.
        app.eval("workspace", "location.href = '/framed-same?case=same'; return true;")
        dialog = self.wait_save_dialog(app)
        press_in(dialog["title"], "Escape")
        wait_until(lambda: not self.save_dialogs(app), 10, what="the dialog to close")


if __name__ == "__main__":
    main()
