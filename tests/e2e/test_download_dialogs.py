"""Save dialogs a page cannot pile up, a window that always closes, and names
that fit: a service page downloading every second never has more than one
save dialog open, and closing the workspace window with Alt+F4 then ends the
program with status 0 and leaves no file; long suggested names are offered
shortened with their extension and saved; a typed name too long to save is
answered with a box and asked again. Needs root for the stand-in service
(skips otherwise)."""
import os
import subprocess
import sys
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "service"))
from download_case import *  # noqa: E402,F403
from kelo_service import page  # noqa: E402
from kelo_e2e import PATIENCE, focus, start_window_manager, the_window  # noqa: E402

STARTUP_SECONDS = 60.0
FLOOD_SECONDS = 20.0
CONTENT = b"kelo-long-name\n" * 100
# The longest name offered: 255 bytes less the hidden names' ".", ".XXXXXX.part" and ".wkdownload".
LONGEST_OFFERED = 231

E_ACUTE = "\u00e9"  # 2 bytes of UTF-8
EURO = "\u20ac"  # 3 bytes of UTF-8
NAMES = {
    "ascii-240": "a" * 236 + ".pdf",
    "ascii-255": "b" * 251 + ".csv",
    "two-byte-240": E_ACUTE * 118 + ".txt",
    "three-byte-255": EURO * 83 + E_ACUTE + ".txt",
}


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=60).stdout.strip()


def flood_page(handler, query):
    handler.send(200, page("flood", "Flood", """<p>Exports</p><script>
      let n = 0;
      setInterval(() => {
        n += 1;
        const a = document.createElement('a');
        a.href = URL.createObjectURL(new Blob(['export ' + n], { type: 'text/plain' }));
        a.download = 'export-' + n + '.txt';
        a.click();
      }, 1000);
    </script>"""))


def long_name_file(handler, query):
    name = NAMES[query["case"][0]]
    handler.send(200, CONTENT, content_type="application/octet-stream",
                 headers=[("Content-Disposition",
                           f"attachment; filename*=UTF-8''{urllib.parse.quote(name, safe='')}")])


def stalled_file(handler, query):
    """Half of a file, then nothing until the service stops."""
    handler.send_response(200)
    handler.send_header("Content-Type", "application/octet-stream")
    handler.send_header("Content-Disposition", 'attachment; filename="half.bin"')
    handler.send_header("Content-Length", str(len(CONTENT) * 2))
    handler.end_headers()
    handler.wfile.write(CONTENT)
    handler.wfile.flush()
    handler.service._stopped.wait(300)
    handler.close_connection = True


def files_page(handler, query):
    links = "".join(f"<a id='{case}' href='/long?case={case}'>{case}</a>" for case in NAMES)
    handler.send(200, page("long-files", "Files", links))


class DownloadDialogsTest(DownloadTestCase):
    def setUp(self):
        super().setUp()
        self.service.routes[(SERVICE_HOST, "/flood")] = flood_page
        self.service.routes[(SERVICE_HOST, "/long")] = long_name_file
        self.service.routes[(SERVICE_HOST, "/long-files")] = files_page
        self.service.routes[(SERVICE_HOST, "/stalled")] = stalled_file

    def boxes(self, app):
        return [d for d in app.request("dialogs") if d.get("text") is not None]

    def press_in(self, title, *keys):
        focus(the_window(title), with_wm=True)
        for key in keys:
            xdotool("key", key)

    def test_a_flood_of_downloads_has_one_dialog_and_the_window_still_closes(self):
        start_window_manager(self)
        app = self.start_connected(STARTUP_SECONDS)
        before = self.files()
        app.eval("workspace", "location.href = '/flood'; return true;")
        wait_until(lambda: self.service.reports("flood"), 20, what="the flood page")
        wait_until(lambda: self.save_dialogs(app), 20, what="the first save dialog")
        most = 0
        cancelled = False
        deadline = time.monotonic() + FLOOD_SECONDS
        while time.monotonic() < deadline:
            dialogs = self.save_dialogs(app)
            most = max(most, len(dialogs))
            self.assertLessEqual(len(dialogs), 1, f"more than one save dialog: {dialogs}")
            if not cancelled and time.monotonic() > deadline - FLOOD_SECONDS / 2 and dialogs:
                # The user answers one: the page's next download may ask again.
                self.press_in(dialogs[0]["title"], "Escape")
                cancelled = True
            time.sleep(0.2)
        self.assertEqual(most, 1)
        self.assertTrue(cancelled)
        wait_until(lambda: self.save_dialogs(app), 20, what="a save dialog after the cancelled one")
        # Alt+F4 on the workspace window, past the modal dialog.
        focus(the_window())
        closed_at = time.monotonic()
        xdotool("key", "alt+F4")
        status = app.wait_exit(5)
        self.assertEqual(status, 0)
        print(f"ended {time.monotonic() - closed_at:.2f} s after Alt+F4", file=sys.stderr)
        self.assertEqual(set(self.files()) - set(before), set(), "no file left")

    def test_closing_the_window_during_a_transfer_leaves_no_file(self):
        app = self.start_connected(STARTUP_SECONDS)
        before = self.files()
        app.eval("workspace", "location.href = '/stalled'; return true;")
        (dialog,) = wait_until(lambda: self.save_dialogs(app), 20, what="the save dialog")
        self.press_in(dialog["title"], "Return")
        wait_until(lambda: [n for n in os.listdir(self.downloads) if n.endswith(".wkdownload")], 20,
                   what="the transfer under way")
        app.request("window", label="workspace", action="close")
        self.assertEqual(app.wait_exit(10), 0)
        self.assertEqual(set(self.files()) - set(before), set(), "no partial file left")

    def test_long_suggested_names_are_shortened_with_their_extension(self):
        app = self.start_connected(STARTUP_SECONDS)
        app.eval("workspace", "location.href = '/long-files'; return true;")
        wait_until(lambda: self.service.reports("long-files"), 20, what="the files page")
        app.wait_loaded("workspace")
        for case, name in NAMES.items():
            with self.subTest(case=case):
                app.eval("workspace", f"document.getElementById({json.dumps(case)}).click(); return true;")
                (dialog,) = wait_until(lambda: self.save_dialogs(app), 15, what="the save dialog")
                offered = dialog["name"]
                stem, extension = os.path.splitext(name)
                self.assertLessEqual(len(offered.encode()), LONGEST_OFFERED)
                self.assertLess(len(offered), len(name), "shortened")
                self.assertTrue(offered.endswith(extension), offered)
                self.assertTrue(stem.startswith(offered[:-len(extension)]), "a whole-character prefix of the name")
                self.press_in(dialog["title"], "Return")
                target = os.path.join(self.downloads, offered)

                def saved():
                    try:
                        with open(target, "rb") as f:
                            return f.read() == CONTENT
                    except OSError:
                        return False
                wait_until(saved, 20, what=f"{case} saved")
                wait_until(lambda: not self.save_dialogs(app), 10, what="the dialog to close")
        wait_until(lambda: sorted(os.listdir(self.downloads)) == sorted(
            n for n in os.listdir(self.downloads) if not n.startswith(".")), 10, what="no hidden file left")
        self.assertEqual(len(os.listdir(self.downloads)), len(NAMES))

    def test_a_typed_name_too_long_is_answered_and_asked_again(self):
        app = self.start_connected(STARTUP_SECONDS)
        app.eval("workspace", "location.href = '/long-files'; return true;")
        wait_until(lambda: self.service.reports("long-files"), 20, what="the files page")
        app.wait_loaded("workspace")
        app.eval("workspace", "document.getElementById('ascii-240').click(); return true;")
        (dialog,) = wait_until(lambda: self.save_dialogs(app), 15, what="the save dialog")
        typed = "t" * 250 + ".dat"
        self.press_in(dialog["title"], "ctrl+a")
        xdotool("type", "--delay", "2", typed)
        wait_until(lambda: [d["name"] for d in self.save_dialogs(app)] == [typed], 20, what="the typed name")
        xdotool("key", "Return")
        (box,) = wait_until(lambda: self.boxes(app), 15, what="the box about the name")
        self.assertEqual(box["title"], "File name too long")
        self.assertIn(typed, box["text"])
        self.assertEqual(self.save_dialogs(app), [], "the dialog waits behind the box")
        self.press_in(box["title"], "Return")
        (again,) = wait_until(lambda: self.save_dialogs(app), 15, what="the save dialog again")
        self.assertEqual(again["name"], "t" * (LONGEST_OFFERED - 4) + ".dat")
        # The dialog reads its folder in the background.
        wait_until(lambda: [d["folder"] for d in self.save_dialogs(app)] == [self.downloads], 10,
                   what="the dialog again in the same folder")
        self.press_in(again["title"], "Return")
        target = os.path.join(self.downloads, again["name"])
        wait_until(lambda: os.path.exists(target) and os.path.getsize(target) == len(CONTENT), 20,
                   what="the file saved under the shorter name")


if __name__ == "__main__":
    main()
