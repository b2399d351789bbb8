#!/usr/bin/env python3
"""Starts the test service and checks each of its behaviours with plain Python clients."""

import base64
import hashlib
import http.client
import json
import os
import shlex
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.error
import urllib.parse
import urllib.request
import warnings

HERE = os.path.dirname(os.path.abspath(__file__))


def pattern(size):
    return bytes(i % 251 for i in range(size))


class Service:
    def __init__(self, root):
        self.files = os.path.join(root, "files")
        os.makedirs(self.files)
        with open(os.path.join(self.files, "sample.bin"), "wb") as f:
            f.write(os.urandom(70000))
        env_file = os.path.join(root, "service.env")
        self.process = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "test_service.py"), "--env-file", env_file,
             "--workdir", os.path.join(root, "certs"), "--files", self.files])
        deadline = time.monotonic() + 20
        while not os.path.exists(env_file):
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the test service did not start")
            time.sleep(0.05)
        self.env = {}
        with open(env_file) as f:
            for line in f:
                name, _, value = line.strip().removeprefix("export ").partition("=")
                self.env[name] = shlex.split(value)[0] if value else ""
        self.trusting = ssl.create_default_context(cafile=self.env["QX_TEST_CA"])

    def stop(self):
        self.process.terminate()
        self.process.wait(10)

    def port(self, name):
        return urllib.parse.urlsplit(self.env[name]).port

    def get(self, url, data=None, headers=None, method=None, opener=None):
        """(status, headers, body, final url); HTTP errors are answers too."""
        request = urllib.request.Request(url, data=data, headers=headers or {}, method=method)
        try:
            open_url = opener.open if opener else urllib.request.urlopen
            kwargs = {} if opener else {"context": self.trusting}
            with open_url(request, timeout=30, **kwargs) as response:
                return response.status, response.headers, response.read(), response.url
        except urllib.error.HTTPError as error:
            return error.code, error.headers, error.read(), url

    def control(self, path, data=None):
        status, _, body, _ = self.get(self.env["QX_TEST_URL"] + path, data=data)
        assert status == 200, (path, status, body)
        return body

    def requests(self, tag):
        return json.loads(self.control("/__requests?tag=" + tag))

    def raw(self, name, request, tls=True, clean_end_only=False):
        """Sends `request` bytes on a fresh connection; returns the connected socket.

        With clean_end_only a TLS connection that ends without close_notify
        raises instead of looking like a normal end of data."""
        sock = socket.create_connection(("127.0.0.1", self.port(name)), timeout=10)
        if tls:
            sock = self.trusting.wrap_socket(sock, server_hostname="localhost",
                                             suppress_ragged_eofs=not clean_end_only)
        sock.sendall(request)
        return sock


def read_head(sock):
    data = b""
    while b"\r\n\r\n" not in data:
        piece = sock.recv(1)
        if not piece:
            break
        data += piece
    return data.decode("latin-1")


def read_exactly(sock, n):
    data = b""
    while len(data) < n:
        piece = sock.recv(n - len(data))
        if not piece:
            break
        data += piece
    return data


class Checks:
    def __init__(self, service):
        self.s = service
        self.url = service.env["QX_TEST_URL"]
        self.plain = service.env["QX_TEST_PLAIN_URL"]

    # --- TLS ------------------------------------------------------------------

    def check_trusted_listener_serves_localhost_name(self):
        assert self.url.startswith("https://localhost:")
        status, _, body, _ = self.s.get(self.url + "/hello?body=hi")
        assert (status, body) == (200, b"hi"), (status, body)

    def check_tls12_only_client_is_accepted(self):
        context = ssl.create_default_context(cafile=self.s.env["QX_TEST_CA"])
        context.maximum_version = ssl.TLSVersion.TLSv1_2
        with urllib.request.urlopen(self.url + "/x?body=ok", context=context, timeout=30) as r:
            assert r.read() == b"ok"

    def check_tls11_listener_speaks_tls11_only(self):
        url = self.s.env.get("QX_TEST_TLS11_URL", "")
        if not url:
            return  # this machine's OpenSSL can no longer make such a server
        port = urllib.parse.urlsplit(url).port
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            for version, accepted in ((ssl.TLSVersion.TLSv1_1, True), (ssl.TLSVersion.TLSv1_2, False)):
                context = ssl.create_default_context(cafile=self.s.env["QX_TEST_CA"])
                context.set_ciphers("DEFAULT:@SECLEVEL=0")
                context.minimum_version = context.maximum_version = version
                try:
                    with socket.create_connection(("127.0.0.1", port), timeout=30) as sock:
                        with context.wrap_socket(sock, server_hostname="localhost") as tls:
                            assert tls.version() == "TLSv1.1", tls.version()
                except ssl.SSLError:
                    assert not accepted, version
                else:
                    assert accepted, version

    def check_bad_certificates_are_refused(self):
        cases = [("QX_TEST_UNTRUSTED_URL", "unable to get local issuer certificate"),
                 ("QX_TEST_EXPIRED_URL", "certificate has expired"),
                 ("QX_TEST_WRONGHOST_URL", "Hostname mismatch")]
        for name, reason in cases:
            try:
                self.s.get(self.s.env[name] + "/x")
            except urllib.error.URLError as error:
                assert isinstance(error.reason, ssl.SSLCertVerificationError), (name, error)
                assert reason in str(error.reason), (name, str(error.reason))
            else:
                raise AssertionError("%s was accepted" % name)

    def check_bad_certificate_listeners_still_serve_without_verification(self):
        context = ssl._create_unverified_context()
        for name in ("QX_TEST_UNTRUSTED_URL", "QX_TEST_EXPIRED_URL", "QX_TEST_WRONGHOST_URL"):
            with urllib.request.urlopen(self.s.env[name] + "/x?body=served", context=context,
                                        timeout=30) as response:
                assert response.read() == b"served", name

    def check_absolute_form_target_is_accepted(self):
        for name, tls, scheme in (("QX_TEST_URL", True, "https"),
                                  ("QX_TEST_PLAIN_URL", False, "http")):
            port = self.s.port(name)
            request = ("GET %s://localhost:%d/abs?body=absolute&tag=abs HTTP/1.1\r\n"
                       "Host: localhost:%d\r\nConnection: close\r\n\r\n" % (scheme, port, port))
            with self.s.raw(name, request.encode(), tls) as sock:
                head = read_head(sock)
                assert head.startswith("HTTP/1.1 200"), head
                assert read_exactly(sock, 8) == b"absolute"
        logged = self.s.requests("abs")
        assert [entry["path"] for entry in logged] == ["/abs", "/abs"], logged

    # --- bodies and framing ---------------------------------------------------

    def check_status_and_headers(self):
        status, headers, _, _ = self.s.get(self.url + "/x?status=418&hdr=X-One:1&hdr=X-Two:a%3Ab")
        assert status == 418, status
        assert headers["X-One"] == "1" and headers["X-Two"] == "a:b", dict(headers)

    def check_generated_body_pattern(self):
        for size in (0, 1, 251, 252, 100000):
            status, headers, body, _ = self.s.get(self.url + "/gen?size=%d" % size)
            assert status == 200 and body == pattern(size), size
            assert headers["Content-Length"] == str(size)

    def check_file_body_and_sha512(self):
        with open(os.path.join(self.s.files, "sample.bin"), "rb") as f:
            expected = f.read()
        _, _, body, _ = self.s.get(self.url + "/f?file=sample.bin")
        assert body == expected
        digest = base64.b64encode(hashlib.sha512(expected).digest())
        assert self.s.control("/__sha512?file=sample.bin") == digest
        generated = base64.b64encode(hashlib.sha512(pattern(70000)).digest())
        assert self.s.control("/__sha512?size=70000") == generated
        status, _, _, _ = self.s.get(self.url + "/f?file=missing.bin")
        assert status == 400, status
        status, _, _, _ = self.s.get(self.url + "/f?file=../service.env")
        assert status == 400, status

    def check_declared_length_differs_from_body(self):
        with self.s.raw("QX_TEST_URL", b"GET /x?body=abc&len=10 HTTP/1.1\r\nHost: x\r\n\r\n") as sock:
            head = read_head(sock)
            assert "Content-Length: 10\r\n" in head, head
            assert read_exactly(sock, 10) == b"abc"  # then the server closes

    def check_no_length_ends_with_close(self):
        with self.s.raw("QX_TEST_URL", b"GET /x?size=5000&nolen=1 HTTP/1.1\r\nHost: x\r\n\r\n") as sock:
            head = read_head(sock)
            assert "Content-Length" not in head and "Connection: close" in head, head
            assert read_exactly(sock, 6000) == pattern(5000)

    def check_chunked_encoding(self):
        with self.s.raw("QX_TEST_URL", b"GET /x?size=70000&chunked=1 HTTP/1.1\r\nHost: x\r\n\r\n") as sock:
            head = read_head(sock)
            assert "Transfer-Encoding: chunked" in head and "Content-Length" not in head, head
            assert read_exactly(sock, 8).startswith(b"8000\r\n")
        _, _, body, _ = self.s.get(self.url + "/x?size=70000&chunked=1")
        assert body == pattern(70000)

    def check_head_has_no_body(self):
        with self.s.raw("QX_TEST_URL", b"HEAD /x?size=10 HTTP/1.1\r\nHost: x\r\n\r\n"
                                       b"GET /x?body=next HTTP/1.1\r\nHost: x\r\n\r\n") as sock:
            assert "Content-Length: 10" in read_head(sock)
            assert read_head(sock).startswith("HTTP/1.1 200")
            assert read_exactly(sock, 4) == b"next"

    # --- timing and faults ----------------------------------------------------

    def check_delay_before_status_line(self):
        start = time.monotonic()
        self.s.get(self.url + "/x?delay=300")
        assert time.monotonic() - start >= 0.3

    def check_chunk_delay_between_pieces(self):
        start = time.monotonic()
        _, _, body, _ = self.s.get(self.url + "/x?size=%d&chunk_delay=200" % (3 * 32768))
        assert time.monotonic() - start >= 0.4 and body == pattern(3 * 32768)

    def check_stall_after_holds_connection_open(self):
        with self.s.raw("QX_TEST_URL", b"GET /x?size=1000&stall_after=100 HTTP/1.1\r\nHost: x\r\n\r\n") as sock:
            assert "Content-Length: 1000" in read_head(sock)
            assert read_exactly(sock, 100) == pattern(100)
            sock.settimeout(1.5)
            try:
                more = sock.recv(10)
            except (socket.timeout, TimeoutError):
                more = None
            assert more is None, more

    def check_drop_after_resets_connection(self):
        for name, tls in (("QX_TEST_URL", True), ("QX_TEST_PLAIN_URL", False)):
            request = b"GET /x?size=1000&drop_after=100 HTTP/1.1\r\nHost: x\r\n\r\n"
            with self.s.raw(name, request, tls, clean_end_only=True) as sock:
                received, reset = b"", False
                try:
                    head = read_head(sock)
                    assert "Content-Length: 1000" in head, head
                    while True:
                        piece = sock.recv(4096)
                        if not piece:
                            break
                        received += piece
                except ConnectionResetError:
                    reset = True
                except ssl.SSLEOFError:
                    reset = True  # all TLS can tell of a reset: no close_notify
                assert reset, (name, received)
                assert received == pattern(100), (name, len(received))

    def check_endless_body(self):
        with self.s.raw("QX_TEST_URL", b"GET /x?endless=1 HTTP/1.1\r\nHost: x\r\n\r\n") as sock:
            head = read_head(sock)
            assert "Content-Length" not in head, head
            assert read_exactly(sock, 3_000_000) == pattern(3_000_000)
        status, _, _, _ = self.s.get(self.url + "/x")
        assert status == 200

    # --- redirects and sequences ----------------------------------------------

    def check_redirect_to_url(self):
        target = self.url + "/landed?body=here"
        status, _, body, final = self.s.get(self.url + "/x?redirect=" + urllib.parse.quote(target))
        assert (status, body, final) == (200, b"here", target), (status, body, final)

    def check_redirect_https_to_http(self):
        target = self.plain + "/landed?body=plain"
        status, _, body, final = self.s.get(self.url + "/x?redirect=" + urllib.parse.quote(target))
        assert (status, body, final) == (200, b"plain", target)

    def check_hops_count_down_then_serve(self):
        status, _, body, final = self.s.get(self.url + "/hop?hops=3&body=end&tag=hops3")
        assert (status, body) == (200, b"end"), (status, body)
        assert "hops=0" in final, final
        hops = [dict(urllib.parse.parse_qsl(e["query"]))["hops"] for e in self.s.requests("hops3")]
        assert hops == ["3", "2", "1", "0"], hops

    def check_hops_past_ten_is_a_loop_for_clients(self):
        status, headers, _, _ = self.s.get(self.url + "/hop?hops=11")
        assert status == 302 and "hops=" in headers["Location"], status

    def check_redirect_status_is_chosen_per_request(self):
        class NoFollow(urllib.request.HTTPRedirectHandler):
            def redirect_request(self, *args, **kwargs):
                return None
        opener = urllib.request.build_opener(NoFollow, urllib.request.HTTPSHandler(context=self.s.trusting))
        for code in (300, 301, 303, 307, 308):
            status, headers, _, _ = self.s.get(
                self.url + "/x?redirect=/t&redirect_status=%d&tag=rs%d" % (code, code), opener=opener)
            assert (status, headers["Location"]) == (code, "/t"), (code, status)
            status, headers, _, _ = self.s.get(
                self.url + "/x?hops=1&redirect_status=%d" % code, opener=opener)
            assert status == code and "hops=0" in headers["Location"], (code, status)
        status, _, _, _ = self.s.get(self.url + "/x?redirect=/t&redirect_status=200", opener=opener)
        assert status == 400, status

    def check_status_sequence(self):
        url = self.url + "/s?seq=one&statuses=503,503,200&body=done"
        answers = [self.s.get(url)[0::2] for _ in range(4)]
        assert answers == [(503, b"sequence answer 503")] * 2 + [(200, b"done")] * 2, answers
        assert self.s.get(self.url + "/s?seq=two&statuses=500")[0] == 500

    # --- recording and control ------------------------------------------------

    def check_post_is_recorded_with_headers_in_order(self):
        self.s.get(self.url + "/up?tag=post1", data=b"payload \x00\xff",
                   headers={"X-First": "1", "X-Second": "2"}, method="POST")
        self.s.get(self.plain + "/up?tag=post1")
        logged = self.s.requests("post1")
        assert [e["method"] for e in logged] == ["POST", "GET"], logged
        first = logged[0]
        assert base64.b64decode(first["body_b64"]) == b"payload \x00\xff"
        names = [name for name, _ in first["headers"]]
        assert names.index("X-First") < names.index("X-Second"), names
        assert ["Content-Length", "10"] in first["headers"], first["headers"]
        assert first["path"] == "/up" and first["query"] == "tag=post1"
        by_path = json.loads(self.s.control("/__requests?path=/up"))
        assert len(by_path) == 2

    def check_fixed_route(self):
        route = {"status": 201, "headers": {"X-Route": "yes"}, "body": "{\"a\":1}"}
        self.s.control("/__route?path=/api/v3/getDesktopInstallerManifest",
                       json.dumps(route).encode())
        for method, data in (("GET", None), ("POST", b"{}")):
            status, headers, body, _ = self.s.get(
                self.url + "/api/v3/getDesktopInstallerManifest?status=500", data=data,
                method=method)
            assert (status, headers["X-Route"], body) == (201, "yes", b"{\"a\":1}"), method
        binary = {"status": 200, "body_b64": base64.b64encode(b"\x00\x01").decode()}
        self.s.control("/__route?path=/bin", json.dumps(binary).encode())
        assert self.s.get(self.plain + "/bin")[2] == b"\x00\x01"

    def check_reset_clears_everything(self):
        self.s.control("/__route?path=/r", json.dumps({"status": 204}).encode())
        self.s.get(self.url + "/r?tag=reset")
        self.s.get(self.url + "/q?seq=reset&statuses=503,200")
        self.s.control("/__reset", b"")
        assert self.s.requests("reset") == []
        assert self.s.get(self.url + "/r?body=x")[0::2] == (200, b"x")
        assert self.s.get(self.url + "/q?seq=reset&statuses=503,200")[0] == 503

    # --- proxy ----------------------------------------------------------------

    def check_proxy_connect_tunnel(self):
        proxy = urllib.parse.urlsplit(self.s.env["QX_TEST_PROXY"])
        port = self.s.port("QX_TEST_URL")
        connection = http.client.HTTPSConnection(proxy.hostname, proxy.port, timeout=30,
                                                 context=self.s.trusting)
        connection.set_tunnel("localhost", port)
        connection.request("GET", "/tunnel?body=through&tag=tunnel")
        response = connection.getresponse()
        assert (response.status, response.read()) == (200, b"through")
        connection.close()
        assert "localhost:%d" % port in json.loads(self.s.control("/__proxy_log"))
        assert len(self.s.requests("tunnel")) == 1

    def check_proxy_forwards_plain_http(self):
        opener = urllib.request.build_opener(
            urllib.request.ProxyHandler({"http": self.s.env["QX_TEST_PROXY"]}))
        url = self.plain + "/fwd?body=forwarded&tag=fwd"
        status, _, body, _ = self.s.get(url, opener=opener)
        assert (status, body) == (200, b"forwarded"), (status, body)
        assert url in json.loads(self.s.control("/__proxy_log"))

    def check_proxy_refuses_other_hosts(self):
        proxy = urllib.parse.urlsplit(self.s.env["QX_TEST_PROXY"])
        with socket.create_connection((proxy.hostname, proxy.port), timeout=10) as sock:
            sock.sendall(b"CONNECT example.invalid:443 HTTP/1.1\r\nHost: example.invalid:443\r\n\r\n")
            assert read_head(sock).startswith("HTTP/1.1 502")
        assert "example.invalid:443" in json.loads(self.s.control("/__proxy_log"))

    def check_challenging_proxy_asks_then_tunnels(self):
        proxy = urllib.parse.urlsplit(self.s.env["QX_TEST_CHALLENGE_PROXY"])
        port = urllib.parse.urlsplit(self.s.env["QX_TEST_URL"]).port
        target = b"localhost:%d" % port
        with socket.create_connection((proxy.hostname, proxy.port), timeout=10) as sock:
            sock.sendall(b"CONNECT " + target + b" HTTP/1.1\r\nHost: " + target + b"\r\n\r\n")
            head = read_head(sock)
            assert head.startswith("HTTP/1.1 407") and 'Proxy-Authenticate: Basic realm="qx-test"' in head, head
            read_exactly(sock, len(b"proxy credentials needed"))
            # The same connection, now with credentials.
            sock.sendall(b"CONNECT " + target + b" HTTP/1.1\r\nHost: " + target +
                         b"\r\nProxy-Authorization: Basic dTpw\r\n\r\n")
            assert read_head(sock).startswith("HTTP/1.1 200")
        seen = [r for r in json.loads(self.s.control("/__proxy_requests"))
                if r["listener"] == "challenging-proxy" and r["target"] == target.decode()]
        assert [r["proxy_authorization"] for r in seen[-2:]] == [None, "Basic dTpw"], seen


def main():
    passed = failed = 0
    with tempfile.TemporaryDirectory(prefix="qx_service_selftest_") as root:
        service = Service(root)
        try:
            checks = Checks(service)
            for name in sorted(n for n in dir(checks) if n.startswith("check_")):
                try:
                    getattr(checks, name)()
                    passed += 1
                    print("ok   " + name)
                except Exception:
                    failed += 1
                    print("FAIL " + name)
                    traceback.print_exc()
        finally:
            service.stop()
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
