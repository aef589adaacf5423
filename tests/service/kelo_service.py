#!/usr/bin/env python3
"""A stand-in for the Kelo service: HTTPS on port 443 of a loopback address,
under the real service host name, with a certificate from a test CA.

It only works inside the private mount namespace of
tests/support/with-test-tls.sh, where the test CA is trusted system-wide and
/etc/hosts sends the service host and a second host (another origin) to the
loopback address. The program under test gets no TLS or host override.

Used in two ways:
- imported by end-to-end tests: Service(...).start() / .stop() in-process,
  with the requests it received and the reports its pages posted;
- run as a program (scripts/demo.sh, bench/startup): serves until killed.
  python3 kelo_service.py --address 127.0.0.1 [--ready-file PATH]

Pages report what they saw (the desktop page properties, URL, referrer,
whether they are a frame) by POSTing JSON to /__report on their own origin.
"""
import argparse
import json
import os
import random
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

SERVICE_HOST = os.environ.get("KELO_SERVICE_HOST") or "kelo.ostrevandelmor.com"
OTHER_HOST = "elsewhere.test"
HERE = os.path.dirname(os.path.abspath(__file__))
WITH_TEST_TLS = os.path.join(HERE, "..", "support", "with-test-tls.sh")

# Runs first in every page, before anything else of the page: what the
# document sees of the desktop properties at that moment.
REPORT_SCRIPT = """<script>
(() => {
  const describe = (name) => {
    const d = Object.getOwnPropertyDescriptor(window, name);
    return {
      present: name in window,
      value: d && 'value' in d ? d.value : null,
      type: typeof window[name],
      writable: d ? d.writable : null,
      enumerable: d ? d.enumerable : null,
      configurable: d ? d.configurable : null,
    };
  };
  const seen = {
    page: document.currentScript.dataset.page,
    url: location.href,
    referrer: document.referrer,
    frame: window !== window.top,
    desktop: describe('__KELO_DESKTOP__'),
    notifications: describe('__KELO_DESKTOP_NOTIFICATIONS__'),
    shell_api: '__KELO_SHELL__' in window,
  };
  window.__seen = seen;
  fetch('/__report', { method: 'POST', headers: { 'Content-Type': 'application/json' },
                       body: JSON.stringify(seen) }).catch(() => {});
})();
</script>"""


def page(name, title, body):
    script = REPORT_SCRIPT.replace("<script>", f'<script data-page="{name}">', 1)
    return (f"<!doctype html>\n<html lang=\"en\"><head>{script}<meta charset=\"utf-8\">"
            f"<title>{title}</title></head><body>{body}</body></html>\n")


def dashboard_body():
    other = f"https://{OTHER_HOST}"
    links = [
        ("external", f"{other}/outside?from=dashboard#top", ""),
        ("mail", "mailto:team@example.com?subject=Hello%20Kelo", ""),
        ("blank", f"{other}/new-window", ' target="_blank"'),
        ("blank_service", f"https://{SERVICE_HOST}/projects/7", ' target="_blank"'),
        ("tel", "tel:+15550100", ""),
        ("file", "file:///etc/hostname", ""),
        ("about", "about:blank", ""),
        ("data", "data:text/html,<p>data</p>", ""),
        ("javascript", "javascript:void(document.title='javascript ran')", ""),
        ("credentials", f"https://user:secret@{OTHER_HOST}/with-credentials", ""),
        ("user_only", f"https://user@{OTHER_HOST}/with-user", ""),
        ("service_credentials", f"https://user:secret@{SERVICE_HOST}/dashboard", ""),
        ("service_http", f"http://{SERVICE_HOST}/dashboard", ""),
        ("service_port", f"https://{SERVICE_HOST}:8443/dashboard", ""),
        ("project", "/projects/42", ""),
        ("redirect_out", f"/redirect?to={urllib.parse.quote(other + '/redirected?a=1')}", ""),
        ("redirect_in", f"/redirect?to={urllib.parse.quote('/projects/42')}", ""),
        ("slow", "/slow?seconds=4", ""),
    ]
    items = "".join(f'<li><a id="{i}" href="{h}"{extra}>{i}</a></li>' for i, h, extra in links)
    return (f"<h1>Dashboard</h1><p>Served by the local stand-in service.</p><ul>{items}</ul>"
            f"<button id=\"popup\" onclick=\"window.open('{other}/popup?x=1')\">Open</button>"
            "<iframe id=\"same\" src=\"/frame\"></iframe>"
            f"<iframe id=\"cross\" src=\"{other}/frame\"></iframe>"
            "<script>const blob = document.createElement('a'); blob.id = 'blob'; blob.textContent = 'blob';"
            "blob.href = URL.createObjectURL(new Blob(['<p>blob</p>'], { type: 'text/html' }));"
            "document.body.appendChild(blob);</script>")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "kelo-stand-in"
    sys_version = ""

    def log_message(self, fmt, *args):
        pass

    @property
    def service(self):
        return self.server.service

    def host(self):
        value = self.headers.get("Host", "")
        return value.rsplit(":", 1)[0] if value.count(":") == 1 else value

    def send(self, status, body=b"", content_type="text/html; charset=utf-8", headers=()):
        if isinstance(body, str):
            body = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        if not any(k.lower() == "cache-control" for k, _ in headers):
            self.send_header("Cache-Control", "no-store")
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Connection", "close")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)
        self.close_connection = True

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        data = self.rfile.read(min(length, 1 << 20))
        self.service._record(self, data.decode(errors="replace"))
        path = urllib.parse.urlsplit(self.path).path
        route = self.service.routes.get((self.host(), path))
        if route and path != "/__report":
            route(self, urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query))
            return
        if path == "/__report":
            try:
                report = json.loads(data)
            except ValueError:
                report = {"invalid": data.decode(errors="replace")}
            if isinstance(report, dict):
                report["origin_host"] = self.host()
                self.service._add_report(report)
            self.send(204)
            return
        self.send(404, "not here")

    def do_GET(self):
        self.service._record(self)
        parts = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(parts.query)
        host = self.host()
        route = self.service.routes.get((host, parts.path))
        if route:
            route(self, query)
            return
        if host == OTHER_HOST:
            if parts.path == "/frame":
                self.send(200, page("other-frame", "Elsewhere frame", "<p id='frame'>elsewhere frame</p>"))
            else:
                self.send(200, page("elsewhere", "Elsewhere", "<p>another site</p>"))
            return
        override = self.service.page_status
        if override is not None:
            self.send(override, page("error", "Error", f"<h1>{override}</h1>"))
            return
        if parts.path == "/dashboard":
            if self.service.stall_dashboard:
                self.stall()
                return
            self.send(200, page("dashboard", "Kelo dashboard", dashboard_body()))
        elif parts.path == "/projects/42":
            self.send(200, page("project-42", "Project 42", "<h1>Project 42</h1>"))
        elif parts.path == "/frame":
            self.send(200, page("frame", "Frame", "<p id='frame'>same-origin frame</p>"))
        elif parts.path == "/stall":
            self.stall()
        elif parts.path == "/redirect":
            self.send(302, "", headers=[("Location", query.get("to", ["/dashboard"])[0])])
        elif parts.path == "/slow":
            time.sleep(min(float(query.get("seconds", ["3"])[0]), 30.0))
            self.send(200, page("slow", "Slow", "<h1>Slow</h1>"))
        else:
            self.send(404, page("not-found", "Not found", "<h1>Not found</h1>"))

    def stall(self):
        """Headers and the start of a page, then nothing until the service stops."""
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(b"<!doctype html><html><head><title>Stalled</title></head><body><p>loading")
        self.wfile.flush()
        self.service._stopped.wait(300)
        self.close_connection = True


class _Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, service, context):
        self.service = service
        self.context = context
        super().__init__(address, Handler)

    def handle_error(self, request, client_address):
        # A client that went away mid-answer (a cancelled load) is normal here.
        if isinstance(sys.exc_info()[1], (ConnectionError, ssl.SSLError, TimeoutError)):
            return
        super().handle_error(request, client_address)

    def get_request(self):
        sock, addr = super().get_request()
        sock.settimeout(60)
        if self.context is None:
            return sock, addr
        # The handshake waits for the client: it runs in the request's own
        # thread (finish_request), so one slow client never holds the others.
        try:
            return self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), addr
        except (ssl.SSLError, OSError):
            sock.close()
            raise

    def finish_request(self, request, client_address):
        if self.context is not None:
            request.do_handshake()
        super().finish_request(request, client_address)


class Service:
    """The stand-in service. Start and stop it as often as a test needs."""

    def __init__(self, address=None, port=443, tls_dir=None, certificate="server", plain_http_port=None):
        """`certificate` "untrusted" serves a self-signed certificate for the
        same names, which no one trusts. With `plain_http_port` (80) the same
        pages are also served over plain http on that port, for both hosts."""
        self.address = address or os.environ.get("KELO_SERVICE_ADDRESS", "127.0.0.1")
        self.port = port
        tls_dir = tls_dir or os.environ.get("KELO_TEST_TLS_DIR", "")
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(os.path.join(tls_dir, f"{certificate}.pem"),
                                     os.path.join(tls_dir, f"{certificate}.key"))
        self.page_status = None      # answer every service page with this status
        self.stall_dashboard = False  # the dashboard never finishes loading
        # Pages of a test's own: (host, path) -> function(handler, query) that answers.
        self.routes = {}
        self._lock = threading.Lock()
        self._requests = []
        self._reports = []
        self._server = None
        self._thread = None
        self.plain_http_port = plain_http_port
        self._plain_server = None
        self._plain_thread = None
        self._stopped = threading.Event()

    def start(self):
        if self._server:
            return self
        self._stopped.clear()
        self._server = _Server((self.address, self.port), self, self.context)
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()
        if self.plain_http_port:
            self._plain_server = _Server((self.address, self.plain_http_port), self, None)
            self._plain_thread = threading.Thread(target=self._plain_server.serve_forever, daemon=True)
            self._plain_thread.start()
        return self

    def stop(self):
        """Stops listening; loads that stall are ended too."""
        if not self._server:
            return
        self._stopped.set()
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(10)
        self._server = None
        if self._plain_server:
            self._plain_server.shutdown()
            self._plain_server.server_close()
            self._plain_thread.join(10)
            self._plain_server = None

    @property
    def running(self):
        return self._server is not None

    def _record(self, handler, body=None):
        entry = {
            "scheme": "http" if handler.server.context is None else "https",
            "body": body,
            "host": handler.host(),
            "method": handler.command,
            "target": handler.path,
            "path": urllib.parse.urlsplit(handler.path).path,
            "headers": dict(handler.headers.items()),
            "time": time.monotonic(),
        }
        with self._lock:
            self._requests.append(entry)

    def _add_report(self, report):
        report["time"] = time.monotonic()
        with self._lock:
            self._reports.append(report)

    def requests(self, host=None, path=None, method="GET"):
        with self._lock:
            return [r for r in self._requests
                    if (host is None or r["host"] == host) and (path is None or r["path"] == path)
                    and (method is None or r["method"] == method)]

    def reports(self, page=None):
        with self._lock:
            return [r for r in self._reports if page is None or r.get("page") == page]

    def clear(self):
        with self._lock:
            self._requests.clear()
            self._reports.clear()


def service_url(path="/dashboard"):
    return f"https://{SERVICE_HOST}{path}"


def in_namespace():
    """True inside the namespace of with-test-tls.sh (root, test CA trusted)."""
    return bool(os.environ.get("KELO_TEST_TLS_DIR")) and bool(os.environ.get("KELO_SERVICE_ADDRESS"))


def reexec_in_namespace(argv=None):
    """Runs this process again inside a private mount namespace where the
    service host and OTHER_HOST resolve to a loopback address of our own and
    the test CA is trusted. A random 127/8 address keeps runs of other tests
    that bind port 443 out of our way. Returns without doing anything when
    already inside, or when not root (tests then skip)."""
    if in_namespace() or os.geteuid() != 0:
        return
    address = "127.%d.%d.%d" % (random.randint(1, 254), random.randint(0, 255), random.randint(1, 254))
    env = dict(os.environ, KELO_SERVICE_ADDRESS=address)
    argv = argv or [sys.executable] + sys.argv
    entry = f"{address} {SERVICE_HOST} {OTHER_HOST}"
    os.execvpe(WITH_TEST_TLS, [WITH_TEST_TLS, entry, "--"] + argv, env)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--address", default=os.environ.get("KELO_SERVICE_ADDRESS", "127.0.0.1"))
    parser.add_argument("--port", type=int, default=443)
    parser.add_argument("--ready-file", help="written once the service listens")
    args = parser.parse_args()
    if not os.environ.get("KELO_TEST_TLS_DIR"):
        sys.exit("kelo_service: run inside tests/support/with-test-tls.sh (needs root)")
    service = Service(args.address, args.port).start()
    if args.ready_file:
        with open(args.ready_file, "w") as f:
            f.write(f"{args.address}:{args.port}\n")
    print(f"serving https://{SERVICE_HOST}/dashboard on {args.address}:{args.port}", flush=True)
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass
    finally:
        service.stop()


if __name__ == "__main__":
    main()
