"""The stand-in service itself: a client that connects and never finishes its
TLS handshake holds no one else up, and the plain-http port serves both
hosts. No program runs here."""
import http.client
import os
import socket
import ssl
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "service"))
import kelo_service  # noqa: E402
from kelo_service import OTHER_HOST, SERVICE_HOST, Service  # noqa: E402


class StandInServiceTest(unittest.TestCase):
    def setUp(self):
        if not kelo_service.in_namespace():
            self.skipTest("needs root: the stand-in service binds port 443 in a private mount namespace")
        self.service = Service(plain_http_port=80).start()
        self.addCleanup(self.service.stop)
        self.address = self.service.address

    def get(self, host, path, secure=True):
        if secure:
            context = ssl.create_default_context(cafile=os.path.join(os.environ["KELO_TEST_TLS_DIR"], "ca.pem"))
            connection = http.client.HTTPSConnection(self.address, 443, timeout=30, context=context)
            # The certificate names the host, not the loopback address.
            connection.sock = context.wrap_socket(socket.create_connection((self.address, 443), timeout=30),
                                                  server_hostname=host)
        else:
            connection = http.client.HTTPConnection(self.address, 80, timeout=30)
        connection.putrequest("GET", path, skip_host=True)
        connection.putheader("Host", host)
        connection.endheaders()
        response = connection.getresponse()
        body = response.read()
        connection.close()
        return response.status, body

    def test_a_client_stuck_before_its_handshake_holds_no_one_up(self):
        stuck = [socket.create_connection((self.address, 443), timeout=30) for _ in range(3)]
        self.addCleanup(lambda: [s.close() for s in stuck])
        # Without a word from those clients, others are answered at once
        # (within the client's own 30 s bound; the server waits 60 s per client).
        status, body = self.get(SERVICE_HOST, "/dashboard")
        self.assertEqual(status, 200)
        self.assertIn(b"Dashboard", body)

    def test_plain_http_serves_both_hosts_and_says_so(self):
        for host in (SERVICE_HOST, OTHER_HOST):
            with self.subTest(host):
                status, _ = self.get(host, "/x", secure=False)
                self.assertIn(status, (200, 404))
        schemes = sorted({(r["host"], r["scheme"]) for r in self.service.requests(method=None)})
        self.assertEqual(schemes, sorted({(SERVICE_HOST, "http"), (OTHER_HOST, "http")}))


if __name__ == "__main__":
    kelo_service.reexec_in_namespace()
    unittest.main()
