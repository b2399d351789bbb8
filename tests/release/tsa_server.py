#!/usr/bin/env python3
"""An RFC 3161 time-stamp server on loopback for the release checks.

  tsa_server.py WORKDIR

Makes a time-stamping certificate signed by its own CA (WORKDIR/tsa-ca.pem), answers
time-stamp queries POSTed to any path with `openssl ts -reply`, and prints its URL on one line
once it listens. Runs until it is killed.
"""
import http.server
import os
import subprocess
import sys
import tempfile

WORK = os.path.abspath(sys.argv[1])
CONFIG = """
[tsa]
default_tsa = tsa_config
[tsa_config]
dir = {work}
serial = {work}/tsa-serial
crypto_device = builtin
signer_cert = {work}/tsa.pem
certs = {work}/tsa-ca.pem
signer_key = {work}/tsa.key
signer_digest = sha256
default_policy = 1.3.6.1.4.1.55555.1.1
digests = sha256, sha384, sha512, sha1
accuracy = secs:1
ordering = no
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
"""


def openssl(*args, stdin=None):
    subprocess.run(["openssl", *args], check=True, cwd=WORK, input=stdin,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_keys():
    os.makedirs(WORK, exist_ok=True)
    with open(os.path.join(WORK, "tsa.cnf"), "w") as f:
        f.write(CONFIG.format(work=WORK))
    with open(os.path.join(WORK, "tsa-serial"), "w") as f:
        f.write("01\n")
    with open(os.path.join(WORK, "tsa.ext"), "w") as f:
        f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=critical,timeStamping\n")
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "tsa-ca.key", "-out", "tsa-ca.pem",
            "-days", "2", "-subj", "/CN=Quarix Release Test Time-Stamp CA",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "tsa.key", "-out", "tsa.csr",
            "-subj", "/CN=Quarix Release Test Time-Stamp Authority")
    openssl("x509", "-req", "-in", "tsa.csr", "-CA", "tsa-ca.pem", "-CAkey", "tsa-ca.key", "-CAcreateserial",
            "-days", "2", "-extfile", "tsa.ext", "-out", "tsa.pem")


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with tempfile.TemporaryDirectory(dir=WORK) as tmp:
            with open(os.path.join(tmp, "query.tsq"), "wb") as f:
                f.write(query)
            try:
                openssl("ts", "-reply", "-config", os.path.join(WORK, "tsa.cnf"),
                        "-queryfile", os.path.join(tmp, "query.tsq"), "-out", os.path.join(tmp, "reply.tsr"))
                with open(os.path.join(tmp, "reply.tsr"), "rb") as f:
                    reply = f.read()
            except subprocess.CalledProcessError as e:
                sys.stderr.write("openssl ts failed: %s\n" % e.stderr.decode(errors="replace"))
                self.send_error(500)
                return
        with open(os.path.join(WORK, "requests.log"), "a") as f:
            f.write("%s %d\n" % (self.path, len(query)))
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


def main():
    make_keys()
    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    print("http://127.0.0.1:%d/tsa" % server.server_port, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
