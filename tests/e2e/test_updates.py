"""Desktop updates as a user meets them: the automatic check after the first
workspace load, the menu item "Check for desktop updates…", the boxes answered
with the keyboard, and an accepted update downloaded from the stand-in
service, verified against the build's key and installed by its installer,
after which the program ends with 0.

The program is the harness built with a test key made by minisign when the
build was configured (KELO_UPDATES_HARNESS, secret key KELO_UPDATES_KEY). The
feed "/desktop/latest.json" and the packages are served by the stand-in
service on the service host (as root, inside its private namespace)."""
import base64
import os
import re
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "service"))
from workspace_case import *  # noqa: E402,F403
import kelo_e2e as k  # noqa: E402
import kelo_service  # noqa: E402

UPDATES_HARNESS = os.environ.get("KELO_UPDATES_HARNESS", "")
UPDATES_KEY = os.environ.get("KELO_UPDATES_KEY", "")

FEED = "/desktop/latest.json"
PACKAGE = "/desktop/kelo-0.2.0.zip"
UPDATES = (2, 0)  # Help, first entry

UP_TO_DATE = "Kelo is up to date"
OFFER = "Desktop update"
FAILURE = "Could not check for updates"
TITLES = (UP_TO_DATE, OFFER, FAILURE)

# --- The feed on the stand-in service --------------------------------------
# Paths answered from `service.update_routes`: (status, content type, body);
# "drop" to close the connection without an answer; "hang" to answer nothing
# at all; "endless", "stall" and "trickle" for packages that never end.
_stand_in_get = kelo_service.Handler.do_GET


def _get_with_updates(handler):
    path = urllib.parse.urlsplit(handler.path).path
    routes = getattr(handler.service, "update_routes", {})
    if handler.host() != SERVICE_HOST or path not in routes:
        _stand_in_get(handler)
        return
    handler.service._record(handler)
    route = routes[path]
    if route == "drop":
        handler.close_connection = True
        return
    if route == "hang":
        handler.close_connection = True
        handler.service._stopped.wait(300)
        return
    if route in ("endless", "stall"):
        _send_without_end(handler, endless=route == "endless")
        return
    if route == "trickle":
        _trickle(handler)
        return
    status, content_type, body = route
    handler.send(status, body, content_type)


def _send_without_end(handler, endless):
    """A package that never ends (chunked, as fast as the client reads) or one
    that stalls after 5000 of its announced 1,000,000 bytes; either way until
    the client goes away or the service stops."""
    handler.send_response(200)
    handler.send_header("Content-Type", "application/octet-stream")
    if endless:
        handler.send_header("Transfer-Encoding", "chunked")
    else:
        handler.send_header("Content-Length", "1000000")
    handler.end_headers()
    handler.close_connection = True
    chunk = bytes(range(256)) * 256
    try:
        if not endless:
            handler.wfile.write(chunk[:5000])
            handler.wfile.flush()
            handler.service._stopped.wait(300)
            return
        framed = b"%x\r\n" % len(chunk) + chunk + b"\r\n"
        while not handler.service._stopped.is_set():
            handler.wfile.write(framed)
    except OSError:
        pass  # the client gave up, as it should


def _trickle(handler):
    """An announced megabyte sent a kilobyte at a time, a tenth of a second
    apart, until the client goes away or the service stops; the service
    counts the kilobytes sent in `trickled`."""
    handler.send_response(200)
    handler.send_header("Content-Type", "application/octet-stream")
    handler.send_header("Content-Length", "1000000")
    handler.end_headers()
    handler.close_connection = True
    handler.service.trickled = 0
    try:
        for _ in range(1000):
            handler.wfile.write(bytes(1000))
            handler.wfile.flush()
            handler.service.trickled += 1
            if handler.service._stopped.wait(0.1):
                return
    except OSError:
        pass  # the client gave up


kelo_service.Handler.do_GET = _get_with_updates


# --- The keyboard ------------------------------------------------------------
xdotool = k.xdotool
window_ids = k.window_ids
focus = k.focus
press = k.press


def choose_check_for_updates(app):
    """Chooses "Check for desktop updates…" in the visible Kelo window."""
    k.choose_menu_item(app, k.visible_kelo_label(app), UPDATES)


def open_boxes():
    return {title: len(window_ids(title)) for title in TITLES if window_ids(title)}


def wait_box(title, timeout=15.0):
    """The one open box with this title; no other box of the updater is open."""
    ids = wait_until(lambda: window_ids(title), timeout, what=f"a box titled {title!r}")
    assert len(ids) == 1, f"one {title!r} box expected, found {len(ids)}"
    assert open_boxes() == {title: 1}, f"only the {title!r} box expected: {open_boxes()}"
    return ids[0]


def answer(box_id, *keys):
    focus(box_id)
    press(*keys)


def wait_no_box(timeout=10.0):
    wait_until(lambda: not open_boxes(), timeout, what="no box of the updater")


def run(*argv):
    subprocess.run(argv, check=True, capture_output=True)


class UpdatesTestCase(WorkspaceTestCase):
    def setUp(self):
        if not UPDATES_HARNESS or not UPDATES_KEY:
            self.skipTest("needs the harness built with a test key (minisign at configure time)")
        super().setUp()
        self.service.update_routes = {}
        self.work = tempfile.mkdtemp(prefix="kelo-updates-")
        self.tmp = os.path.join(self.home.root, "tmp")
        os.makedirs(self.tmp)
        self.record = os.path.join(self.work, "installer-arguments.txt")

    def tearDown(self):
        super().tearDown()
        subprocess.run(["rm", "-rf", self.work])

    def start_app(self, arguments=(), stall_ms=None):
        binary = UPDATES_HARNESS
        if arguments:
            # The program as started with these arguments of its own.
            binary = os.path.join(self.work, "start-with-arguments.sh")
            with open(binary, "w") as f:
                quoted = " ".join("'" + a.replace("'", "'\\''") + "'" for a in arguments)
                f.write(f"#!/bin/sh\nexec '{UPDATES_HARNESS}' {quoted}\n")
            os.chmod(binary, 0o755)
        env = {"TMPDIR": self.tmp}
        if stall_ms is not None:
            env["KELO_E2E_DOWNLOAD_STALL_MS"] = str(stall_ms)
        app = self.start(binary=binary, extra_env=env)
        self.wait_connected(app)
        return app

    # -- the feed and its packages ---------------------------------------------
    def feed(self, status, body=b"", content_type="application/json"):
        self.service.update_routes[FEED] = (status, content_type, body)

    def package(self):
        """A ZIP holding an installer that records its arguments and exits."""
        installer = os.path.join(self.work, "setup.exe")
        with open(installer, "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"$@\" > '{self.record}'\n")
        path = os.path.join(self.work, "kelo-0.2.0.zip")
        with zipfile.ZipFile(path, "w") as z:
            z.write(installer, "setup.exe")
        with open(path, "rb") as f:
            return f.read()

    def signature(self, data, key=None):
        """Base64 of the minisign signature file of `data`."""
        message = os.path.join(self.work, "signed")
        with open(message, "wb") as f:
            f.write(data)
        run("minisign", "-S", "-s", key or UPDATES_KEY, "-m", message, "-x", message + ".minisig")
        with open(message + ".minisig", "rb") as f:
            return base64.b64encode(f.read()).decode()

    def other_key(self):
        base = os.path.join(self.work, "other")
        run("minisign", "-G", "-W", "-p", base + ".pub", "-s", base + ".key")
        return base + ".key"

    def offer(self, version="0.2.0", package=None, signature=None, package_status=200):
        package = self.package() if package is None else package
        signature = self.signature(package) if signature is None else signature
        record = {"version": version,
                  "platforms": {"linux-x86_64": {"url": service_url(PACKAGE), "signature": signature}}}
        self.feed(200, json.dumps(record).encode())
        self.service.update_routes[PACKAGE] = (package_status, "application/octet-stream",
                                               package if package_status == 200 else b"gone")

    def recorded(self):
        try:
            with open(self.record) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def feed_requests(self):
        return len(self.service.requests(SERVICE_HOST, FEED))

    def package_requests(self):
        return self.service.requests(SERVICE_HOST, PACKAGE)

    def wait_feed_requests(self, count):
        wait_until(lambda: self.feed_requests() >= count, 20, what=f"{count} feed request(s)")
        self.assertEqual(self.feed_requests(), count)

    def assert_nothing_shown(self, settle=1.5):
        k.holds_for(lambda: open_boxes() == {}, settle, "no box of the updater")

    def assert_running(self, app):
        self.assertIsNone(app.proc.poll(), "the program ended")
        self.assertEqual(self.status(app), "connected")


class NoUpdateTest(UpdatesTestCase):
    def test_silent_check_shows_nothing_and_the_menu_says_up_to_date(self):
        for case, arrange in (("204", lambda: self.feed(204)),
                              ("the running version", lambda: self.offer(version="0.1.1"))):
            with self.subTest(case):
                self.service.clear()
                arrange()
                app = self.start_app()
                self.wait_feed_requests(1)
                self.assert_nothing_shown()
                choose_check_for_updates(app)
                box = wait_box(UP_TO_DATE)
                answer(box, "Return")
                wait_no_box()
                self.assert_nothing_shown(1.0)
                self.assertEqual(self.feed_requests(), 2)
                self.assertEqual(self.package_requests(), [])
                app.close()


class FeedFailureTest(UpdatesTestCase):
    def test_silent_check_fails_quietly_and_the_menu_shows_the_failure_once(self):
        for case, route in (("feed answers 500", (500, "text/plain", b"broken")),
                            ("no answer at all", "drop")):
            with self.subTest(case):
                self.service.clear()
                self.service.update_routes[FEED] = route
                app = self.start_app()
                self.wait_feed_requests(1)
                self.assert_nothing_shown()
                choose_check_for_updates(app)
                box = wait_box(FAILURE)
                self.wait_feed_requests(2)
                # The menu item while the box is open does nothing.
                choose_check_for_updates(app)
                k.holds_for(lambda: open_boxes() == {FAILURE: 1} and self.feed_requests() == 2, 1.5,
                            "the one failure box and no second check")
                answer(box, "Return")
                wait_no_box()
                self.assert_nothing_shown(1.0)
                self.assert_running(app)
                app.close()


class OfferTest(UpdatesTestCase):
    def test_later_closes_the_offer_and_the_next_check_offers_it_again(self):
        self.offer()
        app = self.start_app()
        box = wait_box(OFFER)  # right after the first successful load
        # The windows go on working while the box waits for the user.
        self.assertEqual(self.status(app), "connected")
        self.assertEqual(app.eval("workspace", "return location.pathname;"), "/dashboard")
        # Later: the button left of the default one.
        answer(box, "Left", "Return")
        wait_no_box()
        self.assert_nothing_shown()
        self.assertEqual(self.package_requests(), [], "nothing was downloaded")
        choose_check_for_updates(app)
        box = wait_box(OFFER)
        self.assertEqual(self.feed_requests(), 2)
        # Escape closes it the same way.
        answer(box, "Escape")
        wait_no_box()
        self.assert_nothing_shown()
        self.assertEqual(self.package_requests(), [])
        self.assert_running(app)

    def test_install_update_runs_the_installer_and_the_program_ends_with_0(self):
        cases = (
            # (case, the program's own start arguments, what the installer is given)
            ("no arguments", [], ["/P", "/UPDATE", "/R", "/ARGS"]),
            ("two arguments, one with a blank", ["--alpha", "two words"],
             ["/P", "/UPDATE", "/R", "/ARGS", "--alpha", '"two words"']),
        )
        for case, arguments, expected in cases:
            with self.subTest(case):
                self.service.clear()
                if os.path.exists(self.record):
                    os.remove(self.record)
                self.offer()
                app = self.start_app(arguments)
                box = wait_box(OFFER)
                answer(box, "Return")  # "Install update" is the default button
                self.assertEqual(app.wait_exit(timeout=30), 0)
                wait_until(lambda: self.recorded().endswith("\n"), 10, what="the installer's record of its arguments")
                self.assertEqual(self.recorded().splitlines(), expected)
                downloads = self.package_requests()
                self.assertEqual(len(downloads), 1)
                self.assertEqual(downloads[0]["headers"].get("Accept"), "application/octet-stream")
                self.assertEqual(open_boxes(), {})


class GrownFeedTest(UpdatesTestCase):
    """The feed as a service that serves every platform writes it."""

    def grown_feed(self, our_url):
        package = self.package()
        self.service.update_routes[PACKAGE] = (200, "application/octet-stream", package)
        record = {"version": "0.2.0", "channel": "stable", "rollout": {"percent": 100},
                  "platforms": {
                      "linux-x86_64": {"url": our_url, "signature": self.signature(package), "size": len(package)},
                      "darwin-aarch64": {"url": f"ftp://{SERVICE_HOST}/desktop/kelo-0.2.0.tar.gz",
                                         "signature": "c2ln", "arch": "arm64"},
                      "android": "soon"}}
        self.feed(200, json.dumps(record).encode())

    def test_keys_it_does_not_know_and_other_platforms_entries_still_offer_the_update(self):
        self.grown_feed(service_url(PACKAGE))
        app = self.start_app()
        box = wait_box(OFFER)
        answer(box, "Escape")
        wait_no_box()
        self.assert_nothing_shown()
        self.assertEqual(self.package_requests(), [])
        self.assert_running(app)

    def test_an_ftp_download_address_is_offered_and_refused_without_a_request(self):
        # The FTP port of the service's address: any attempt would show here.
        ftp = socket.create_server((self.service.address, 21))
        ftp.settimeout(0.1)
        self.addCleanup(ftp.close)
        self.grown_feed(f"ftp://{SERVICE_HOST}/desktop/kelo-0.2.0.zip")
        app = self.start_app()
        box = wait_box(OFFER)
        answer(box, "Return")
        box = wait_box(FAILURE)
        answer(box, "Return")
        wait_no_box()
        self.assert_nothing_shown(1.0)
        with self.assertRaises(socket.timeout, msg="no connection to the FTP port"):
            ftp.accept()
        downloads = [r for r in self.service.requests(method=None) if r["path"] != FEED]
        self.assertEqual([r for r in downloads if r["path"].startswith("/desktop/")], [], "no request for a package")
        self.assertFalse(os.path.exists(self.record), "no installer ran")
        self.assertEqual(os.listdir(self.tmp), [])
        self.assert_running(app)


class BadPackageTest(UpdatesTestCase):
    def test_a_package_that_fails_shows_the_failure_box_after_install_update(self):
        cases = (
            ("tampered package", self.offer_tampered),
            ("signed by another key", lambda: self.offer(signature=self.signature(self.package(), self.other_key()))),
            ("download answered 404", lambda: self.offer(package_status=404)),
        )
        for case, arrange in cases:
            with self.subTest(case):
                self.service.clear()
                arrange()
                app = self.start_app()
                box = wait_box(OFFER)  # the check began silently
                answer(box, "Return")
                box = wait_box(FAILURE)
                self.assertEqual(len(self.package_requests()), 1)
                answer(box, "Return")
                wait_no_box()
                self.assert_nothing_shown(1.0)
                self.assert_running(app)
                self.assertFalse(os.path.exists(self.record), "no installer ran")
                self.assertEqual(os.listdir(self.tmp), [], "nothing of the package is left on disk")
                app.close()

    def offer_tampered(self):
        good = self.package()
        bad = bytearray(good)
        bad[len(bad) // 2] ^= 0x55
        self.offer(package=bytes(bad), signature=self.signature(good))


if __name__ == "__main__":
    main()
