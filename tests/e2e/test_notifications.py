"""Desktop notifications from pages, end to end: the program's WebKit page,
the page API, the access check and the real D-Bus call, against a recording
notification server that owns org.freedesktop.Notifications on the test's
private session bus.

The dashboard of the stand-in service may show notifications and call nothing
else; a frame of another origin in it, and the local connection screen, get
nothing to the desktop. The service tests need root (they skip otherwise);
the connection screen's test runs anywhere.
"""
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "service"))
from workspace_case import *  # noqa: E402,F403
import kelo_e2e  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
TEST_SERVER = os.path.join(HERE, "..", "support", "test_server.py")
REFUSED_KEYLESS = "page call refused: not made by the page API of this window"
TOO_LARGE = "page call refused: the message is too large"


def refusal(command):
    return f"Command {command} not allowed by ACL"


def recorder_binary():
    explicit = os.environ.get("KELO_NOTIFICATION_RECORDER")
    if explicit:
        return explicit
    # Built beside the harness: <build>/tests/e2e/harness -> <build>/tests/notifications/.
    build_tests = os.path.dirname(os.path.dirname(os.path.abspath(kelo_e2e.HARNESS)))
    return os.path.join(build_tests, "notifications", "kelo-notification-recorder")


class Recorder:
    """The recording notification server on the session bus of `home`; what
    it was asked to show."""

    def __init__(self, home):
        self.file = os.path.join(home.root, "notifications.jsonl")
        binary = recorder_binary()
        if not os.access(binary, os.X_OK):
            raise AssertionError(f"the recording notification server is not built: {binary}")
        self.proc = subprocess.Popen([binary, self.file], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     env=home.env())
        line = self.proc.stdout.readline().decode().strip()
        if line != "READY":
            self.proc.kill()
            raise AssertionError(f"the recording notification server did not start: "
                                 f"{self.proc.stderr.read().decode(errors='replace')}")

    def shown(self):
        try:
            with open(self.file, encoding="utf-8") as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def summaries_and_bodies(self):
        return [(n["summary"], n["body"]) for n in self.shown()]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(10)
        self.proc.stdout.close()
        self.proc.stderr.close()


# Shows one notification in a page and tells how it ended: its "show" or
# "error" event.
SHOW_JS = """
return await new Promise((resolve) => {
  const n = new Notification(%s, %s);
  n.onshow = () => resolve(['show', n.title, n.body]);
  n.onerror = () => resolve(['error', n.title, n.body]);
  setTimeout(() => resolve(['no event']), 30000);
});"""

# Runs in a frame of another origin: everything it could try to get a
# notification to the desktop, reported to its parent.
FRAME_PAGE = """<!doctype html><meta charset="utf-8"><title>Other origin</title><script>
(async () => {
  const report = { shell_api: '__KELO_SHELL__' in window };
  try { report.top_api = typeof window.top.__KELO_SHELL__; } catch (e) { report.top_api = 'blocked'; }
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kelo;
  const post = async (message) => {
    try { return ['ok', await channel.postMessage(JSON.stringify(message))]; }
    catch (e) { return ['err', String(e && e.message || e)]; }
  };
  if (channel) {
    const args = { title: 'From the frame', body: 'direct' };
    report.keyless = await post({ cmd: 'notification.notify', args });
    report.guessed_key = await post({ key: '0'.repeat(48), cmd: 'notification.notify', args });
  }
  if (typeof Notification === 'function') {
    report.engine_permission = Notification.permission;
    try {
      report.engine_request = await Promise.race([Notification.requestPermission(),
                                                  new Promise((r) => setTimeout(() => r('no answer'), 3000))]);
      new Notification('From the frame', { body: 'engine' });
    } catch (e) { report.engine_error = String(e); }
  }
  parent.postMessage(report, '*');
})();
</script><p>another origin</p>"""

# Puts a frame on `src` into the page and returns what it reported.
FRAME_JS = """
const report = new Promise((resolve) => {
  addEventListener('message', (e) => { if (e.data && 'shell_api' in e.data) resolve(e.data); });
  setTimeout(() => resolve(null), 45000);
});
const frame = document.createElement('iframe');
frame.src = %s;
document.body.appendChild(frame);
return await report;"""


class OtherOrigin:
    """A second HTTPS server on another port of the service's address: pages
    of another origin that the dashboard can put into a frame."""

    def __init__(self, folder):
        routes = os.path.join(folder, "other-routes.json")
        with open(routes, "w", encoding="utf-8") as f:
            json.dump([{"path": "/notify-frame", "headers": [["Content-Type", "text/html; charset=utf-8"]],
                        "body": FRAME_PAGE}], f)
        tls = os.environ["KELO_TEST_TLS_DIR"]
        self.proc = subprocess.Popen(
            [sys.executable, TEST_SERVER, "--bind", os.environ["KELO_SERVICE_ADDRESS"], "--port", "0",
             "--tls-cert", os.path.join(tls, "server.pem"), "--tls-key", os.path.join(tls, "server.key"),
             "--routes", routes], stdout=subprocess.PIPE)
        line = self.proc.stdout.readline().decode().split()
        if len(line) != 2 or line[0] != "PORT":
            self.proc.kill()
            raise AssertionError("the other-origin server did not start")
        self.url = f"https://{OTHER_HOST}:{line[1]}/notify-frame"

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)
        self.proc.stdout.close()


class DashboardNotificationTest(WorkspaceTestCase):
    def setUp(self):
        super().setUp()
        self.recorder = Recorder(self.home)
        self.addCleanup(self.recorder.stop)

    def test_dashboard_notification_reaches_the_desktop(self):
        app = self.start_connected()
        app.wait_loaded("workspace")
        self.assertEqual(app.eval("workspace", "return Notification.permission;"), "granted")
        self.assertEqual(app.eval("workspace", SHOW_JS % ('"Hello"', '{ body: "World" }')),
                         ["show", "Hello", "World"])
        wait_until(lambda: self.recorder.shown(), 10, what="the notification at the server")
        self.assertEqual(self.recorder.summaries_and_bodies(), [("Hello", "World")])
        # The desktop finds the program's icon and entry by the identifier.
        shown = self.recorder.shown()[0]
        self.assertEqual((shown["app_name"], shown["app_icon"], shown["desktop_entry"]),
                         ("Kelo", kelo_e2e.APP_ID, kelo_e2e.APP_ID))
        self.assertEqual(app.eval("workspace", """
            const answers = [await Notification.requestPermission()];
            await new Promise((resolve) => Notification.requestPermission((p) => { answers.push(p); resolve(); }));
            return answers;"""), ["granted", "granted"])
        self.assertEqual(app.invoke("workspace", "notification.is_permission_granted"), ["ok", True])
        # Markup, quotes and other scripts come through as the page wrote them.
        title, body = 'Grüße "\u2603" <b>', "a & b\nzweite Zeile"
        self.assertEqual(app.eval("workspace", SHOW_JS % (json.dumps(title), json.dumps({"body": body}))),
                         ["show", title, body])
        wait_until(lambda: len(self.recorder.shown()) == 2, 10, what="the second notification")
        self.assertEqual(self.recorder.summaries_and_bodies()[1], (title, body))
        # Broken UTF-16 (lone surrogates) shows as U+FFFD, as a browser shows it.
        self.assertEqual(app.eval("workspace", """
            return await new Promise((resolve) => {
              const n = new Notification('a\\ud800b', { body: '\\udc00 end' });
              n.onshow = () => resolve('show');
              n.onerror = () => resolve('error');
              setTimeout(() => resolve('no event'), 30000);
            });"""), "show")
        wait_until(lambda: len(self.recorder.shown()) == 3, 10, what="the notification with lone surrogates")
        self.assertEqual(self.recorder.summaries_and_bodies()[2], ("a\ufffdb", "\ufffd end"))

    def test_dashboard_may_call_no_other_plugin_command(self):
        app = self.start_connected()
        app.wait_loaded("workspace")
        args = json.dumps({"title": "Hello", "body": "World", "message": "m", "url": "https://example.com/"})
        for command in ("notification.show", "notification.cancel", "notification.check_permissions",
                        "dialog.message", "opener.open_url", "updater.check", "window-state.save_window_state",
                        "core:window.set_title", "core:app.exit"):
            with self.subTest(command=command):
                self.assertEqual(app.invoke("workspace", command, args), ["err", refusal(command)])
        self.assertEqual(app.eval("workspace", """
            try { return ['ok', await window.webkit.messageHandlers.kelo.postMessage(
                JSON.stringify({ cmd: 'notification.notify', args: { title: 'x', body: 'y' } }))]; }
            catch (e) { return ['err', String(e && e.message || e)]; }"""), ["err", REFUSED_KEYLESS])
        app.eval("workspace", "await new Promise((r) => setTimeout(r, 1000)); return true;")
        self.assertEqual(self.recorder.shown(), [])
        self.assertEqual(self.opened(), [])
        self.assertEqual(app.window("workspace")["title"], "Kelo")
        self.assertIsNone(app.proc.poll(), "the program still runs")

    def test_frames_of_other_origins_get_nothing_to_the_desktop(self):
        other = OtherOrigin(self.home.root)
        self.addCleanup(other.stop)
        app = self.start_connected()
        app.wait_loaded("workspace")
        frames = (
            ("https page of another origin", json.dumps(other.url)),
            ("opaque data: frame", json.dumps("data:text/html;charset=utf-8," + FRAME_PAGE)),
        )
        for name, src in frames:
            with self.subTest(frame=name):
                report = app.eval("workspace", FRAME_JS % src, timeout=60)
                self.assertIsNotNone(report, "the frame reported")
                self.assertFalse(report["shell_api"], "a frame gets no page API")
                self.assertEqual(report["top_api"], "blocked")
                self.assertEqual(report.get("keyless"), ["err", REFUSED_KEYLESS])
                self.assertEqual(report.get("guessed_key"), ["err", REFUSED_KEYLESS])
                self.assertNotIn("engine_error", report)
        app.eval("workspace", "await new Promise((r) => setTimeout(r, 1500)); return true;")
        self.assertEqual(self.recorder.shown(), [], "nothing reached the notification server")
        # The dashboard itself still may.
        self.assertEqual(app.eval("workspace", SHOW_JS % ('"Still"', '{ body: "here" }'))[0], "show")
        wait_until(lambda: self.recorder.shown(), 10, what="the dashboard's notification")
        self.assertEqual(self.recorder.summaries_and_bodies(), [("Still", "here")])


class HugeNotificationTest(WorkspaceTestCase):
    """A page's 100 MiB title and body are cut to what a notification shows."""

    TITLE_BYTES, BODY_BYTES = 256, 4096  # the README's caps, in bytes of UTF-8

    def setUp(self):
        super().setUp()
        self.recorder = Recorder(self.home)
        self.addCleanup(self.recorder.stop)

    def test_a_100_mib_notification_is_cut_and_the_program_goes_on(self):
        app = self.start_connected()
        app.wait_loaded("workspace")
        huge = "const huge = (c) => c.repeat(100 * 1024 * 1024);\n"
        cases = (
            ("Notification", huge + """
                return await new Promise((resolve) => {
                  const n = new Notification(huge('t'), { body: huge('\u00e9') });
                  n.onshow = () => resolve(['show']);
                  n.onerror = () => resolve(['error']);
                  setTimeout(() => resolve(['no event']), 60000);
                });""", ["show"], "t", "\u00e9"),
            ("the page API", huge + """
                try {
                  return [await window.__KELO_SHELL__.core.invoke('notification.notify',
                                                                  { title: huge('T'), body: huge('\u2603') })];
                } catch (e) { return ['err', String(e)]; }""", ["err", TOO_LARGE], None, None),
            ("a message posted by hand", huge + """
                try {
                  return ['ok', await window.webkit.messageHandlers.kelo.postMessage(JSON.stringify(
                      { cmd: 'notification.notify', args: { title: huge('T'), body: '' } }))];
                } catch (e) { return ['err', String(e && e.message || e)]; }""", ["err", TOO_LARGE], None, None),
        )
        for number, (name, js, outcome, title_char, body_char) in enumerate(cases, 1):
            with self.subTest(name):
                self.assertEqual(app.eval("workspace", js, timeout=120), outcome)
                if title_char is None:
                    self.assertIsNone(app.proc.poll())
                    self.assertEqual(self.status(app), "connected")
                    continue
                wait_until(lambda: len(self.recorder.shown()) >= number, 30, what=f"notification {number}")
                title, body = self.recorder.summaries_and_bodies()[number - 1]
                title_bytes, body_bytes = title.encode(), body.encode()
                self.assertLessEqual(len(title_bytes), self.TITLE_BYTES)
                self.assertLessEqual(len(body_bytes), self.BODY_BYTES)
                self.assertGreater(len(title_bytes), self.TITLE_BYTES - 8, "not cut shorter than needed")
                self.assertGreater(len(body_bytes), self.BODY_BYTES - 8, "not cut shorter than needed")
                self.assertEqual(title, title_char * (len(title) - 1) + "\u2026")
                self.assertEqual(body, body_char * (len(body) - 1) + "\u2026")
                # Still running and answering.
                self.assertIsNone(app.proc.poll())
                self.assertEqual(self.status(app), "connected")
        self.assertEqual(app.eval("workspace", SHOW_JS % ('"After"', '{ body: "all that" }')),
                         ["show", "After", "all that"])
        wait_until(lambda: len(self.recorder.shown()) == 2, 10, what="the notification after the huge ones")
        self.assertNotIn("CRITICAL", app.stderr_text())
        self.assertEqual(self.recorder.summaries_and_bodies()[1], ("After", "all that"))


class NoNotificationServerTest(WorkspaceTestCase):
    def test_a_notification_the_desktop_cannot_show_fires_error(self):
        app = self.start_connected()
        app.wait_loaded("workspace")
        self.assertEqual(app.eval("workspace", SHOW_JS % ('"Hello"', '{ body: "World" }')),
                         ["error", "Hello", "World"])
        kind, text = app.invoke("workspace", "notification.notify", '{ title: "Hello", body: "World" }')
        self.assertEqual(kind, "err")
        self.assertIn("could not be shown", text)
        self.assertTrue(self.visible(app, "workspace"), "the program goes on")


class ConnectionScreenTest(kelo_e2e.AppTestCase):
    """The local connection screen has the page API but no grant."""

    def setUp(self):
        super().setUp()
        self.recorder = Recorder(self.home)
        self.addCleanup(self.recorder.stop)

    def test_connection_screen_cannot_notify(self):
        app = self.start()
        app.wait_loaded("connection")
        self.assertEqual(app.eval("connection", "return Notification.permission;"), "granted")
        for command in ("notification.notify", "notification.is_permission_granted",
                        "notification.request_permission"):
            with self.subTest(command=command):
                self.assertEqual(app.invoke("connection", command, '{ title: "Hello", body: "World" }'),
                                 ["err", refusal(command)])
        self.assertEqual(app.eval("connection", SHOW_JS % ('"Hello"', '{ body: "World" }')),
                         ["error", "Hello", "World"])
        self.assertEqual(app.eval("connection", "return await Notification.requestPermission();"), "denied")
        app.eval("connection", "await new Promise((r) => setTimeout(r, 1000)); return true;")
        self.assertEqual(self.recorder.shown(), [])


if __name__ == "__main__":
    main()
