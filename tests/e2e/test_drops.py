"""Drops: a file dragged from another window onto the connection window never
takes it off the connection screen (the window's own drop handling takes
drops there); on the workspace window the page gets the drop as its own
events. The drag is a real one between two X clients, driven by xdotool.
The workspace case needs root for the stand-in service (it skips otherwise)."""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "service"))
from workspace_case import *  # noqa: E402,F403
import kelo_e2e  # noqa: E402

DRAG_SOURCE = os.environ.get("KELO_DRAG_SOURCE", "")
SOURCE_X, SOURCE_Y = 10, 10  # top left of the screen, away from the program's windows

# Start-up on a busy machine: the program, its web processes and the service.
STARTUP_SECONDS = 60.0


class Dragger:
    def __init__(self, testcase, uri):
        self.proc = subprocess.Popen([DRAG_SOURCE, str(SOURCE_X), str(SOURCE_Y), uri], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        testcase.addCleanup(self.close)
        line = self.proc.stdout.readline().strip()
        if line != "READY":
            raise AssertionError(f"the drag source did not start: {line!r}")

    def drag_to(self, x, y):
        """Presses on the source, moves in steps to x, y and lets go; returns
        whether a target took the drop."""
        start_x, start_y = SOURCE_X + 60, SOURCE_Y + 40
        subprocess.run(["xdotool", "mousemove", "--sync", str(start_x), str(start_y), "mousedown", "1"], check=True)
        steps = 12
        for i in range(1, steps + 1):
            px = start_x + (x - start_x) * i // steps
            py = start_y + (y - start_y) * i // steps
            subprocess.run(["xdotool", "mousemove", "--sync", str(px), str(py)], check=True)
            time.sleep(0.05)  # X delivers each motion as a drag step
        time.sleep(0.3)  # the target answers the last position
        subprocess.run(["xdotool", "mouseup", "1"], check=True)
        line = self.proc.stdout.readline().strip()
        if not line.startswith("END"):
            raise AssertionError(f"the drag did not end: {line!r}")
        return line == "END 1"

    def close(self):
        self.proc.kill()
        self.proc.wait(10)
        self.proc.stdout.close()


def centre(window):
    return window["x"] + window["width"] // 2, window["y"] + window["height"] // 2


def dropped_file(testcase):
    path = tempfile.NamedTemporaryFile(prefix="kelo-drop-", suffix=".txt", delete=False)
    path.write(b"dropped\n")
    path.close()
    testcase.addCleanup(os.unlink, path.name)
    return "file://" + path.name


class ConnectionWindowDropTest(kelo_e2e.AppTestCase):
    def test_a_dropped_file_leaves_the_connection_screen_in_place(self):
        app = self.start()
        window = app.wait_window("connection", STARTUP_SECONDS, visible=True)
        app.wait_loaded("connection", STARTUP_SECONDS)
        app.eval("connection", "window.__kelo_test_mark = 'still here';"
                               "document.addEventListener('drop', () => { window.__dropped = true; }, true);"
                               "return true;")
        dragger = Dragger(self, dropped_file(self))
        self.assertFalse(dragger.drag_to(*centre(window)), "the window took no drop and asked for no data")
        # Any navigation would have begun by now; give it a moment to show.
        app.eval("connection", "await new Promise((r) => setTimeout(r, 1500)); return true;")
        self.assertEqual(app.window("connection")["url"], "kelo://localhost/index.html")
        self.assertEqual(app.eval("connection", "return [window.__kelo_test_mark, window.__dropped || false];"),
                         ["still here", False])


class WorkspaceDropTest(WorkspaceTestCase):
    def test_the_page_gets_the_drop_as_its_own_event(self):
        app = self.start_connected(STARTUP_SECONDS)
        app.wait_loaded("workspace")
        app.eval("workspace", """
            document.addEventListener('dragover', (e) => e.preventDefault());
            document.addEventListener('drop', (e) => {
              e.preventDefault();
              const files = [...e.dataTransfer.files].map((f) => f.name);
              window.__dropped = { files, uris: e.dataTransfer.getData('text/uri-list'),
                                   text: e.dataTransfer.getData('text/plain') };
            });
            return true;""")
        uri = dropped_file(self)
        dragger = Dragger(self, uri)
        # On the dashboard's heading, away from its frames (a frame's drops are its own).
        window = app.window("workspace")
        self.assertTrue(dragger.drag_to(window["x"] + 600, window["y"] + 70), "the page took the drop")
        dropped = wait_until(lambda: app.try_eval("workspace", "return window.__dropped || null;"), 10,
                             what="the page's drop event")
        self.assertIsInstance(dropped["files"], list)
        self.assertEqual(app.window("workspace")["url"], DASHBOARD)


if __name__ == "__main__":
    main()
