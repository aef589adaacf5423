#!/usr/bin/env python3
"""A local HTTP or HTTPS server for tests: records every request and answers
with canned or scripted responses (any status, redirect chains, slow, broken or
endless bodies). See README.md in this folder."""

import argparse
import json
import os
import socket
import ssl
import struct
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

RECORD_LOCK = threading.Lock()
ARGS = None


def record(handler):
    if not ARGS.record:
        return
    entry = {
        "method": handler.command,
        "target": handler.path,
        "version": handler.request_version,
        "headers": [[k, v] for k, v in handler.headers.raw_items()],
        "tls": isinstance(handler.connection, ssl.SSLSocket),
        "time": time.time(),
    }
    with RECORD_LOCK:
        with open(ARGS.record, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")
            f.flush()


def load_routes():
    if not ARGS.routes or not os.path.exists(ARGS.routes):
        return {}
    with open(ARGS.routes, encoding="utf-8") as f:
        return {r["path"]: r for r in json.load(f)}


def pattern_bytes(n, offset=0):
    base = bytes(range(256))
    start = offset % 256
    block = (base[start:] + base[:start]) * (n // 256 + 2)
    return block[:n]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "kelo-test-server"
    sys_version = ""

    def setup(self):
        super().setup()
        if isinstance(self.connection, ssl.SSLSocket):
            self.connection.do_handshake()

    def log_message(self, fmt, *args):  # quiet
        pass

    # -- helpers -----------------------------------------------------------
    def head(self, status, reason=None, headers=(), length=None):
        if reason is None:
            reason = self.responses.get(status, ("Whatever",))[0]
        line = "HTTP/1.1 %d%s\r\n" % (status, (" " + reason) if reason != "" else "")
        out = line.encode("latin-1")
        for k, v in headers:
            out += ("%s: %s\r\n" % (k, v)).encode("latin-1")
        if length is not None:
            out += ("Content-Length: %d\r\n" % length).encode("latin-1")
        out += b"Connection: close\r\n\r\n"
        self.wfile.write(out)
        self.wfile.flush()
        self.close_connection = True

    def simple(self, status, body=b"", headers=(), reason=None):
        if isinstance(body, str):
            body = body.encode("utf-8")
        no_body = status in (204, 304) or 100 <= status < 200
        self.head(status, reason, headers, None if no_body else len(body))
        if not no_body:
            self.wfile.write(body)

    def hang(self):
        # Accept the request, never answer; end when the client goes away.
        self.connection.settimeout(1.0)
        deadline = time.time() + float(self.q("seconds", "3600"))
        while time.time() < deadline:
            try:
                if self.connection.recv(1) == b"":
                    return
            except socket.timeout:
                continue
            except OSError:
                return
        self.close_connection = True

    def q(self, name, default=None):
        vals = self.query.get(name)
        return vals[0] if vals else default

    # -- dispatch ----------------------------------------------------------
    def do_HEAD(self):
        self.do_GET()

    def do_POST(self):
        self.do_GET()

    def do_GET(self):
        parsed = urllib.parse.urlsplit(self.path)
        path = parsed.path
        self.query = urllib.parse.parse_qs(parsed.query, keep_blank_values=True)
        record(self)
        routes = load_routes()
        if path in routes:
            return self.route(routes[path])
        parts = [p for p in path.split("/") if p]
        name = parts[0] if parts else ""
        fn = getattr(self, "r_" + name.replace("-", "_"), None)
        if fn is None:
            return self.simple(404, "no such test route\n")
        try:
            fn(parts[1:])
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass

    def route(self, r):
        status = int(r.get("status", 200))
        headers = [tuple(h) for h in r.get("headers", [])]
        if "body_file" in r:
            with open(r["body_file"], "rb") as f:
                body = f.read()
        else:
            body = r.get("body", "").encode("utf-8")
        if r.get("hang"):
            return self.hang()
        delay = float(r.get("delay", 0))
        if delay:
            time.sleep(delay)
        self.simple(status, body, headers, r.get("reason"))

    # /status/<code>?reason=..&body=..&location=..
    def r_status(self, rest):
        code = int(rest[0]) if rest else 200
        headers = []
        if self.q("location") is not None:
            headers.append(("Location", self.q("location")))
        self.simple(code, self.q("body", ""), headers, self.q("reason"))

    # /redirect/<n>?code=302&final=<status>: n redirects, then a 200 "done"
    def r_redirect(self, rest):
        n = int(rest[0]) if rest else 1
        code = int(self.q("code", "302"))
        if n <= 0:
            return self.simple(int(self.q("final", "200")), "done")
        q = urllib.parse.urlencode({k: v[0] for k, v in self.query.items()})
        self.simple(code, "", [("Location", "/redirect/%d%s" % (n - 1, ("?" + q) if q else ""))])

    # /redirect-to?url=<location>&code=302
    def r_redirect_to(self, rest):
        self.simple(int(self.q("code", "302")), "", [("Location", self.q("url", "/"))])

    # /headers: the request's headers as JSON
    def r_headers(self, rest):
        body = json.dumps([[k, v] for k, v in self.headers.raw_items()])
        self.simple(200, body, [("Content-Type", "application/json")])

    # /bytes/<n>?chunk=<size>&delay=<s per chunk>&chunked=1&length=<raw CL>
    def r_bytes(self, rest):
        n = int(rest[0]) if rest else 0
        chunk = int(self.q("chunk", "65536"))
        delay = float(self.q("delay", "0"))
        chunked = self.q("chunked") == "1"
        headers = [("Content-Type", "application/octet-stream")]
        for v in self.query.get("length", []):
            headers.append(("Content-Length", v))
        if chunked:
            headers.append(("Transfer-Encoding", "chunked"))
            self.head(200, None, headers)
        else:
            self.head(200, None, headers, None if self.query.get("length") else n)
        sent = 0
        while sent < n:
            part = pattern_bytes(min(chunk, n - sent), sent)
            if chunked:
                self.wfile.write(b"%x\r\n" % len(part) + part + b"\r\n")
            else:
                self.wfile.write(part)
            self.wfile.flush()
            sent += len(part)
            if delay:
                time.sleep(delay)
        if chunked:
            self.wfile.write(b"0\r\nX-Trailer: yes\r\n\r\n")
            self.wfile.flush()

    # /stall/<n>?after=<bytes>&seconds=<s>: sends `after` bytes, waits, sends the rest
    def r_stall(self, rest):
        n = int(rest[0]) if rest else 1024
        after = int(self.q("after", str(n // 2)))
        self.head(200, None, [("Content-Type", "application/octet-stream")], n)
        self.wfile.write(pattern_bytes(after))
        self.wfile.flush()
        time.sleep(float(self.q("seconds", "25")))
        self.wfile.write(pattern_bytes(n - after, after))
        self.wfile.flush()

    # /truncate/<announced>?send=<bytes>: closes after `send` bytes
    def r_truncate(self, rest):
        n = int(rest[0]) if rest else 100
        send = int(self.q("send", str(n // 2)))
        self.head(200, None, [], n)
        self.wfile.write(pattern_bytes(send))
        self.wfile.flush()

    # /reset/<announced>?send=<bytes>: resets the connection after `send` bytes
    def r_reset(self, rest):
        n = int(rest[0]) if rest else 100
        send = int(self.q("send", str(n // 2)))
        self.head(200, None, [], n)
        self.wfile.write(pattern_bytes(send))
        self.wfile.flush()
        time.sleep(0.1)
        raw = self.connection
        if isinstance(raw, ssl.SSLSocket):
            raw = socket.socket(fileno=os.dup(raw.fileno()))
        raw.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        raw.close()
        self.connection.close()

    # /hang?seconds=<s>: never answers
    def r_hang(self, rest):
        self.hang()

    # /head-hang: sends the head, then no body until the client leaves
    def r_head_hang(self, rest):
        self.head(200, None, [], 10)
        self.hang()


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):  # quiet: clients reject certs on purpose
        pass


def main():
    global ARGS
    p = argparse.ArgumentParser()
    p.add_argument("--bind", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--tls-cert")
    p.add_argument("--tls-key")
    p.add_argument("--record")
    p.add_argument("--routes")
    ARGS = p.parse_args()
    family = socket.AF_INET6 if ":" in ARGS.bind else socket.AF_INET
    Server.address_family = family
    server = Server((ARGS.bind, ARGS.port), Handler)
    if ARGS.tls_cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(ARGS.tls_cert, ARGS.tls_key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    sys.stdout.write("PORT %d\n" % server.server_address[1])
    sys.stdout.flush()
    try:
        server.serve_forever(poll_interval=0.1)
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
