"""The remembered geometry of the workspace window against whatever is found
where its state file should be: each hostile case still opens the workspace
on the screen, at no more than the screen's size, within the normal start-up
time, and leaves a readable state file (or none) with no link followed. A
window that ends maximized comes back maximized and un-maximizes to the
place and size it had before."""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "service"))
from workspace_case import *  # noqa: E402,F403
import kelo_e2e as k  # noqa: E402

SCREEN_W, SCREEN_H = 1600, 1000  # run-e2e.sh's Xvfb screen
LABEL = "workspace"
VICTIM_TEXT = '{"workspace": {"x": 7, "y": 8, "width": 333, "height": 222, "maximized": false}}\n'


def entry(**fields):
    return json.dumps({LABEL: fields})


class WindowStateFileTest(WorkspaceTestCase):
    def state_dir(self):
        return os.path.join(self.home.config, "com.ostrevandelmor.kelo")

    def state_file(self):
        return os.path.join(self.state_dir(), ".window-state.json")

    def victim(self):
        return os.path.join(self.home.root, "victim.json")

    def write(self, path, data):
        with open(path, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode())

    def arrange(self, case):
        """Puts the hostile thing in place of the state file."""
        os.makedirs(self.state_dir(), exist_ok=True)
        state = self.state_file()
        if case == "folder":
            os.makedirs(os.path.join(state, "inside"))
        elif case == "garbage":
            self.write(state, b"\x00\xff{{{ not json \x80" * 100)
        elif case == "60 MB":
            self.write(state, '{"workspace": {"x": 10, "y": 10, "width": 500, "height": 400}, "pad": "'
                       + "x" * (60 << 20) + '"}')
        elif case == "negative size":
            self.write(state, entry(x=10, y=10, width=-500, height=-400, maximized=False))
        elif case == "huge size":
            self.write(state, entry(x=0, y=0, width=100000, height=100000, maximized=False))
        elif case == "far right and down":
            self.write(state, entry(x=100000, y=100000, width=800, height=600, maximized=False))
        elif case == "far left and up":
            self.write(state, entry(x=-100000, y=-100000, width=800, height=600, maximized=False))
        elif case == "wrong types":
            self.write(state, json.dumps({LABEL: {"x": "10", "y": None, "width": [800], "height": {"h": 1}}}))
        elif case == "symlinked state file":
            self.write(self.victim(), VICTIM_TEXT)
            os.symlink(self.victim(), state)
        elif case == "symlink at the temporary name":
            self.write(self.victim(), VICTIM_TEXT)
            os.symlink(self.victim(), state + ".tmp")
        else:
            raise AssertionError(f"unknown case {case}")

    def assert_on_screen(self, w):
        self.assertLessEqual(w["width"], SCREEN_W, w)
        self.assertLessEqual(w["height"], SCREEN_H, w)
        self.assertGreater(w["width"], 0, w)
        # Its top edge and a good part of its width are on the screen.
        self.assertGreaterEqual(w["y"], 0, w)
        self.assertLess(w["y"], SCREEN_H - 24, w)
        self.assertGreaterEqual(min(w["x"] + w["width"], SCREEN_W) - max(w["x"], 0), min(100, w["width"]), w)

    def assert_state_left(self, case):
        state = self.state_file()
        if case == "folder":
            self.assertTrue(os.path.isdir(os.path.join(state, "inside")), "the folder is kept as it was")
        else:
            self.assertFalse(os.path.islink(state), "the state file is no link now")
            with open(state, encoding="utf-8") as f:
                saved = json.load(f)
            geometry = saved[LABEL]
            self.assertLessEqual(geometry["width"], SCREEN_W)
            self.assertLessEqual(geometry["height"], SCREEN_H)
        if os.path.lexists(self.victim()):
            with open(self.victim(), encoding="utf-8") as f:
                self.assertEqual(f.read(), VICTIM_TEXT, "no link was followed")
        left = sorted(n for n in os.listdir(self.state_dir()) if n != ".window-state.json")
        expected = [".window-state.json.tmp"] if case == "symlink at the temporary name" else []
        self.assertEqual(left, expected, "no temporary file is left behind")

    def test_hostile_state_files(self):
        cases = ("folder", "garbage", "60 MB", "negative size", "huge size", "far right and down",
                 "far left and up", "wrong types", "symlinked state file", "symlink at the temporary name")
        for case in cases:
            with self.subTest(case):
                self.home.remove()
                self.home = k.Home()
                self.arrange(case)
                app = self.start()
                self.wait_connected(app, timeout=30)
                w = app.wait_window(LABEL, visible=True)
                self.assert_on_screen(w)
                if case == "symlinked state file":
                    # The linked file's geometry is not read either.
                    self.assertNotEqual((w["width"], w["height"]), (333, 222))
                self.assertIsNone(app.proc.poll(), "the program runs")
                app.request("window", label=LABEL, action="close")
                self.assertEqual(app.wait_exit(30), 0)
                self.assert_state_left(case)
                app.close()


class MaximizedWindowTest(WorkspaceTestCase):
    def test_a_maximized_window_un_maximizes_to_its_earlier_place_and_size(self):
        k.start_window_manager(self)  # only a window manager maximizes windows
        app = self.start_connected()
        app.request("window", label=LABEL, action="move", x=120, y=90)
        app.request("window", label=LABEL, action="resize", width=900, height=640)
        normal = k.wait_until(lambda: (lambda w: w["width"] == 900 and w["height"] == 640 and w)(app.window(LABEL)),
                              30, what="the workspace window at 900 by 640")
        normal_place = (normal["x"], normal["y"])

        def maximized(a):
            w = a.window(LABEL)
            return w if w["maximized"] and w["width"] > 1200 and w["height"] > 850 else None
        app.request("window", label=LABEL, action="maximize")
        k.wait_until(lambda: maximized(app), 30, what="the workspace window maximized")
        app.request("window", label=LABEL, action="close")
        self.assertEqual(app.wait_exit(30), 0)
        with open(os.path.join(self.home.config, "com.ostrevandelmor.kelo", ".window-state.json")) as f:
            saved = json.load(f)[LABEL]
        self.assertEqual((saved["width"], saved["height"], saved["maximized"]), (900, 640, True), saved)
        self.assertEqual((saved["x"], saved["y"]), normal_place, saved)

        again = self.start()
        self.wait_connected(again, timeout=30)
        k.wait_until(lambda: maximized(again), 30, what="the workspace window to open maximized")
        again.request("window", label=LABEL, action="unmaximize")
        w = k.wait_until(lambda: (lambda w: not w["maximized"] and w["width"] < 1200 and w)(again.window(LABEL)), 30,
                         what="the workspace window un-maximized")
        self.assertEqual((w["width"], w["height"]), (900, 640), w)
        self.assertEqual((w["x"], w["y"]), normal_place, w)


class StateFileWithoutPositionTest(WorkspaceTestCase):
    def test_a_file_saved_under_wayland_opens_at_its_size_and_gets_a_position_again(self):
        state = os.path.join(self.home.config, "com.ostrevandelmor.kelo", ".window-state.json")
        os.makedirs(os.path.dirname(state))
        with open(state, "w", encoding="utf-8") as f:
            f.write(entry(width=1000, height=700, maximized=False))  # no place: Wayland saves none
        app = self.start_connected()
        k.wait_until(lambda: (lambda w: (w["width"], w["height"]) == (1000, 700))(app.window(LABEL)), 30,
                     what="the workspace window at its remembered size 1000 by 700")
        app.request("window", label=LABEL, action="move", x=150, y=80)
        k.wait_until(lambda: (lambda w: (w["x"], w["y"]) == (150, 80))(app.window(LABEL)), 30,
                     what="the workspace window moved to 150, 80")
        app.request("window", label=LABEL, action="close")
        self.assertEqual(app.wait_exit(30), 0)
        with open(state, encoding="utf-8") as f:
            saved = json.load(f)[LABEL]
        self.assertEqual(saved, {"x": 150, "y": 80, "width": 1000, "height": 700, "maximized": False})


if __name__ == "__main__":
    main()
