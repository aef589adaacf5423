"""Base of the end-to-end tests of the workspace connection: the program
(tests/e2e/kelo_e2e.py) against the stand-in service (kelo_service.py).

A test file ends with `workspace_case.main()`: as root it runs itself again
inside the private mount namespace where the service host resolves to the
stand-in and its test CA is trusted; otherwise every test skips.
"""
import json
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

import kelo_e2e  # noqa: E402
import kelo_service  # noqa: E402
from kelo_e2e import wait_until  # noqa: E402,F401
from kelo_service import OTHER_HOST, SERVICE_HOST, Service, service_url  # noqa: E402,F401

DASHBOARD = service_url("/dashboard")
UNAVAILABLE_TEXT = "Kelo couldn\u2019t connect. Check your internet connection and try again."
OPENING_TEXT = "Opening Kelo\u2026"
REFUSED_TEXT = "Unavailable in this window"


class WorkspaceTestCase(kelo_e2e.AppTestCase):
    """Each test gets a fresh home, a fresh stand-in service (started unless
    `service_up` is false) and starts the program itself."""

    service_up = True

    def setUp(self):
        if not kelo_service.in_namespace():
            self.skipTest("needs root: the stand-in service binds port 443 in a private mount namespace")
        super().setUp()
        self.service = Service()
        if self.service_up:
            self.service.start()
        self.addCleanup(self.service.stop)

    # -- what the user sees ------------------------------------------------
    def status(self, app):
        kind, value = app.invoke("connection", "connection_status")
        self.assertEqual(kind, "ok", f"connection_status failed: {value}")
        return value

    def current_status(self, app):
        """The status, or None while the connection screen is not yet loaded."""
        try:
            kind, value = app.invoke("connection", "connection_status")
        except (RuntimeError, AssertionError):
            return None
        return value if kind == "ok" else None

    def wait_status(self, app, status, timeout=20.0):
        return wait_until(lambda: self.current_status(app) == status, timeout, what=f"status {status!r}")

    def visible(self, app, label):
        w = app.window(label)
        return bool(w and w["visible"])

    def wait_connected(self, app, timeout=20.0):
        """The workspace shown, the connection screen hidden, status connected."""
        app.wait_loaded("connection", timeout)
        wait_until(lambda: self.visible(app, "workspace") and not self.visible(app, "connection"),
                   timeout, what="workspace window shown and connection window hidden")
        self.assertEqual(self.status(app), "connected")

    def wait_connection_screen(self, app, timeout=20.0):
        """The connection screen shown in its unavailable state, the workspace hidden."""
        app.wait_loaded("connection", timeout)
        wait_until(lambda: self.visible(app, "connection") and not self.visible(app, "workspace"),
                   timeout, what="connection window shown and workspace hidden")
        self.wait_status(app, "unavailable", timeout)
        wait_until(lambda: app.text("connection", "message") == UNAVAILABLE_TEXT, 5,
                   what="the unavailable text on the connection screen")

    def start_connected(self, timeout=20.0):
        app = self.start()
        self.wait_connected(app, timeout)
        return app

    def workspace_eval(self, app, js):
        return app.eval("workspace", js)

    def go(self, app, path):
        """Sends the workspace to the service's `path` by script and waits
        until that page has loaded; its address."""
        url = service_url(path)
        app.eval("workspace", f"location.href = {json.dumps(url)}; return true;")
        wait_until(lambda: app.window("workspace")["url"] == url and
                   app.try_eval("workspace", "return document.readyState;") == "complete", 15,
                   what=f"the workspace on {path}")
        return url

    def mark_workspace_page(self, app):
        """Tags the current workspace document; the tag is gone after any navigation."""
        self.workspace_eval(app, "window.__kelo_test_mark = 'still here'; return true;")

    def workspace_page_kept(self, app):
        return app.try_eval("workspace", "return window.__kelo_test_mark || null;") == "still here"

    def opened(self):
        return self.home.opened()

    def click_as_user(self, app, element_id):
        """A real mouse click (xdotool) on the middle of an element of the
        workspace page, as the user makes one: the page sees a trusted click."""
        x, y = app.eval("workspace", f"""const e = document.getElementById({json.dumps(element_id)});
            e.scrollIntoView({{ block: 'center', inline: 'center' }});
            const r = e.getBoundingClientRect();
            return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];""")
        w = app.window("workspace")
        # The page's view sits below the menu bar, at the bottom of the window.
        x += w["x"]
        y += w["y"] + w["height"] - w["view_height"]
        subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"], check=True, timeout=60)

    def click_until(self, app, element_id, found, what, timeout=30.0):
        """Clicks the element as the user does until `found()` gives something
        within 3 s of a click: a click made while a frame still lays out can
        miss what it is aimed at. Returns what `found()` gave."""
        def after_click():
            self.click_as_user(app, element_id)
            deadline = time.monotonic() + 3
            while time.monotonic() < deadline:
                if result := found():
                    return result
                time.sleep(0.1)
            return None
        return wait_until(after_click, timeout, interval=0.5, what=what)

    def settle_with_sentinel(self, app, n):
        """Opens a known address after a case; once it is recorded, anything
        the case handed out would have been recorded before it. A click made
        while the case's own navigation is still being stopped can be lost
        with it, and one within a second of the case's own address is held
        back by the limit on hand-outs, so the sentinel is clicked again until
        it arrives."""
        before = len(self.opened())
        sentinel = f"mailto:sentinel-{n}@example.com"

        def arrived():
            if sentinel in self.opened()[before:]:
                return True
            app.eval("workspace", f"""const a = document.createElement('a');
                a.href = {json.dumps(sentinel)}; document.body.appendChild(a); a.click(); a.remove(); return true;""")
            return sentinel in self.opened()[before:]
        wait_until(arrived, 15, interval=1.5, what=f"the sentinel address {sentinel}")
        # Without the user's input the program hands out one address a
        # second: the next case starts once the sentinel's second is over.
        time.sleep(1.2)
        return sentinel

    def new_entries(self, before, sentinel):
        """What was handed out since `before`, repeated sentinels folded."""
        entries = self.opened()[before:]
        while entries.count(sentinel) > 1:
            entries.remove(sentinel)
        return entries


def main():
    kelo_service.reexec_in_namespace()
    unittest.main()


__all__ = [
    "DASHBOARD", "OPENING_TEXT", "OTHER_HOST", "REFUSED_TEXT", "SERVICE_HOST", "UNAVAILABLE_TEXT",
    "Service", "WorkspaceTestCase", "json", "main", "service_url", "time", "unittest", "wait_until",
]
