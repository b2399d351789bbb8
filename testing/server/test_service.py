#!/usr/bin/env python3
"""HTTPS/HTTP test service for the updater's tests.

Starts the behaviour listeners (trusted HTTPS, untrusted, expired, wrong host,
plain HTTP) and a CONNECT proxy on free loopback ports, writes their addresses
to an env file and serves until killed. What a response looks like is decided
by the query string of the request; see testing/README.md.
"""

import argparse
import base64
import fcntl
import hashlib
import json
import os
import select
import shlex
import signal
import socket
import socketserver
import ssl
import struct
import sys
import termios
import threading
import time
import urllib.parse
import warnings
from http.server import BaseHTTPRequestHandler

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import certs  # noqa: E402

PIECE = 32 * 1024
STALL_LIMIT_S = 600
# Bytes i % 251 for any offset: a slice of this starting at offset % 251 is
# long enough for one piece.
PATTERN = bytes(range(251)) * (2 * PIECE // 251 + 2)


class ClientGone(Exception):
    """The peer closed or reset the connection while we were sending."""


class ServiceState:
    """Everything the listeners share: request log, routes, sequences, proxy log."""

    def __init__(self, files_dir):
        self.files_dir = files_dir
        self.lock = threading.Lock()
        self.reset()

    def reset(self):
        with self.lock:
            self.requests = []
            self.routes = {}
            self.route_hits = {}
            self.sequences = {}
            self.proxy_targets = []
            self.proxy_requests = []

    def record(self, entry):
        with self.lock:
            self.requests.append(entry)

    def next_in_sequence(self, seq_id):
        with self.lock:
            count = self.sequences.get(seq_id, 0)
            self.sequences[seq_id] = count + 1
            return count

    def file_path(self, name):
        """The served file called `name`, or None when it is missing or outside the folder."""
        if not self.files_dir or not name or "/" in name or "\\" in name or name in (".", ".."):
            return None
        path = os.path.join(self.files_dir, name)
        return path if os.path.isfile(path) else None


def generated_pieces(size, start=0, piece=PIECE):
    """The generated body (byte i is i % 251) from `start`, in pieces of at most
    `piece` bytes; endless when size is None."""
    offset = start
    while size is None or offset < size:
        n = piece if size is None else min(piece, size - offset)
        begin = offset % 251
        yield PATTERN[begin:begin + n]
        offset += n


def file_pieces(path):
    with open(path, "rb") as f:
        while True:
            data = f.read(PIECE)
            if not data:
                return
            yield data


def split_target(target):
    """(path, query) of an origin-form or absolute-form request target."""
    if target.startswith(("http://", "https://")):
        parts = urllib.parse.urlsplit(target)
        return parts.path or "/", parts.query
    path, _, query = target.partition("?")
    return path, query


class Behaviour:
    """The parsed query string of one request."""

    def __init__(self, query):
        self.pairs = urllib.parse.parse_qsl(query, keep_blank_values=True)
        self.values = {}
        for name, value in self.pairs:
            self.values.setdefault(name, value)

    def text(self, name, default=None):
        return self.values.get(name, default)

    def number(self, name, default=None):
        value = self.values.get(name)
        if value is None or value == "":
            return default
        return int(value)

    def flag(self, name):
        return self.values.get(name, "0") not in ("", "0")

    def headers(self):
        result = []
        for name, value in self.pairs:
            if name == "hdr" and ":" in value:
                header, _, content = value.partition(":")
                result.append((header.strip(), content.strip()))
        return result

    def query_with(self, name, value):
        pairs = [(n, value if n == name else v) for n, v in self.pairs]
        return urllib.parse.urlencode(pairs)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "QxTestService"
    sys_version = ""

    def log_message(self, fmt, *args):
        pass

    # --- connection setup ---------------------------------------------------

    def setup(self):
        # The TLS handshake runs here, in the connection's own thread, so a
        # client that refuses the certificate does not hold up the accept loop.
        context = getattr(self.server, "tls_context", None)
        if context is not None:
            self.request.settimeout(30)
            self.request = context.wrap_socket(self.request, server_side=True)
            self.request.settimeout(None)
        self.dropped = False
        super().setup()

    def handle(self):
        try:
            super().handle()
        except (ConnectionError, ssl.SSLError, socket.timeout, ClientGone):
            self.close_connection = True

    def finish(self):
        if self.dropped:
            return
        try:
            super().finish()
        except OSError:
            pass

    # --- dispatch -----------------------------------------------------------

    def do_GET(self):
        self.dispatch()

    do_POST = do_PUT = do_HEAD = do_DELETE = do_PATCH = do_OPTIONS = do_GET

    def dispatch(self):
        state = self.server.state
        path, query = split_target(self.path)
        body = self.read_request_body()
        if path.startswith("/__"):
            self.control(state, path, query, body)
            return
        state.record({
            "method": self.command,
            "target": self.path,
            "path": path,
            "query": query,
            "headers": [[name, value] for name, value in self.headers.items()],
            "body_b64": base64.b64encode(body).decode("ascii"),
            "listener": self.server.name,
        })
        with state.lock:
            answers = state.routes.get(path)
            route = None
            if answers is not None:
                # The k-th request gets the k-th answer; the last one repeats.
                route = answers[min(state.route_hits.get(path, 0), len(answers) - 1)]
                state.route_hits[path] = state.route_hits.get(path, 0) + 1
        if route is not None:
            self.send_fixed(route["status"], route["headers"], route["body"])
            return
        try:
            self.serve_behaviour(state, path, Behaviour(query))
        except ValueError as error:
            self.send_fixed(400, [("Content-Type", "text/plain")], str(error).encode())

    def read_request_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            return self.read_chunked_body()
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def read_chunked_body(self):
        body = b""
        while True:
            size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
            if size == 0:
                while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                    pass
                return body
            body += self.rfile.read(size)
            self.rfile.readline()

    # --- control endpoints --------------------------------------------------

    def control(self, state, path, query, body):
        params = dict(urllib.parse.parse_qsl(query, keep_blank_values=True))
        if path == "/__requests":
            self.send_json(self.matching_requests(state, params))
        elif path == "/__proxy_log":
            with state.lock:
                self.send_json(list(state.proxy_targets))
        elif path == "/__proxy_requests":
            with state.lock:
                self.send_json(list(state.proxy_requests))
        elif path == "/__reset" and self.command == "POST":
            state.reset()
            self.send_json({"ok": True})
        elif path == "/__route" and self.command == "POST" and params.get("path"):
            self.add_route(state, params["path"], body)
        elif path == "/__sha512":
            self.send_sha512(state, params)
        else:
            self.send_fixed(404, [("Content-Type", "text/plain")], b"unknown control endpoint")

    @staticmethod
    def matching_requests(state, params):
        tag, path = params.get("tag"), params.get("path")
        with state.lock:
            entries = list(state.requests)
        result = []
        for entry in entries:
            if path is not None and entry["path"] != path:
                continue
            if tag is not None and ("tag", tag) not in urllib.parse.parse_qsl(
                    entry["query"], keep_blank_values=True):
                continue
            result.append(entry)
        return result

    @staticmethod
    def parse_answer(answer):
        if "body_b64" in answer:
            content = base64.b64decode(answer["body_b64"], validate=True)
        else:
            content = answer.get("body", "").encode("utf-8")
        return {"status": int(answer.get("status", 200)),
                "headers": list(answer.get("headers", {}).items()),
                "body": content}

    def add_route(self, state, path, body):
        """A fixed answer, or {"responses": [...]} answered in turn (the last repeats)."""
        try:
            spec = json.loads(body or b"{}")
            answers = [self.parse_answer(a) for a in spec["responses"]] if "responses" in spec \
                else [self.parse_answer(spec)]
            if not answers:
                raise ValueError("no responses")
        except (ValueError, TypeError, AttributeError, KeyError) as error:
            self.send_fixed(400, [("Content-Type", "text/plain")], ("bad route: %s" % error).encode())
            return
        with state.lock:
            state.routes[path] = answers
            state.route_hits[path] = 0
        self.send_json({"ok": True})

    def send_sha512(self, state, params):
        digest = hashlib.sha512()
        if "size" in params:
            pieces = generated_pieces(int(params["size"]))
        elif state.file_path(params.get("file")):
            pieces = file_pieces(state.file_path(params["file"]))
        else:
            self.send_fixed(404, [("Content-Type", "text/plain")], b"no such body")
            return
        for piece in pieces:
            digest.update(piece)
        text = base64.b64encode(digest.digest())
        self.send_fixed(200, [("Content-Type", "text/plain")], text)

    # --- behaviours ---------------------------------------------------------

    def serve_behaviour(self, state, path, behaviour):
        delay = behaviour.number("delay", 0)
        if delay > 0:
            time.sleep(delay / 1000.0)
        hops = behaviour.number("hops", 0)
        if hops > 0:
            self.send_redirect(self.own_url(path, behaviour.query_with("hops", str(hops - 1))),
                               behaviour)
            return
        if behaviour.text("redirect"):
            self.send_redirect(behaviour.text("redirect"), behaviour)
            return
        status = behaviour.number("status", 200)
        if behaviour.text("seq") is not None:
            statuses = [int(s) for s in behaviour.text("statuses", "200").split(",") if s.strip()]
            index = state.next_in_sequence(behaviour.text("seq"))
            status = statuses[min(index, len(statuses) - 1)] if statuses else 200
            if status != 200:
                body = ("sequence answer %d" % status).encode()
                self.send_fixed(status, behaviour.headers() + [("Content-Type", "text/plain")], body)
                return
        self.send_body(status, behaviour, self.body_source(state, behaviour))

    def own_url(self, path, query):
        scheme = "https" if getattr(self.server, "tls_context", None) else "http"
        host = self.headers.get("Host") or "localhost:%d" % self.server.server_address[1]
        return "%s://%s%s?%s" % (scheme, host, path, query)

    def send_redirect(self, location, behaviour):
        status = behaviour.number("redirect_status", 302)
        if not 300 <= status <= 399:
            raise ValueError("redirect_status must be a 3xx status")
        self.send_fixed(status, [("Location", location)] + behaviour.headers(), b"")

    def body_source(self, state, behaviour):
        """(total size or None for endless, iterator of pieces)."""
        if behaviour.flag("endless"):
            return None, generated_pieces(None)
        if behaviour.text("file") is not None:
            path = state.file_path(behaviour.text("file"))
            if path is None:
                raise ValueError("no such file: %s" % behaviour.text("file"))
            return os.path.getsize(path), file_pieces(path)
        if behaviour.text("size") is not None:
            size = behaviour.number("size")
            piece = behaviour.number("piece", PIECE)
            if not 1 <= piece <= PIECE:
                raise ValueError("piece must be 1..%d" % PIECE)
            return size, generated_pieces(size, piece=piece)
        text = behaviour.text("body", "").encode("utf-8")
        return len(text), iter([text] if text else [])

    def send_body(self, status, behaviour, source):
        size, pieces = source
        chunked = behaviour.flag("chunked")
        declared = behaviour.number("len")
        no_length = behaviour.flag("nolen") or (size is None and not chunked and declared is None)
        self.send_response(status)
        for name, value in behaviour.headers():
            self.send_header(name, value)
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        elif declared is not None:
            self.send_header("Content-Length", str(declared))
        elif not no_length:
            self.send_header("Content-Length", str(size))
        # Without a length the end of the body is the end of the connection;
        # a wrong declared length leaves the connection useless afterwards.
        if no_length or declared is not None:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if self.command == "HEAD":
            return
        limit = behaviour.number("stall_after")
        if limit is None:
            limit = behaviour.number("drop_after")
        sent = self.send_pieces(pieces, chunked, limit, behaviour.number("chunk_delay", 0))
        if behaviour.number("stall_after") is not None and sent >= limit:
            self.stall()
        elif behaviour.number("drop_after") is not None and sent >= limit:
            self.drop()
        elif chunked:
            self.wfile.write(b"0\r\n\r\n")

    def send_pieces(self, pieces, chunked, limit, chunk_delay):
        sent = 0
        for index, piece in enumerate(pieces):
            if limit is not None:
                piece = piece[:max(0, limit - sent)]
            if index > 0 and chunk_delay > 0:
                time.sleep(chunk_delay / 1000.0)
            if piece:
                self.write_piece(piece, chunked)
                sent += len(piece)
            if limit is not None and sent >= limit:
                break
        return sent

    def write_piece(self, piece, chunked):
        try:
            if chunked:
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            else:
                self.wfile.write(piece)
        except (OSError, ValueError) as error:
            raise ClientGone() from error

    def stall(self):
        """Keeps the connection open without sending until the client leaves."""
        self.close_connection = True
        deadline = time.monotonic() + STALL_LIMIT_S
        while time.monotonic() < deadline and not self.server.stopping.is_set():
            readable, _, _ = select.select([self.request], [], [], 1.0)
            if not readable:
                continue
            try:
                if not self.request.recv(4096):
                    return
            except ssl.SSLWantReadError:
                continue
            except OSError:
                return

    def drop(self):
        """Resets the connection: SO_LINGER 0 makes close() send RST."""
        self.close_connection = True
        self.wait_until_peer_has_everything()
        self.request.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.dropped = True
        self.rfile.close()  # it holds a reference that would delay the close
        self.request.close()

    def wait_until_peer_has_everything(self):
        # A reset can overtake bytes still unacknowledged (seen on loopback),
        # and then the client would not get the N bytes it was promised.
        deadline = time.monotonic() + 2
        while time.monotonic() < deadline:
            unacknowledged = fcntl.ioctl(self.request.fileno(), termios.TIOCOUTQ,
                                         struct.pack("i", 0))
            if struct.unpack("i", unacknowledged)[0] == 0:
                break
            time.sleep(0.01)
        time.sleep(0.05)

    def send_fixed(self, status, headers, body):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD" and body:
            self.wfile.write(body)

    def send_json(self, value):
        self.send_fixed(200, [("Content-Type", "application/json")],
                        json.dumps(value).encode("utf-8"))


class Listener(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True
    block_on_close = False

    def __init__(self, name, state, stopping, handler, tls_context=None):
        self.name = name
        self.state = state
        self.stopping = stopping
        self.tls_context = tls_context
        super().__init__(("127.0.0.1", 0), handler)

    def handle_error(self, request, client_address):
        # A client that refuses our certificate or goes away is part of the tests.
        error = sys.exc_info()[1]
        if isinstance(error, (ConnectionError, ssl.SSLError, socket.timeout, ClientGone)):
            return
        super().handle_error(request, client_address)

    @property
    def port(self):
        return self.server_address[1]


# --- proxy ------------------------------------------------------------------

LOOPBACK_NAMES = ("localhost", "127.0.0.1")


def loopback_address(host_port, default_port):
    """(host, port) to connect to, or None for anything that is not loopback."""
    host, _, port = host_port.rpartition(":")
    if not host or not port.isdigit():
        host, port = host_port, str(default_port)
    host = host.strip("[]")
    if host.lower() not in LOOPBACK_NAMES:
        return None
    return "127.0.0.1", int(port)


def pump(source, target):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            target.sendall(data)
    except OSError:
        pass
    finally:
        try:
            target.shutdown(socket.SHUT_WR)
        except OSError:
            pass


def relay(client, upstream):
    """Copies both directions until both sides are done."""
    back = threading.Thread(target=pump, args=(upstream, client), daemon=True)
    back.start()
    pump(client, upstream)
    back.join()


class ProxyHandler(BaseHTTPRequestHandler):
    """A forward proxy for loopback targets that records what it was asked for."""

    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    # Answers 407 to a request without Proxy-Authorization (ChallengingProxyHandler).
    challenge = False

    def record(self, target):
        with self.server.state.lock:
            self.server.state.proxy_targets.append(target)
            self.server.state.proxy_requests.append({
                "listener": self.server.name, "method": self.command, "target": target,
                "proxy_authorization": self.headers.get("Proxy-Authorization")})

    def challenged(self):
        """Answers 407 (keeping the connection) when the request carries no
        credentials and this proxy asks for them; any credentials pass."""
        if not self.challenge or self.headers.get("Proxy-Authorization"):
            return False
        body = b"proxy credentials needed"
        self.send_response(407)
        self.send_header("Proxy-Authenticate", 'Basic realm="qx-test"')
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        return True

    def refuse(self, status, text):
        body = text.encode()
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True

    def do_CONNECT(self):
        self.record(self.path)
        if self.challenged():
            return
        address = loopback_address(self.path, 443)
        if address is None:
            self.refuse(502, "only loopback targets")
            return
        try:
            upstream = socket.create_connection(address, timeout=10)
        except OSError:
            self.refuse(502, "cannot reach target")
            return
        upstream.settimeout(None)
        self.send_response(200, "Connection established")
        self.end_headers()
        self.wfile.flush()
        self.close_connection = True
        with upstream:
            relay(self.connection, upstream)

    def do_GET(self):
        if not self.path.startswith("http://"):
            self.refuse(400, "a proxy request needs an absolute http:// URL")
            return
        self.record(self.path)
        if self.challenged():
            length = int(self.headers.get("Content-Length") or 0)
            if length > 0:
                self.rfile.read(length)
            return
        parts = urllib.parse.urlsplit(self.path)
        address = loopback_address(parts.netloc, 80)
        if address is None:
            self.refuse(502, "only loopback targets")
            return
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        try:
            upstream = socket.create_connection(address, timeout=10)
        except OSError:
            self.refuse(502, "cannot reach target")
            return
        upstream.settimeout(None)
        self.close_connection = True
        with upstream:
            upstream.sendall(self.forwarded_head(parts) + body)
            self.relay_response(upstream)

    do_POST = do_PUT = do_HEAD = do_DELETE = do_PATCH = do_OPTIONS = do_GET

    def forwarded_head(self, parts):
        target = parts.path or "/"
        if parts.query:
            target += "?" + parts.query
        lines = ["%s %s HTTP/1.1" % (self.command, target)]
        for name, value in self.headers.items():
            if name.lower() in ("connection", "proxy-connection", "proxy-authorization",
                                "keep-alive"):
                continue
            lines.append("%s: %s" % (name, value))
        lines.append("Connection: close")
        return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")

    def relay_response(self, upstream):
        """Passes the answer on, marked so the client does not reuse this connection."""
        head = b""
        while b"\r\n\r\n" not in head:
            data = upstream.recv(65536)
            if not data:
                break
            head += data
        head, separator, rest = head.partition(b"\r\n\r\n")
        lines = [line for line in head.split(b"\r\n")
                 if not line.lower().startswith(b"connection:")]
        self.connection.sendall(b"\r\n".join(lines + [b"Connection: close"]) + separator + rest)
        pump(upstream, self.connection)


class ChallengingProxyHandler(ProxyHandler):
    """The same proxy, asking every request for Basic credentials first."""

    challenge = True


# --- startup ----------------------------------------------------------------

def tls_context(cert_path, key_path):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    # Wine's WinHTTP speaks at most TLS 1.2.
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(cert_path, key_path)
    return context


def tls11_only_context(cert_path, key_path):
    """A server stuck on TLS 1.1, for clients that must refuse it; None when
    this machine's OpenSSL can no longer speak it."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)  # naming TLS 1.1 is the point here
            # TLS 1.1 needs security level 0 in OpenSSL 3 (its SHA-1 signatures).
            context.set_ciphers("DEFAULT:@SECLEVEL=0")
            context.minimum_version = ssl.TLSVersion.TLSv1_1
            context.maximum_version = ssl.TLSVersion.TLSv1_1
    except (ssl.SSLError, ValueError, AttributeError):
        return None
    context.load_cert_chain(cert_path, key_path)
    return context


def write_env_file(path, values):
    temporary = path + ".tmp"
    with open(temporary, "w") as f:
        for name, value in values.items():
            f.write("export %s=%s\n" % (name, shlex.quote(value)))
    os.replace(temporary, path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--env-file", required=True)
    parser.add_argument("--workdir", required=True, help="folder for this run's certificates")
    parser.add_argument("--files", default="", help="folder whose files file=NAME serves")
    args = parser.parse_args()

    paths = certs.make_run_certificates(args.workdir)
    files_dir = os.path.abspath(args.files) if args.files else ""
    state = ServiceState(files_dir)
    stopping = threading.Event()

    def https(name, cert):
        return Listener(name, state, stopping, Handler, tls_context(paths[cert], paths["key"]))

    listeners = {
        "QX_TEST_URL": https("trusted", "good"),
        "QX_TEST_UNTRUSTED_URL": https("untrusted", "untrusted"),
        "QX_TEST_EXPIRED_URL": https("expired", "expired"),
        "QX_TEST_WRONGHOST_URL": https("wronghost", "wronghost"),
        "QX_TEST_PLAIN_URL": Listener("plain", state, stopping, Handler),
    }
    tls11 = tls11_only_context(paths["good"], paths["key"])
    if tls11 is not None:
        listeners["QX_TEST_TLS11_URL"] = Listener("tls11", state, stopping, Handler, tls11)
    proxy = Listener("proxy", state, stopping, ProxyHandler)
    challenging_proxy = Listener("challenging-proxy", state, stopping, ChallengingProxyHandler)
    servers = list(listeners.values()) + [proxy, challenging_proxy]
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()

    env = {}
    for name, server in listeners.items():
        scheme = "https" if server.tls_context else "http"
        env[name] = "%s://localhost:%d" % (scheme, server.port)
    env["QX_TEST_PROXY"] = "http://127.0.0.1:%d" % proxy.port
    env["QX_TEST_CHALLENGE_PROXY"] = "http://127.0.0.1:%d" % challenging_proxy.port
    env["QX_TEST_CA"] = paths["ca"]
    env["QX_TEST_UNTRUSTED_CA"] = paths["untrusted_ca"]
    env["QX_TEST_FILES"] = files_dir
    env["QX_TEST_SERVICE_PID"] = str(os.getpid())

    finished = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: finished.set())
    signal.signal(signal.SIGINT, lambda *_: finished.set())
    write_env_file(args.env_file, env)
    while not finished.wait(3600):
        pass
    # Connection threads are daemons: they end with the process.
    stopping.set()
    for server in servers:
        server.server_close()


if __name__ == "__main__":
    main()
