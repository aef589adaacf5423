"""Starting with the service up: the workspace opens on the dashboard, the page
sees the desktop properties, and the workspace page cannot call the
connection screen's commands."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "service"))
from workspace_case import *  # noqa: E402,F403


class StartTest(WorkspaceTestCase):
    def test_workspace_opens_on_the_dashboard(self):
        app = self.start_connected()
        workspace = app.window("workspace")
        self.assertEqual(workspace["url"], DASHBOARD)
        self.assertEqual(workspace["title"], "Kelo")
        wait_until(lambda: self.service.reports("dashboard"), 10, what="the dashboard's report")
        self.assertEqual(len(self.service.requests(SERVICE_HOST, "/dashboard")), 1,
                         "the dashboard is requested exactly once")
        report = self.service.reports("dashboard")[0]
        self.assertEqual(report["url"], DASHBOARD)
        self.assertEqual(report["referrer"], "")
        self.assertFalse(report["frame"])

    def test_page_properties_before_the_pages_scripts_and_not_in_frames(self):
        app = self.start_connected()
        wait_until(lambda: len(self.service.reports()) >= 3, 10, what="reports of the page and its two frames")
        by_page = {r["page"]: r for r in self.service.reports()}
        main_frame = by_page["dashboard"]
        for name, expected in (("desktop", True), ("notifications", 1)):
            with self.subTest(property=name):
                seen = main_frame[name]
                self.assertTrue(seen["present"])
                self.assertEqual(seen["value"], expected)
                self.assertIs(type(seen["value"]), type(expected))
                self.assertEqual((seen["writable"], seen["enumerable"], seen["configurable"]),
                                 (False, False, False), "read-only, hidden, fixed")
        for frame, host in (("frame", SERVICE_HOST), ("other-frame", OTHER_HOST)):
            with self.subTest(frame=frame):
                seen = by_page[frame]
                self.assertTrue(seen["frame"])
                self.assertEqual(seen["origin_host"], host)
                self.assertFalse(seen["desktop"]["present"])
                self.assertFalse(seen["notifications"]["present"])
                self.assertFalse(seen["shell_api"])
        # The page cannot replace them either.
        self.assertEqual(app.eval("workspace", "try { window.__KELO_DESKTOP__ = false; delete window.__KELO_DESKTOP__; }"
                                               " catch (e) {} return [window.__KELO_DESKTOP__,"
                                               " window.__KELO_DESKTOP_NOTIFICATIONS__];"), [True, 1])

    def test_every_main_frame_document_sees_the_properties(self):
        app = self.start_connected()
        app.eval("workspace", "location.href = '/projects/42'; return true;")
        wait_until(lambda: self.service.reports("project-42"), 10, what="the project page's report")
        report = self.service.reports("project-42")[0]
        self.assertEqual((report["desktop"]["value"], report["notifications"]["value"]), (True, 1))
        self.assertEqual(report["referrer"], DASHBOARD)

    def test_update_feed_is_asked_once_after_the_first_load(self):
        app = self.start_connected()
        wait_until(lambda: self.service.requests(SERVICE_HOST, "/desktop/latest.json"), 20,
                   what="the silent update check")
        for js in ("location.href = '/projects/42'; return true;", "location.reload(); return true;"):
            count = len(self.service.reports())
            app.eval("workspace", js)
            wait_until(lambda: len(self.service.reports()) > count, 10, what="the next page loaded")
        self.wait_connected(app)
        self.assertEqual(len(self.service.requests(SERVICE_HOST, "/desktop/latest.json")), 1)

    def test_workspace_page_cannot_call_the_connection_commands(self):
        app = self.start_connected()
        for command in ("connection_status", "retry_connection", "open_in_browser"):
            with self.subTest(command=command, through="page API"):
                self.assertEqual(app.invoke("workspace", command), ["err", REFUSED_TEXT])
            with self.subTest(command=command, through="channel without the key"):
                kind, text = app.eval("workspace", f"""
                    try {{
                      return ['ok', await window.webkit.messageHandlers.kelo.postMessage(
                          JSON.stringify({{ cmd: '{command}', args: null }}))];
                    }} catch (e) {{ return ['err', String(e && e.message || e)]; }}""")
                self.assertEqual(kind, "err")
                self.assertIn("refused", text)
        self.assertEqual(self.status(app), "connected")
        self.assertTrue(self.visible(app, "workspace"))
        self.assertFalse(self.visible(app, "connection"))
        self.assertEqual(self.opened(), [], "nothing was opened")
        self.assertEqual(len(self.service.requests(SERVICE_HOST, "/dashboard")), 1, "nothing was reloaded")

    def test_frame_in_the_connection_screen_cannot_call_the_commands(self):
        app = self.start_connected()
        result = app.eval("connection", """
            const frame = document.createElement('iframe');
            document.body.appendChild(frame);
            const w = frame.contentWindow;
            const out = { api: '__KELO_SHELL__' in w, channel: !!(w.webkit && w.webkit.messageHandlers.kelo) };
            try {
              out.reply = await w.webkit.messageHandlers.kelo.postMessage(
                  JSON.stringify({ cmd: 'connection_status', args: null }));
            } catch (e) { out.error = String(e && e.message || e); }
            frame.remove();
            return out;""")
        self.assertFalse(result["api"], "a frame gets no page API")
        self.assertNotIn("reply", result)
        self.assertIn("refused", result["error"])
        # The connection screen's own calls still work.
        self.assertEqual(self.status(app), "connected")


if __name__ == "__main__":
    main()
