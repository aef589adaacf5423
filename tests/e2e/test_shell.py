"""The program starts for real: the connection window, its page, its menu, its
security policy, closing, the second start and remembered window state."""
import json
import os
import subprocess
import time
import unittest

import kelo_e2e as k

SCREEN_W, SCREEN_H = 1600, 1000  # run-e2e.sh's Xvfb screen


def xdotool(*args, check=True):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, check=check).stdout.strip()


def expected_policy(script_hash):
    return ("default-src 'self'; script-src 'self' " + script_hash + "; style-src 'self'; "
            "img-src 'self' asset:; font-src 'self'; connect-src ipc: http://ipc.localhost; "
            "object-src 'none'; base-uri 'none'; frame-src 'none'")


class ConnectionWindowTest(k.AppTestCase):
    def test_window_opens_centred_with_its_size_title_and_menu(self):
        app = self.start()
        w = app.wait_window("connection", visible=True)
        self.assertEqual(w["title"], "Kelo")
        self.assertEqual((w["width"], w["height"]), (960, 700))
        self.assertEqual(w["url"], "kelo://localhost/index.html")
        # Centred on the screen (no window manager: no decorations to allow for).
        self.assertAlmostEqual(w["x"], (SCREEN_W - 960) // 2, delta=2)
        self.assertAlmostEqual(w["y"], (SCREEN_H - 700) // 2, delta=2)

        menu = app.request("menu", label="connection")
        self.assertEqual(menu, [
            {"label": "Kelo", "mnemonic": False, "items": [
                {"label": "Open Kelo in browser", "mnemonic": False},
                {"separator": True},
                {"label": "_Exit", "mnemonic": True},
            ]},
            {"label": "View", "mnemonic": False, "items": [
                {"label": "Refresh Kelo", "mnemonic": False},
            ]},
            {"label": "Help", "mnemonic": False, "items": [
                {"label": "Check for desktop updates\u2026", "mnemonic": False},
                {"label": "Windows notification settings", "mnemonic": False},
                {"label": "About Kelo", "mnemonic": False},
            ]},
        ])

    def test_window_refuses_to_shrink_below_its_minimum(self):
        app = self.start()
        app.wait_window("connection", visible=True)
        app.request("window", label="connection", action="resize", width=300, height=200)
        k.holds_for(lambda: (lambda w: w["width"] >= 720 and w["height"] >= 560)(app.window("connection")), 1.0,
                    "the window at its minimum size or more")

    def test_page_opens_then_shows_the_unavailable_state(self):
        # The service host does not resolve here, so the first attempt fails.
        app = self.start()
        app.wait_window("connection", visible=True)
        app.wait_loaded("connection")
        k.wait_until(lambda: app.eval("connection", "return document.querySelector('img.keeper').naturalWidth"),
                     what="the keeper image")
        texts = app.eval("connection", """
            return {
              title: document.getElementById('title').textContent,
              keeper: document.querySelector('img.keeper').naturalWidth,
              footer: document.querySelector('footer').textContent.replace(/\\s+/g, ' ').trim(),
              font: getComputedStyle(document.getElementById('title')).fontFamily,
            };""")
        self.assertEqual(texts["title"], "A little room for everything.")
        self.assertEqual(texts["keeper"], 512)
        self.assertEqual(texts["footer"], "Kelo \u00b7 your little keeper of everything")
        self.assertIn("Newsreader", texts["font"])

        def unavailable():
            state = app.eval("connection", """
                return {
                  message: document.getElementById('message').textContent,
                  actions: !document.getElementById('actions').hidden,
                  retry: document.getElementById('retry').textContent,
                  browser: document.getElementById('browser').textContent,
                };""")
            return state if state["actions"] else None
        state = k.wait_until(unavailable, timeout=40, what="the unavailable state")
        self.assertEqual(state["message"],
                         "Kelo couldn\u2019t connect. Check your internet connection and try again.")
        self.assertEqual((state["retry"], state["browser"]), ("Try again", "Open in browser"))
        self.assertEqual(app.invoke("connection", "connection_status"), ["ok", "unavailable"])

    def test_screenshot_shows_the_page_in_its_palette(self):
        app = self.start()
        w = app.wait_window("connection", visible=True)
        shot = os.path.join(self.home.root, "shot.png")

        def pixel(x, y):
            subprocess.run(["import", "-window", "root", shot], check=True)
            return subprocess.run(["convert", shot, "-format", f"%[pixel:p{{{x},{y}}}]", "info:"],
                                  capture_output=True, text=True, check=True).stdout.strip()

        def normal(value):
            return value.replace("srgb", "rgb")
        # Well inside the page, left of the centred column: the light background #faf8fd.
        spot = (w["x"] + 40, w["y"] + 300)
        k.wait_until(lambda: normal(pixel(*spot)) == "rgb(250,248,253)", timeout=20,
                     what="the page background on screen")
        # The primary button, once the unavailable state shows it: the accent #7552a3.
        k.wait_until(lambda: app.eval("connection", "return !document.getElementById('actions').hidden"),
                     timeout=40, what="the buttons")
        box = app.eval("connection", """
            const r = document.getElementById('retry').getBoundingClientRect();
            return {x: r.left + 6, y: r.top + 6};""")
        menubar = w["height"] - w["view_height"]
        button = (w["x"] + int(box["x"]), w["y"] + menubar + int(box["y"]))
        k.wait_until(lambda: normal(pixel(*button)) == "rgb(117,82,163)", timeout=10,
                     what="the accent colour of the retry button")

    def test_page_carries_the_policy_and_inline_script_is_refused(self):
        app = self.start()
        app.wait_window("connection", visible=True)
        app.wait_loaded("connection")
        result = app.eval("connection", """
            return await new Promise((resolve) => {
              document.addEventListener('securitypolicyviolation', (e) =>
                resolve({policy: e.originalPolicy, directive: e.effectiveDirective,
                         ran: window.__inlineRan === true}), {once: true});
              const s = document.createElement('script');
              s.textContent = 'window.__inlineRan = true;';
              document.body.appendChild(s);
              setTimeout(() => resolve({timeout: true, ran: window.__inlineRan === true}), 30000);
            });""")
        self.assertFalse(result["ran"])
        self.assertEqual(result.get("directive"), "script-src-elem")
        script_hash = result["policy"].split("script-src 'self' ")[1].split(";")[0]
        self.assertEqual(len(script_hash), 53)
        self.assertEqual(result["policy"], expected_policy(script_hash))


class LifecycleTest(k.AppTestCase):
    def test_closing_the_window_ends_the_program_with_0(self):
        app = self.start()
        app.wait_window("connection", visible=True)
        app.request("window", label="connection", action="close")
        self.assertEqual(app.wait_exit(), 0)

    def test_quit_item_ends_the_program_with_0(self):
        app = self.start()
        app.wait_window("connection", visible=True)
        # F10 opens the menu bar; the first submenu's last entry is Exit.
        app.wait_loaded("connection")
        k.open_menu_bar(app, "connection")
        xdotool("key", "Up")
        k.wait_until(lambda: k.menu_path(app, "connection")[1:] == ["_Exit"], 30, what="Exit selected")
        xdotool("key", "Return")
        self.assertEqual(app.wait_exit(timeout=10), 0)

    def test_second_start_exits_0_and_opens_no_window(self):
        app = self.start()
        app.wait_window("connection", visible=True)
        second = subprocess.run([k.BINARY], env=self.home.env(), capture_output=True, timeout=30 * k.PATIENCE)
        self.assertEqual(second.returncode, 0, second.stderr.decode(errors="replace"))
        self.assertEqual(list(app.windows()), ["connection", "workspace"][:len(app.windows())])
        k.the_window()  # the one window stays the only one shown


class WindowStateTest(k.AppTestCase):
    STATE = "state-test"

    def state_file(self):
        return os.path.join(self.home.config, "com.ostrevandelmor.kelo", ".window-state.json")

    def test_state_of_other_windows_is_kept_and_connection_never(self):
        env = {"KELO_HARNESS_TEST_WINDOW": self.STATE}
        app = self.start(extra_env=env)
        app.wait_window(self.STATE, visible=True)
        app.wait_window("connection", visible=True)
        app.request("window", label=self.STATE, action="move", x=100, y=120)
        app.request("window", label=self.STATE, action="resize", width=800, height=600)
        app.request("window", label="connection", action="move", x=10, y=10)
        k.wait_until(lambda: (lambda w: w["width"] == 800 and w["x"] == 100 and w)(app.window(self.STATE)))
        app.request("window", label="connection", action="close")
        self.assertEqual(app.wait_exit(), 0)

        with open(self.state_file()) as f:
            saved = json.load(f)
        self.assertNotIn("connection", saved)
        self.assertEqual({k_: saved[self.STATE][k_] for k_ in ("x", "y", "width", "height", "maximized")},
                         {"x": 100, "y": 120, "width": 800, "height": 600, "maximized": False})

        again = self.start(extra_env=env)
        w = again.wait_window(self.STATE, visible=True)
        self.assertEqual((w["x"], w["y"], w["width"], w["height"]), (100, 120, 800, 600))
        c = again.wait_window("connection", visible=True)
        self.assertEqual((c["width"], c["height"]), (960, 700))
        self.assertAlmostEqual(c["x"], (SCREEN_W - 960) // 2, delta=2)

    def test_maximized_state_is_kept(self):
        k.start_window_manager(self)  # only a window manager maximizes windows
        env = {"KELO_HARNESS_TEST_WINDOW": self.STATE}
        app = self.start(extra_env=env)
        app.wait_window(self.STATE, visible=True)

        def maximized():
            if app.window(self.STATE)["maximized"]:
                return True
            app.request("window", label=self.STATE, action="maximize")
            return False
        k.wait_until(maximized, 30, interval=0.5, what="the window to maximize")
        app.request("window", label="connection", action="close")
        self.assertEqual(app.wait_exit(), 0)
        with open(self.state_file()) as f:
            saved = json.load(f)
        self.assertTrue(saved[self.STATE]["maximized"])
        self.assertLess(saved[self.STATE]["width"], 1000)  # the size it returns to

        again = self.start(extra_env=env)
        w = k.wait_until(lambda: (lambda w: w and w["width"] > 1000 and w)(again.window(self.STATE)),
                         what="the window to open maximized")
        self.assertGreater(w["height"], 800)


if __name__ == "__main__":
    unittest.main()
