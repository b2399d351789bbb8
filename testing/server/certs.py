"""Certificates for one test run, made with the openssl command line tool.

Two certificate authorities: the run's test CA, which tests trust, and an
untrusted CA that nobody trusts. Server certificates share one key.
"""

import datetime
import os
import subprocess

CA_EXTENSIONS = """\
[ca_ext]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
"""

SERVER_EXTENSIONS = """\
[server_ext]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = {san}
"""

# `openssl ca` is the one subcommand that takes explicit validity dates,
# which the expired certificate needs.
CA_CONFIG = """\
[ca]
default_ca = this_ca
[this_ca]
database = {db}
serial = {db}.serial
new_certs_dir = {dir}
default_md = sha256
policy = any_policy
unique_subject = no
copy_extensions = none
[any_policy]
commonName = supplied
"""


def _openssl(*args, cwd):
    result = subprocess.run(["openssl", *args], cwd=cwd, capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError("openssl %s failed: %s" % (args[0], result.stderr.strip()))


def _stamp(moment):
    return moment.strftime("%Y%m%d%H%M%SZ")


class CertificateFactory:
    def __init__(self, workdir):
        self.dir = os.path.abspath(workdir)
        os.makedirs(self.dir, exist_ok=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def _write(self, name, text):
        with open(self.path(name), "w") as f:
            f.write(text)
        return self.path(name)

    def make_key(self, name):
        _openssl("genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                 "-out", name + ".key", cwd=self.dir)
        return self.path(name + ".key")

    def make_ca(self, name, common_name):
        self.make_key(name)
        ext = self._write(name + ".ext", CA_EXTENSIONS)
        now = datetime.datetime.now(datetime.timezone.utc)
        self._ca_sign(name, name, common_name, ext, "ca_ext",
                      now - datetime.timedelta(days=2), now + datetime.timedelta(days=60),
                      self_sign=True)
        return self.path(name + ".pem")

    def make_server(self, name, ca_name, san, not_before, not_after):
        """A server certificate `name`.pem, signed with the key of `ca_name`."""
        key = self.path("server.key")
        if not os.path.exists(key):
            self.make_key("server")
        ext = self._write(name + ".ext", SERVER_EXTENSIONS.format(san=san))
        self._ca_sign(name, ca_name, name, ext, "server_ext", not_before, not_after,
                      key_name="server")
        return self.path(name + ".pem")

    def _ca_sign(self, name, ca_name, common_name, ext, section, not_before, not_after,
                 self_sign=False, key_name=None):
        key_name = key_name or name
        _openssl("req", "-new", "-key", key_name + ".key", "-subj", "/CN=" + common_name,
                 "-out", name + ".csr", cwd=self.dir)
        db = self.path(ca_name + ".index")
        open(db, "a").close()
        if not os.path.exists(db + ".serial"):
            with open(db + ".serial", "w") as f:
                f.write("%032x\n" % int.from_bytes(os.urandom(15), "big"))
        config = self._write(ca_name + ".cnf", CA_CONFIG.format(db=db, dir=self.dir))
        args = ["ca", "-batch", "-notext", "-config", config, "-in", name + ".csr",
                "-out", name + ".pem", "-keyfile", ca_name + ".key",
                "-extfile", ext, "-extensions", section,
                "-startdate", _stamp(not_before), "-enddate", _stamp(not_after)]
        if self_sign:
            args.append("-selfsign")
        else:
            args += ["-cert", ca_name + ".pem"]
        _openssl(*args, cwd=self.dir)


def make_run_certificates(workdir):
    """Makes every certificate the service needs and returns their paths."""
    factory = CertificateFactory(workdir)
    now = datetime.datetime.now(datetime.timezone.utc)
    day = datetime.timedelta(days=1)
    valid = (now - day, now + 30 * day)
    paths = {
        "ca": factory.make_ca("test_ca", "Quarix Test CA"),
        "untrusted_ca": factory.make_ca("untrusted_ca", "Untrusted Test CA"),
    }
    localhost = "DNS:localhost, IP:127.0.0.1"
    paths["good"] = factory.make_server("good", "test_ca", localhost, *valid)
    paths["untrusted"] = factory.make_server("untrusted", "untrusted_ca", localhost, *valid)
    paths["expired"] = factory.make_server("expired", "test_ca", localhost,
                                           now - 400 * day, now - 30 * day)
    paths["wronghost"] = factory.make_server("wronghost", "test_ca", "DNS:other.invalid", *valid)
    paths["key"] = factory.path("server.key")
    return paths
