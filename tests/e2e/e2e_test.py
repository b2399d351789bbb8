#!/usr/bin/env python3
"""End-to-end runs of the built updater against the HTTPS test service.

  e2e_test.py --exe PATH [--wine] [--record-args PATH]

Needs the test service's environment (QX_TEST_URL, QX_TEST_PLAIN_URL, ...;
see testing/README.md). The updater must have been built with
UPDATER_PROD_API_HOST set to the service's localhost:port. With --wine the
Windows executable runs in the current WINEPREFIX (which trusts the test CA)
and Wine's own msiexec installs the package; otherwise a recording "msiexec"
on PATH stands in for Windows Installer.
"""
import argparse
import base64
import datetime
import fcntl
import hashlib
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.request
import xml.etree.ElementTree as ET
from contextlib import contextmanager

MANIFEST_PATH = "/api/v3/getDesktopInstallerManifest"
OWN_VERSION = "26.43.5829"
APP_FIELDS = ["platform", "appVersion", "appIconURL", "launchUrl", "appId", "appName", "appByline",
              "architecture", "zipDownloadUrl", "zipSize", "zipSha512", "exeDownloadUrl", "exeSize", "exeSha512",
              "msiDownloadUrl", "msiSize", "msiSha512", "msixDownloadUrl", "msixSize", "msixSha512"]
RECORD_ARGS = [""]
# The outcome line of a run offered its own version.
UP_TO_DATE = "outcome: up to date (offered %s, installed %s)" % (OWN_VERSION, OWN_VERSION)
# The versions every outcome line closes with once the own version is read: "installed X", after the
# offered version where the text does not name it.
INSTALLED = "installed " + OWN_VERSION


def offered(version):
    return "offered %s, %s" % (version, INSTALLED)
LOG_NAME = "quarix-vdi-updater.log"
LOG_CAP = 1 << 20
# "2026-12-15T09:30:12+01:00 4242 text"
LOG_LINE = re.compile(r"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d([+-]\d\d:\d\d)) (\d+) (.*)")
# Natively the runs keep the time of a zone half an hour off whole hours, so
# that a wrong UTC offset in the log shows.
NATIVE_TZ, NATIVE_OFFSET = "XST-05:30", "+05:30"
HERE = os.path.dirname(os.path.abspath(__file__))
# Where Wine (like Windows) keeps the user's proxy settings.
CONNECTIONS_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections"
# Tests of the Windows user's proxy settings: nothing to set natively.
WINE_ONLY = ("test_user_proxy_settings_", "test_policy_script_saying_direct", "test_policy_user_")
POLICY_KEY = "SOFTWARE\\Policies\\Quarix\\VDIPluginUpdater"
ADMX = os.path.join(HERE, "..", "..", "policy", "quarix-vdi-updater.admx")
ADMX_NS = "{http://schemas.microsoft.com/GroupPolicy/2006/07/PolicyDefinitions}"
POLICY_FILE = [""]
F_SETPIPE_SZ = 1031  # Linux fcntl
# The per-user record of installer starts (see the README's "Administrators
# deploying to a farm"): a registry key under HKCU, or a file in the cache folder.
INSTALL_START_KEY = r"HKCU\Software\Quarix\VDIPluginUpdater\InstallerStart"
INSTALL_START_FILE = "quarix-vdi-updater.installer-start"
# Wine prints the strings of reported events on its "eventlog" debug channel
# (the type as err, warn or trace) and the call itself, with the event id, as
# a "fixme" of advapi.
EVENT_DEBUG = "-all,+eventlog,fixme+advapi"
EVENT_TYPES = {"err": "error", "warn": "warning", "trace": "information"}


def control(path, body=None):
    url = os.environ["QX_TEST_PLAIN_URL"] + path
    data = None if body is None else body.encode()
    method = "GET" if body is None else "POST"
    with urllib.request.urlopen(urllib.request.Request(url, data=data, method=method)) as r:
        return r.read()


def route(path, responses):
    """Fixed answers for an exact path; the k-th request gets the k-th, the last repeats."""
    control("/__route?path=" + path, json.dumps({"responses": responses}))


def requests_for(path):
    return json.loads(control("/__requests?path=" + path))


def build_msi(version, tmp, source="package.wxs"):
    """The per-user test package, or with source="package_machine.wxs" its per-machine form."""
    work = tempfile.mkdtemp(dir=tmp)
    with open(os.path.join(work, "payload.txt"), "w") as f:
        f.write("Quarix Meeting Notes VDI Plugin %s\n" % version)
    out = os.path.join(work, "plugin.msi")
    # wixl resolves sources relative to the working directory.
    subprocess.run(["wixl", "-a", "x64", "-D", "Version=" + version, "-D", "PayloadFile=payload.txt",
                    "-o", out, os.path.join(HERE, source)], cwd=work, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(out, "rb") as f:
        return f.read()


def sha512_b64(data):
    return base64.b64encode(hashlib.sha512(data).digest()).decode()


def app_entry(version, msi_url="", size=0, digest="", **extra):
    entry = {"platform": "win32", "appVersion": version, "appName": "Quarix Meeting Notes VDI Plugin",
             "architecture": "x64", "msiDownloadUrl": msi_url, "msiSize": size, "msiSha512": digest}
    entry.update(extra)
    return entry


def serve_manifest(apps, status=200):
    body = json.dumps({"title": "", "type": "supported", "apps": apps})
    route(MANIFEST_PATH, [{"status": status, "body": body}])


class Updater:
    def __init__(self, exe, wine, tmp, record_args):
        self.exe, self.wine, self.tmp, self.record_args = exe, wine, tmp, record_args
        self.bin = os.path.join(tmp, "bin")
        os.makedirs(self.bin, exist_ok=True)
        self.record_file = os.path.join(tmp, "msiexec-record.txt")
        self.started = []
        if not wine:
            recorder = os.path.join(self.bin, "msiexec")
            with open(recorder, "w") as f:
                # Written aside and moved, so a test never reads a half-written record.
                f.write('#!/bin/sh\nfor a in "$@"; do printf "%s\\n" "$a"; done >"$QX_RECORD_FILE.tmp"\n'
                        'mv "$QX_RECORD_FILE.tmp" "$QX_RECORD_FILE"\n')
            os.chmod(recorder, 0o755)

    def env(self, extra=None):
        env = dict(os.environ)
        env["QX_RECORD_FILE"] = self.record_file
        env["QUARIX_INSTALLER_LOCALE"] = "en_US"
        if not self.wine:
            env["PATH"] = self.bin + ":" + env["PATH"]
            env["XDG_CACHE_HOME"] = os.path.join(self.tmp, "cache")
            env["TZ"] = NATIVE_TZ
        env.update(extra or {})
        return env

    def log_path(self):
        return os.path.join(self.cache_folder(), LOG_NAME)

    def cache_folder(self):
        if self.wine:
            return os.path.join(os.environ["WINEPREFIX"], "drive_c", "users", os.environ.get("USER", "root"),
                                "AppData", "Local", "quarix-apps-installers")
        return os.path.join(self.tmp, "cache", "quarix-apps-installers")

    def clear_install_record(self):
        """Forgets earlier installer starts, as an administrator would: the tests install the same
        versions again and again while the updater's own version stays."""
        if self.wine:
            subprocess.run(["wine", "reg", "delete", INSTALL_START_KEY, "/f"], capture_output=True)
        elif os.path.exists(os.path.join(self.cache_folder(), INSTALL_START_FILE)):
            os.remove(os.path.join(self.cache_folder(), INSTALL_START_FILE))

    def clear_cached_packages(self):
        """Packages of earlier tests (and, under Wine, earlier runs of the suite) would be reused."""
        if os.path.isdir(self.cache_folder()):
            for name in os.listdir(self.cache_folder()):
                if name.endswith(".msi"):
                    os.remove(os.path.join(self.cache_folder(), name))

    def start(self, args, cwd=None, env=None, stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=None):
        """Output stays bytes: a line must end in LF alone on both builds."""
        command = (["wine", self.exe] if self.wine else [self.exe]) + args
        p = subprocess.Popen(command, cwd=cwd or self.tmp, env=self.env(env), stdout=stdout,
                             stderr=stderr, preexec_fn=preexec_fn)
        self.started.append(p)
        return p

    def end_started(self):
        """Ends what a test started and left running (a failed test's open box
        or window), so that the next test never meets it."""
        for p in self.started:
            if p.poll() is None:
                p.kill()
                p.wait()
            for pipe in (p.stdout, p.stderr):
                if pipe:
                    pipe.close()
        self.started.clear()

    def run(self, args, cwd=None, env=None, timeout=240):
        p = self.start(args, cwd, env)
        out, err = p.communicate(timeout=timeout)
        return p.returncode, out.decode(), err.decode()


def windows_path(path):
    """A Linux path as Wine's Windows programs see it (drive Z: is /)."""
    return "Z:" + path.replace("/", "\\")


class UserProxySettings:
    """The user's Internet settings in the test prefix for the time of a `with` block: a fixed proxy
    with its bypass list, an auto-config script URL, automatic detection."""

    def __init__(self, proxy="", bypass="", script_url="", auto_detect=False):
        flags = 1 | (2 if proxy else 0) | (4 if script_url else 0) | (8 if auto_detect else 0)
        data = struct.pack("<III", 0x46, 1, flags)
        for text in (proxy, bypass, script_url):
            data += struct.pack("<I", len(text)) + text.encode("ascii")
        self.hex = (data + bytes(32)).hex()

    @staticmethod
    def write(hex_value):
        subprocess.run(["wine", "reg", "add", CONNECTIONS_KEY, "/v", "DefaultConnectionSettings", "/t", "REG_BINARY",
                        "/d", hex_value, "/f"], check=True, capture_output=True)

    def __enter__(self):
        query = subprocess.run(["wine", "reg", "query", CONNECTIONS_KEY, "/v", "DefaultConnectionSettings"],
                               capture_output=True, text=True)
        found = re.search(r"DefaultConnectionSettings\s+REG_BINARY\s+([0-9A-Fa-f]*)", query.stdout)
        self.previous = found.group(1) if found else None
        self.write(self.hex)
        return self

    def __exit__(self, *exc):
        if self.previous is not None:
            self.write(self.previous)
        else:
            subprocess.run(["wine", "reg", "delete", CONNECTIONS_KEY, "/v", "DefaultConnectionSettings", "/f"],
                           capture_output=True)


def squid_log_size():
    return os.path.getsize(os.environ["QX_TEST_PROXY_ACCESS_LOG"])


def squid_connects(offset):
    """The CONNECT targets squid logged after `offset`."""
    with open(os.environ["QX_TEST_PROXY_ACCESS_LOG"]) as f:
        f.seek(offset)
        fields = [line.split() for line in f]
    return [field[6] for field in fields if len(field) > 6 and field[5] == "CONNECT"]


def route_lines(texts):
    return [t for t in texts if t.startswith("proxy for ")]


def is_default_route(line):
    """The route with no proxy anywhere. Windows' default settings (Wine's too) have automatic
    detection on, which finds no WPAD host here."""
    return re.fullmatch(r"proxy for localhost: direct \(no proxy configured(; automatic detection failed: "
                        r"WinHTTP error \d+)?\)", line) is not None


def installed_file():
    return os.path.join(os.environ["WINEPREFIX"], "drive_c", "users", os.environ.get("USER", "root"),
                        "AppData", "Local", "QuarixVdiPlugin", "quarix-vdi-plugin.txt")


def installed_version(path):
    try:
        with open(path) as f:
            return f.read().split()[-1]
    except (OSError, IndexError):
        return ""


def wait_for(predicate, timeout, what):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if predicate():
            return
        time.sleep(0.25)
    raise AssertionError("timed out waiting for " + what)


def expect(condition, message):
    if not condition:
        raise AssertionError(message)


class PolicyStore:
    """Administrators' policies: registry values in the Wine prefix (machine and
    user), or the build's policy file natively (machine only)."""

    def __init__(self, wine):
        self.wine = wine

    def set(self, values):
        """values: (scope, name, value); an int is a DWORD, a str a string, and a
        (type, hex bytes) pair a value of another registry type."""
        if self.wine:
            # One `reg import` replaces both keys: each wine start costs
            # seconds here, a `reg add` per value would cost minutes a test.
            self.import_reg(values)
            return
        document = {}
        for scope, name, value in values:
            expect(scope == "machine", "the policy file holds the machine's policies only")
            document[name] = value
        with open(POLICY_FILE[0], "w") as f:
            json.dump(document, f)
        os.chmod(POLICY_FILE[0], 0o644)

    def clear(self):
        if self.wine:
            self.import_reg([])
        elif os.path.exists(POLICY_FILE[0]):
            os.remove(POLICY_FILE[0])

    @staticmethod
    def import_reg(values):
        hives = {"machine": "HKEY_LOCAL_MACHINE", "user": "HKEY_CURRENT_USER"}
        lines = ["Windows Registry Editor Version 5.00", ""]
        lines += ["[-%s\\%s]" % (hive, POLICY_KEY) for hive in hives.values()]
        for scope in hives:
            entries = [(name, value) for s, name, value in values if s == scope]
            if entries:
                lines += ["", "[%s\\%s]" % (hives[scope], POLICY_KEY)]
            for name, value in entries:
                if isinstance(value, int):
                    data = "dword:%08x" % value
                elif isinstance(value, tuple):
                    kind, hex_bytes = value
                    data = {"REG_BINARY": "hex:", "REG_QWORD": "hex(b):"}[kind] + hex_bytes
                else:
                    data = '"%s"' % value.replace("\\", "\\\\").replace('"', '\\"')
                lines.append('"%s"=%s' % (name, data))
        with tempfile.NamedTemporaryFile("w", suffix=".reg", delete=False, encoding="utf-16") as f:
            f.write("\r\n".join(lines) + "\r\n")
        try:
            subprocess.run(["wine", "reg", "import", windows_path(f.name)], check=True, capture_output=True)
        finally:
            os.remove(f.name)


class PolicyTests:
    """The administrators' policies, end to end."""

    @contextmanager
    def policies(self, values):
        store = PolicyStore(self.u.wine)
        store.set(values)
        try:
            yield
        finally:
            store.clear()

    def run_logged(self, args, keep_routes=False):
        mark = log_size(self.u)
        rc, out, err = self.u.run(args)
        return rc, out, err, log_texts(self.u, mark, keep_routes=keep_routes)

    def verbose_box(self, caption):
        """Runs with -verbose; returns the status and the text of the box with `caption`."""
        p = self.u.start(["-verbose"])
        if not self.u.wine:
            out, err = p.communicate(timeout=60)
            prefix = caption + ": "
            lines = [l for l in err.decode().splitlines() if l.startswith(prefix)]
            return p.returncode, lines[0][len(prefix):] if lines else None
        shown = dismiss_message_box(caption, p)
        p.communicate(timeout=60)
        return p.returncode, "\n".join(shown)

    def test_policy_updates_turned_off_makes_no_request(self):
        serve_manifest([app_entry("99.0.0", self.base + "/pkgs/missing.msi?status=404", 10, "")])
        before = len(requests_for(MANIFEST_PATH))
        with self.policies([("machine", "UpdatesEnabled", 0)]):
            rc, out, err, texts = self.run_logged([])
            expect(rc == 0, "status %d: %s" % (rc, err))
            expect(out.splitlines() == ["Verbose false", "On build: " + OWN_VERSION], out)
            expect("policy UpdatesEnabled = 0 (machine)" in texts, texts)
            rc, shown = self.verbose_box("No updates")
            expect(rc == 0 and shown == "Updates are turned off by your administrator.", (rc, shown))
        expect(len(requests_for(MANIFEST_PATH)) == before, "no request reaches the service")

    def test_policy_report_only_reports_and_installs_nothing(self):
        offer = "28.3.0"
        serve_manifest([app_entry(offer, self.base + "/pkgs/report-only.msi", 10, "")])
        before = len(requests_for("/pkgs/report-only.msi"))
        with self.policies([("machine", "ReportOnly", 1)]):
            rc, out, err, texts = self.run_logged([])
            expect(rc == 0, "status %d: %s" % (rc, err))
            expect("policy ReportOnly = 1 (machine)" in texts, texts)
            expect("version %s not installed: policy ReportOnly" % offer in texts, texts)
            expect(texts[-2] == "outcome: update available, not installed: report only by policy (offered %s, "
                   "installed %s)" % (offer, OWN_VERSION), texts)
            rc, shown = self.verbose_box("No updates")
            expect(rc == 0 and shown == "Version %s is available and you are on version %s. Your administrator has "
                   "set updates to be reported only." % (offer, OWN_VERSION), (rc, shown))
        expect(len(requests_for("/pkgs/report-only.msi")) == before, "nothing is downloaded")

    def test_policy_version_prefix_admits_and_refuses(self):
        # Own version 26.43.5829. A 404 package shows an admitted offer cheaply:
        # three download attempts and status 1.
        offer = "26.44.1"
        serve_manifest([app_entry(offer, self.base + "/pkgs/missing.msi?status=404", 10, "")])
        with self.policies([("machine", "TargetVersionPrefix", "26.44")]):
            rc, out, err = self.u.run([])
            expect(rc == 1 and len(requests_for("/pkgs/missing.msi")) == 3, (rc, out, err))
        for prefix in ("26.4", "26.43"):
            before = len(requests_for("/pkgs/missing.msi"))
            with self.policies([("machine", "TargetVersionPrefix", prefix)]):
                rc, out, err, texts = self.run_logged([])
                expect(rc == 0, "status %d: %s" % (rc, err))
                expect("version %s not taken: policy TargetVersionPrefix allows only %s.*" % (offer, prefix) in texts,
                       texts)
                if prefix == "26.43":
                    rc, shown = self.verbose_box("No updates")
                    expect(rc == 0 and shown == "Version %s is available, but your administrator allows only %s.*"
                           % (offer, prefix), (rc, shown))
            expect(len(requests_for("/pkgs/missing.msi")) == before, "nothing is downloaded outside the prefix")

    def test_policy_machine_beats_user_and_plain_forms_are_understood(self):
        serve_manifest([app_entry(OWN_VERSION, "https://x/p.msi", 5, "d")])
        text = "REG_SZ" if self.u.wine else "string"
        cases = [
            # (values, requests expected, log lines expected)
            ([("machine", "UpdatesEnabled", "0")], False,
             ['policy UpdatesEnabled = 0 (machine, read as %s "0")' % text]),
            ([("machine", "UpdateDelayMaxSeconds", " 0 ")], True,
             ['policy UpdateDelayMaxSeconds = 0 (machine, read as %s " 0 ")' % text]),
        ]
        if self.u.wine:
            cases += [
                ([("machine", "UpdatesEnabled", 1), ("user", "UpdatesEnabled", 0)], True,
                 ["policy UpdatesEnabled = 1 (machine)"]),
                ([("machine", "UpdatesEnabled", 0), ("user", "UpdatesEnabled", 1)], False,
                 ["policy UpdatesEnabled = 0 (machine)"]),
                # An unusable machine value is not replaced by the user's: updating is off.
                ([("machine", "UpdatesEnabled", ("REG_BINARY", "00")), ("user", "UpdatesEnabled", 1)], False,
                 ["policy UpdatesEnabled (machine) cannot be used: wrong type REG_BINARY, a number is expected; "
                  "updating is off for this run"]),
            ]
        else:
            cases += [([("machine", "UpdatesEnabled", False)], False,
                       ["policy UpdatesEnabled = 0 (machine, read as boolean false)"])]
        store = PolicyStore(self.u.wine)
        try:
            for values, requested, lines in cases:
                before = len(requests_for(MANIFEST_PATH))
                store.set(values)  # replaces the previous case's values
                rc, out, err, texts = self.run_logged([])
                expect(rc == 0, "status %d for %r: %s" % (rc, values, err))
                expect((len(requests_for(MANIFEST_PATH)) > before) == requested, "request made for %r" % values)
                for line in lines:
                    expect(line in texts, "%r not in the log for %r: %r" % (line, values, texts))
        finally:
            store.clear()

    def test_policy_version_prefix_as_the_log_prints_it_holds_the_pin(self):
        serve_manifest([app_entry("26.44.0", self.base + "/pkgs/missing.msi?status=404", 10, "")])
        before = len(requests_for("/pkgs/missing.msi"))
        with self.policies([("machine", "TargetVersionPrefix", "26.43.*")]):
            rc, out, err, texts = self.run_logged([])
        expect(rc == 0, "status %d: %s" % (rc, err))
        expect('policy TargetVersionPrefix = 26.43 (machine, read as "26.43.*")' in texts, texts)
        expect("version 26.44.0 not taken: policy TargetVersionPrefix allows only 26.43.*" in texts, texts)
        expect(len(requests_for("/pkgs/missing.msi")) == before, "nothing is downloaded outside the pin")

    def test_policy_unusable_machine_restriction_turns_updating_off(self):
        # A user prefix that admits the offer must not stand in for the machine's.
        serve_manifest([app_entry("99.0.0", self.base + "/pkgs/missing.msi?status=404", 10, "")])
        values = [("machine", "TargetVersionPrefix", "26.x")]
        if self.u.wine:
            values.append(("user", "TargetVersionPrefix", "99"))
        before = len(requests_for(MANIFEST_PATH))
        why = 'not one to three dot-separated numbers, read as %s "26.x"' % ("REG_SZ" if self.u.wine else "string")
        with self.policies(values):
            rc, out, err, texts = self.run_logged([])
            expect(rc == 0, "status %d: %s" % (rc, err))
            expect(out.splitlines() == ["Verbose false", "On build: " + OWN_VERSION], out)
            expect("policy TargetVersionPrefix (machine) cannot be used: %s; updating is off for this run" % why
                   in texts, texts)
            rc, shown = self.verbose_box("No updates")
            expect(rc == 0 and shown == "Updates are turned off because your administrator's policy "
                   "TargetVersionPrefix cannot be used: %s." % why, (rc, shown))
        expect(len(requests_for(MANIFEST_PATH)) == before, "no request reaches the service")

    def test_policy_user_bypass_list_never_joins_the_machine_proxy(self):
        serve_manifest([app_entry(OWN_VERSION, "https://x/p.msi", 5, "d")])
        squid = os.environ["QX_TEST_OPEN_PROXY"][len("http://"):]
        mark, squid_mark = log_size(self.u), squid_log_size()
        with self.policies([("machine", "ProxyMode", "fixed_servers"), ("machine", "ProxyServer", squid),
                            ("user", "ProxyBypassList", "*")]):
            rc, out, err = self.u.run([])
        expect(rc == 0, "status %d: %s" % (rc, err))
        texts = log_texts(self.u, mark, keep_routes=True)
        expect("policy ProxyBypassList (user) ignored: the proxy policies are taken from the machine policy" in texts,
               texts)
        expect(route_lines(texts) == ["proxy for localhost: PROXY %s (from the machine policy)" % squid], texts)
        expect(squid_connects(squid_mark) == [self.base[len("https://"):]], "squid tunnels the manifest request")

    def test_policy_delay_comes_before_the_request(self):
        serve_manifest([app_entry(OWN_VERSION, "https://x/p.msi", 5, "d")])
        before = len(requests_for(MANIFEST_PATH))
        # No cache folder yet: nothing is made before the wait, so the log is
        # begun after it and records the wait as past.
        shutil.rmtree(self.u.cache_folder(), ignore_errors=True)
        with self.policies([("machine", "UpdateDelayMaxSeconds", 3)]):
            mark = 0
            p = self.u.start([])
            line = b""
            while not line.startswith(b"waiting "):
                line = p.stdout.readline()
                expect(line, "the run ended without a waiting line")
            waited_from = time.time()
            expect(len(requests_for(MANIFEST_PATH)) == before, "no request before the wait")
            seconds = int(line.split()[1])
            expect(0 <= seconds <= 3 and line.decode().rstrip("\n") == (
                "waiting %d s before the update check (policy)" % seconds), line)
            while len(requests_for(MANIFEST_PATH)) == before and p.poll() is None:
                time.sleep(0.05)
            requested_after = time.time() - waited_from
            p.communicate(timeout=60)
        expect(p.returncode == 0, p.returncode)
        expect(len(requests_for(MANIFEST_PATH)) == before + 1, "one request")
        # The line is read a little after it is written, never before.
        expect(requested_after >= seconds - 0.3, "request %.2f s after a %d s wait" % (requested_after, seconds))
        texts = log_texts(self.u, mark)
        # The lines of the run before the wait were held for the log begun after it.
        expect(texts[:5] == ["policy UpdateDelayMaxSeconds = 3 (machine)", "Verbose false",
                             "On build: " + OWN_VERSION, line.decode().rstrip("\n"),
                             "waited %d s before the update check (policy)" % seconds], texts)
        print("  waited %d s, request %.2f s after the line" % (seconds, requested_after))

    def test_policy_termination_during_the_wait_leaves_no_file(self):
        serve_manifest([app_entry(OWN_VERSION, "https://x/p.msi", 5, "d")])
        cache = self.u.cache_folder()
        shutil.rmtree(cache, ignore_errors=True)
        before = len(requests_for(MANIFEST_PATH))
        with self.policies([("machine", "UpdateDelayMaxSeconds", 3600)]):
            # A draw below 10 s of 3600 (p < 0.3 %) could end the wait before the
            # kill; such a draw is a precondition not met, not a failure: run
            # again, at most three times.
            for _ in range(3):
                p = self.u.start([])
                line = b""
                while not line.startswith(b"waiting "):
                    line = p.stdout.readline()
                    expect(line, "the run ended without a waiting line")
                seconds = int(line.split()[1])
                time.sleep(1)
                expect(p.poll() is None, "still waiting after 1 s of %d s" % seconds)
                p.kill()
                p.communicate(timeout=60)
                if seconds >= 10:
                    break
                print("  note: drew %d s; run again" % seconds)
            expect(seconds >= 10, "three draws below 10 s")
        expect(not os.path.exists(cache), "the cache folder was made: %r" % (
            os.listdir(cache) if os.path.isdir(cache) else cache))
        expect(len(requests_for(MANIFEST_PATH)) == before, "no request")

    def test_policy_templates_tie_to_the_program(self):
        """For every policy the ADMX declares: write the value its enabled state
        sets, and see the program read it and act as the policy says."""
        root = ET.parse(ADMX).getroot()
        declared = {}
        for policy in root.iter(ADMX_NS + "policy"):
            if policy.get("valueName"):
                enabled = policy.find(ADMX_NS + "enabledValue/" + ADMX_NS + "decimal")
                disabled = policy.find(ADMX_NS + "disabledValue/" + ADMX_NS + "decimal")
                declared[policy.get("valueName")] = [int(enabled.get("value")), int(disabled.get("value"))]
                continue
            for kind in ("decimal", "text", "enum"):
                for element in policy.iter(ADMX_NS + kind):
                    if kind == "decimal":
                        values = [min(2, int(element.get("maxValue")))]
                    elif kind == "enum":
                        values = [item.find(ADMX_NS + "value/" + ADMX_NS + "string").text
                                  for item in element.iter(ADMX_NS + "item")]
                    else:
                        values = [None]  # the example below
                    declared[element.get("valueName")] = values

        def requested(before):
            return len(requests_for(MANIFEST_PATH)) > before

        squid = os.environ["QX_TEST_OPEN_PROXY"][len("http://"):]
        # Nothing answers at this script's address: the policy's script fails and no request is sent.
        examples = {"TargetVersionPrefix": "26.43", "ProxyServer": squid,
                    "ProxyPacUrl": os.environ["QX_TEST_PLAIN_URL"] + "/missing.pac?status=404",
                    "ProxyBypassList": "<local>;*.corp.example",
                    "PackageMirrors": self.base + "/tie-mirror/",
                    "UpdateSource": self.base + "/tie-source/offer.json"}

        def manifest_route(texts):
            routes = route_lines(texts)
            return routes[0] if routes else ""

        by_policy = "(from the machine policy)"
        proxy_modes = {
            "direct": lambda r: r == "proxy for localhost: direct %s" % by_policy,
            # The user's settings (none here), never the environment.
            "system": lambda r: r.startswith("proxy for localhost: direct (") and "administrator" not in r,
            "fixed_servers": lambda r: r == "proxy for localhost: PROXY %s %s" % (squid, by_policy),
            # The policy's script fails: nothing is sent, direct or otherwise.
            "pac_script": lambda r: r.startswith("proxy for localhost: request not sent (") and
            "machine policy allows no other route" in r,
        }
        # What each policy's value must change.
        behaviour = {
            "UpdatesEnabled": lambda v, rc, out, texts, before: requested(before) == (v != 0) and rc == 0,
            "TargetVersionPrefix": lambda v, rc, out, texts, before: rc == 0 and
            "version 26.44.0 not taken: policy TargetVersionPrefix allows only 26.43.*" in texts,
            # A newer offer that cannot be downloaded: reported alone, or three failed passes.
            "ReportOnly": lambda v, rc, out, texts, before: (rc == 0) == (v == 1) and
            ("version 26.44.0 not installed: policy ReportOnly" in texts) == (v == 1),
            "UpdateDelayMaxSeconds": lambda v, rc, out, texts, before: re.search(
                r"^waiting [0-2] s before the update check \(policy\)$", out, re.M) is not None,
            # The proxy policies, each with the mode it belongs to (see `companions`): the
            # manifest request's route, as the run's log names it.
            "ProxyMode": lambda v, rc, out, texts, before: proxy_modes[v](manifest_route(texts)),
            "ProxyServer": lambda v, rc, out, texts, before: proxy_modes["fixed_servers"](manifest_route(texts)),
            "ProxyPacUrl": lambda v, rc, out, texts, before: proxy_modes["pac_script"](manifest_route(texts)),
            "ProxyBypassList": lambda v, rc, out, texts, before: manifest_route(texts) ==
            "proxy for localhost: direct (on the bypass list of the machine policy)",
            # An offer that neither the mirror nor the vendor has (see check_each_declared_value).
            "PackageMirrors": lambda v, rc, out, texts, before: rc == 1 and any(
                t.startswith("package mirror %s: not found (" % v) for t in texts),
            "PackageMirrorsOnly": lambda v, rc, out, texts, before: rc == 1 and v == any(
                t.startswith("package from no source: ") for t in texts),
            # The site's file offers the own version; the vendor's service is not asked.
            "UpdateSource": lambda v, rc, out, texts, before: rc == 0 and not requested(before) and
            "update source %s (policy)" % v in texts and UP_TO_DATE in texts,
        }
        expect(set(declared) == set(behaviour),
               "the template declares %s, the program reads %s" % (sorted(declared), sorted(behaviour)))
        store = PolicyStore(self.u.wine)
        try:
            self.check_each_declared_value(store, declared, examples, behaviour)
        finally:
            store.clear()

    def test_policy_script_that_fails_sends_nothing(self):
        """A policy's auto-config script that cannot be fetched routes nothing
        direct: the service sees no request, and the log says why. (Natively
        there is no script engine: every policy script fails so.)"""
        serve_manifest([app_entry(OWN_VERSION, "https://x/p.msi", 5, "d")])
        before = len(requests_for(MANIFEST_PATH))
        script_url = "http://127.0.0.1:1/proxy.pac"
        with self.policies([("machine", "ProxyMode", "pac_script"), ("machine", "ProxyPacUrl", script_url)]):
            rc, out, err, texts = self.run_logged([], keep_routes=True)
        expect(len(requests_for(MANIFEST_PATH)) == before, "the manifest request went out")
        routes = route_lines(texts)
        expect(len(routes) == 1 and routes[0].startswith("proxy for localhost: request not sent (the auto-config "
                                                         "script %s failed: " % script_url) and
               routes[0].endswith("; the machine policy allows no other route)"), routes)

    def test_policy_script_saying_direct_goes_direct(self):
        """Windows only (the native build has no script engine)."""
        control("/__route?path=/direct.pac", json.dumps(
            {"status": 200, "headers": {"Content-Type": "application/x-ns-proxy-autoconfig"},
             "body": 'function FindProxyForURL(url, host) { return "DIRECT"; }\n'}))
        serve_manifest([app_entry(OWN_VERSION, "https://x/p.msi", 5, "d")])
        before = len(requests_for(MANIFEST_PATH))
        script_url = os.environ["QX_TEST_PLAIN_URL"] + "/direct.pac"
        with self.policies([("machine", "ProxyMode", "pac_script"), ("machine", "ProxyPacUrl", script_url)]):
            rc, out, err, texts = self.run_logged([], keep_routes=True)
        expect(rc == 0, "status %d\n%s\n%s" % (rc, out, err))
        expect(len(requests_for(MANIFEST_PATH)) == before + 1, "the manifest request went direct")
        routes = route_lines(texts)
        expect(len(routes) == 1 and routes[0].startswith("proxy for localhost: direct (from the ") and
               routes[0].endswith("auto-config script %s)" % script_url), routes)

    def check_each_declared_value(self, store, declared, examples, behaviour):
        for name, values in sorted(declared.items()):
            for value in values:
                value = examples[name] if value is None else value
                # Nothing newer is offered, except to the prefix, which is to refuse it.
                offered = "26.44.0" if name in ("TargetVersionPrefix", "ReportOnly") else OWN_VERSION
                offer = app_entry(offered, self.base + "/pkgs/missing.msi?status=404", 10, "")
                if name.startswith("PackageMirrors"):
                    # A newer package with a digest, missing at the mirror and at the vendor.
                    route("/tie-mirror/tie-missing.msi", [{"status": 404}])
                    route("/pkgs/tie-missing.msi", [{"status": 404}])
                    offer = app_entry("99.0.0", self.base + "/pkgs/tie-missing.msi", 10, sha512_b64(b"0123456789"))
                if name == "UpdateSource":
                    route("/tie-source/offer.json", [{"status": 200, "body": offer_body(
                        [app_entry(OWN_VERSION, "tie.msi", 10, sha512_b64(b"0123456789"))])}])
                serve_manifest([offer])
                before = len(requests_for(MANIFEST_PATH))
                store.set([("machine", name, value)] + self.companions(name, value, examples))
                rc, out, err, texts = self.run_logged([], keep_routes=True)
                expect("policy %s = %s (machine)" % (name, value) in texts,
                       "%s = %r is not read: %r" % (name, value, texts))
                expect(behaviour[name](value, rc, out, texts, before),
                       "%s = %r: status %d, out %r, log %r" % (name, value, rc, out, texts))


    @staticmethod
    def companions(name, value, examples):
        """The other policies that a proxy or mirror policy's value works with."""
        if name == "PackageMirrorsOnly":
            return [("machine", "PackageMirrors", examples["PackageMirrors"])]
        server = ("machine", "ProxyServer", examples["ProxyServer"])
        if name == "ProxyMode":
            return {"fixed_servers": [server],
                    "pac_script": [("machine", "ProxyPacUrl", examples["ProxyPacUrl"])]}.get(value, [])
        mode = {"ProxyServer": "fixed_servers", "ProxyPacUrl": "pac_script", "ProxyBypassList": "fixed_servers"}
        if name not in mode:
            return []
        return [("machine", "ProxyMode", mode[name])] + [server] * (name == "ProxyBypassList")


class PackageMirrorTests:
    """Package mirrors named by the policy: the package from a web mirror or a folder, the vendor
    not asked."""

    def run_mirrored(self, version, name, mirrors, place):
        """Offers `version` as /pkgs/`name`, which the vendor would refuse with a 500; `place(msi)`
        puts the package where the mirrors can find it. Returns the log's texts."""
        msi = build_msi(version, self.tmp)
        place(msi)
        vendor = "/pkgs/" + name
        route(vendor, [{"status": 500}])
        vendor_before = len(requests_for(vendor))
        serve_manifest([app_entry(version, self.base + vendor, len(msi), sha512_b64(msi))])
        with self.policies([("machine", "PackageMirrors", ";".join(mirrors))]):
            rc, out, err, texts = self.run_logged([])
        expect(rc == 0, "status %d\n%s\n%s\n%s" % (rc, out, err, texts))
        expect(len(requests_for(vendor)) == vendor_before, "the vendor's host got a package request")
        saved = os.path.join(self.u.cache_folder(), name)
        expect(open(saved, "rb").read() == msi, "the cached package is the mirror's")
        expect(not os.path.exists(saved + ".part"), "no temporary file is left")
        if self.u.wine:
            wait_for(lambda: installed_version(installed_file()) == version, 120, "Windows Installer")
        else:
            wait_for(lambda: os.path.exists(self.u.record_file), 20, "the recording msiexec")
        return texts

    def test_package_mirror_on_https_serves_the_update(self):
        missing, mirror = self.base + "/site-mirror-a/", self.base + "/site-mirror-b/"
        route("/site-mirror-a/web-mirrored.msi", [{"status": 404}])
        texts = self.run_mirrored(
            "27.8.0", "web-mirrored.msi", [missing, mirror],
            lambda msi: route("/site-mirror-b/web-mirrored.msi",
                              [{"status": 200, "body_b64": base64.b64encode(msi).decode()}]))
        expect(any(t.startswith("package mirror %s: not found (" % missing) for t in texts), texts)
        expect("package from mirror " + mirror in texts, texts)
        expect(outcome_lines(texts) == ["outcome: installer started for 27.8.0 (downloaded from mirror %s; %s)"
                                        % (mirror, INSTALLED)], texts)

    def test_package_mirror_folder_serves_the_update(self):
        folder = tempfile.mkdtemp(dir=self.tmp)
        entry = windows_path(folder) if self.u.wine else folder

        def place(msi):
            with open(os.path.join(folder, "folder-mirrored.msi"), "wb") as f:
                f.write(msi)
        texts = self.run_mirrored("27.7.0", "folder-mirrored.msi", [entry], place)
        # The log doubles every backslash, a Windows path's too.
        shown = entry.replace("\\", "\\\\")
        expect("package from mirror " + shown in texts, texts)
        expect(outcome_lines(texts) == ["outcome: installer started for 27.7.0 (downloaded from mirror %s; %s)"
                                        % (shown, INSTALLED)], texts)

    def test_package_mirrors_that_fail_are_named_beside_the_vendor(self):
        """The vendor serves the package after the mirrors did not: the outcome names each mirror's
        failure before the vendor. (Its version is above the mirror tests' before it: Windows Installer
        installs no downgrade.)"""
        version, name = "27.9.0", "after-mirrors.msi"
        missing, broken = self.base + "/site-mirror-c/", self.base + "/site-mirror-d/"
        route("/site-mirror-c/" + name, [{"status": 404}])
        route("/site-mirror-d/" + name, [{"status": 403}])
        msi = build_msi(version, self.tmp)
        route("/pkgs/" + name, [{"status": 200, "body_b64": base64.b64encode(msi).decode()}])
        serve_manifest([app_entry(version, self.base + "/pkgs/" + name, len(msi), sha512_b64(msi))])
        with self.policies([("machine", "PackageMirrors", ";".join([missing, broken]))]):
            rc, out, err, texts = self.run_logged([])
        expect(rc == 0, "status %d\n%s\n%s\n%s" % (rc, out, err, texts))
        expect(outcome_lines(texts) == [
            "outcome: installer started for %s (downloaded from the vendor after mirror %s: not found; mirror %s: "
            "server returned 403; %s)" % (version, missing, broken, INSTALLED)], texts)
        if self.u.wine:
            wait_for(lambda: installed_version(installed_file()) == version, 120, "Windows Installer")
        else:
            wait_for(lambda: os.path.exists(self.u.record_file), 20, "the recording msiexec")



def offer_body(apps):
    """A file in the manifest service's answer format, as a site's update source serves it."""
    return json.dumps({"title": "", "type": "supported", "apps": apps})


class UpdateSourceTests:
    """The UpdateSource policy: the offer from a file of the site (https or a folder) instead of the
    vendor's manifest service, which is never asked; a source that cannot be used fails closed."""

    def source_run(self, source, expect_status=0):
        """Runs with UpdateSource = `source`; returns the log's texts, stderr and the outcome line.
        The vendor's service must see no request."""
        before = len(requests_for(MANIFEST_PATH))
        serve_manifest([app_entry("99.0.0", self.base + "/pkgs/vendor-only.msi", 10, sha512_b64(b"0123456789"))])
        with self.policies([("machine", "UpdateSource", source)]):
            rc, out, err, texts, line = self.run_outcome()
        expect(rc == expect_status, "status %d\n%s\n%s\n%s" % (rc, out, err, texts))
        expect(len(requests_for(MANIFEST_PATH)) == before, "the vendor's manifest service was asked")
        return texts, err, line

    def expect_installer_started(self, version, saved_name, msi):
        saved = os.path.join(self.u.cache_folder(), saved_name)
        expect(open(saved, "rb").read() == msi, "the cached package is the source's")
        if self.u.wine:
            wait_for(lambda: installed_version(installed_file()) == version, 120, "Windows Installer")
        else:
            wait_for(lambda: os.path.exists(self.u.record_file), 20, "the recording msiexec")

    def test_update_source_on_https_serves_the_update(self):
        version, name = "28.3.6", "site-source-https.msi"
        msi = build_msi(version, self.tmp)
        route("/site-source/" + name, [{"status": 200, "body_b64": base64.b64encode(msi).decode()}])
        route("/site-source/offer.json", [{"status": 200, "body": offer_body(
            [app_entry(version, name, len(msi), sha512_b64(msi))])}])
        source = self.base + "/site-source/offer.json"
        texts, err, line = self.source_run(source)
        expect("update source %s (policy)" % source in texts, texts)
        expect("update source offers %s at %s/site-source/%s" % (version, self.base, name) in texts, texts)
        expect(line == "outcome: installer started for %s (downloaded; %s)" % (version, INSTALLED), line)
        expect([r["method"] for r in requests_for("/site-source/offer.json")] == ["GET"], "one GET of the file")
        self.expect_installer_started(version, name, msi)
        self.expect_event(err, 1001, "information", line, 0)

    def test_update_source_folder_serves_the_update(self):
        version, name = "28.3.5", "site-source-folder.msi"
        msi = build_msi(version, self.tmp)
        folder = tempfile.mkdtemp(dir=self.tmp)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(msi)
        with open(os.path.join(folder, "offer.json"), "w") as f:
            f.write(offer_body([app_entry(version, name, len(msi), sha512_b64(msi))]))
        source = os.path.join(folder, "offer.json")
        beside = folder + "/"
        if self.u.wine:
            source, beside = windows_path(source), windows_path(folder) + "\\"
        texts, err, line = self.source_run(source)
        # The log doubles every backslash, a Windows path's too.
        shown, shown_beside = source.replace("\\", "\\\\"), beside.replace("\\", "\\\\")
        expect("update source %s (policy)" % shown in texts, texts)
        expect("package from update source " + shown_beside in texts, texts)
        expect(line == "outcome: installer started for %s (downloaded from update source %s; %s)"
               % (version, shown_beside, INSTALLED), line)
        self.expect_installer_started(version, name, msi)
        self.expect_event(err, 1001, "information", line, 0)

    def test_update_source_published_by_site_sync_installs(self):
        """quarix-vdi-site-sync fills a folder from the vendor's service; a desktop whose UpdateSource
        names that folder's offer.json installs the package from it, the vendor's service not asked."""
        version = "28.3.7"
        name = "quarix-vdi-%s.msi" % version
        msi = build_msi(version, self.tmp)
        route("/pkgs/" + name, [{"status": 200, "body_b64": base64.b64encode(msi).decode()}])
        serve_manifest([app_entry(version, self.base + "/pkgs/" + name, len(msi), sha512_b64(msi))])
        site, arg = self.site_folder()
        rc, out, err = self.sync([arg])
        expect(rc == 0 and err == "", (rc, out, err))
        source, beside = os.path.join(site, "offer.json"), site + "/"
        if self.u.wine:
            source, beside = windows_path(source), windows_path(site) + "\\"
        texts, err, line = self.source_run(source)
        expect(line == "outcome: installer started for %s (downloaded from update source %s; %s)"
               % (version, beside.replace("\\", "\\\\"), INSTALLED), line)
        self.expect_installer_started(version, name, msi)

    def test_policy_user_update_source_is_ignored(self):
        """A user's UpdateSource is never read: the vendor's service is asked, and the log says why."""
        serve_manifest([app_entry(OWN_VERSION, "https://x/p.msi", 5, "d")])
        route("/site-source/user.json", [{"status": 200, "body": offer_body([])}])
        before = len(requests_for(MANIFEST_PATH))
        with self.policies([("user", "UpdateSource", self.base + "/site-source/user.json")]):
            rc, out, err, texts = self.run_logged([])
        expect(rc == 0 and UP_TO_DATE in texts, "status %d: %r" % (rc, texts))
        expect("policy UpdateSource (user) ignored: only a machine policy sets it" in texts, texts)
        expect(len(requests_for(MANIFEST_PATH)) == before + 1, "the vendor's service is asked")
        expect(requests_for("/site-source/user.json") == [], "the user's source is not read")

    def test_update_source_that_cannot_be_used_fails_closed(self):
        folder = tempfile.mkdtemp(dir=self.tmp)
        host = windows_path if self.u.wine else (lambda p: p)

        def written(name, body):
            with open(os.path.join(folder, name), "w") as f:
                f.write(body)
            return host(os.path.join(folder, name))

        def served(path, body):
            route(path, [{"status": 200, "body": body}])
            return self.base + path

        digest = sha512_b64(b"0123456789")
        read_as = "REG_SZ" if self.u.wine else "string"
        # name, value, outcome after "outcome: " (a prefix for "..."), event id, type
        cases = [
            ("unreachable", "https://127.0.0.1:1/offer.json",
             "update check failed: update source https://127.0.0.1:1/offer.json: HTTP GET request failed: ...",
             1003, "error"),
            ("unparsable", written("broken.json", "<html>not an offer</html>"),
             "update check failed: update source %s: failed to unmarshal response JSON: ..." %
             host(os.path.join(folder, "broken.json")), 1003, "error"),
            ("no such file", host(os.path.join(folder, "absent.json")),
             "update check failed: update source %s: no such file (%s)" % (host(os.path.join(folder, "absent.json")),
                                                                          INSTALLED), 1003, "error"),
            ("an offer without a digest", served("/site-source/no-digest.json", offer_body(
                [app_entry("99.0.0", "q.msi", 10, "")])),
             "update check failed: update source %s/site-source/no-digest.json: the offer of 99.0.0 has no size and "
             "SHA-512 digest, which a package from an update source needs (%s)" % (self.base, INSTALLED),
             1003, "error"),
            ("a package path, not a name", written("relative.json", offer_body(
                [app_entry("99.0.0", "../q.msi", 10, digest)])),
             "update check failed: update source %s: the package URL ../q.msi of 99.0.0 is neither an https URL "
             "nor a file name beside the source (%s)" % (host(os.path.join(folder, "relative.json")), INSTALLED),
             1003, "error"),
            ("an http value", "http://127.0.0.1:1/offer.json",
             "updates turned off: policy UpdateSource (machine) cannot be used: an http URL, not https, read as "
             "%s \"http://127.0.0.1:1/offer.json\" (%s)" % (read_as, INSTALLED), 1002, "warning"),
            ("credentials, never shown", "https://alice:s3cret@127.0.0.1:1/offer.json",
             "updates turned off: policy UpdateSource (machine) cannot be used: holds a user name or password (%s)"
             % INSTALLED, 1002, "warning"),
        ]
        for name, value, outcome, event_id, event_type in cases:
            texts, err, line = self.source_run(value)
            got = line[len("outcome: "):]
            shown = outcome.replace("\\", "\\\\")
            if outcome.endswith("..."):
                expect(got.startswith(shown[:-3]), "%s: %r" % (name, line))
            else:
                expect(got == shown, "%s: %r" % (name, line))
            expect(not any("s3cret" in t for t in texts) and "s3cret" not in err, "%s: the password shows" % name)
            self.expect_event(err, event_id, event_type, line, 0)
            print("  %s: %s" % (name, line), flush=True)


def outcome_lines(texts):
    return [t for t in texts if t.startswith("outcome: ")]


class CutText(str):
    """An event text that Wine's debug output cut short ("..." after the quote): its start only."""


def wine_events(stderr):
    """The events Wine shows on its debug channels: (id, type, text) for each ReportEventW call,
    the text a CutText where Wine shortened a long one. Every call names the run's user (a SID that
    is not null)."""
    events, pending_id = [], None
    for line in stderr.splitlines():
        call = re.search(r"fixme:advapi:ReportEventW \(\w+,0x\w+,0x\w+,0x(\w+),([^,]+),", line)
        if call:
            pending_id = int(call.group(1), 16)
            expect(not re.fullmatch(r"0+|\(nil\)|NULL", call.group(2)), "an event without its user: %s" % line)
            continue
        text = re.search(r"(err|warn|trace):eventlog:ReportEventW L\"(.*)\"(\.\.\.)?$", line)
        if text:
            # Wine's debug strings escape quotes and backslashes.
            unescaped = re.sub(r"\\(.)", r"\1", text.group(2))
            shown = CutText(unescaped) if text.group(3) else unescaped
            events.append((pending_id, EVENT_TYPES[text.group(1)], shown))
    return events


def without_wine_debug(stderr):
    return "\n".join(l for l in stderr.splitlines() if not re.match(r"[0-9a-f]{4}:(fixme|err|warn|trace):", l))


class SiteSyncTests:
    """quarix-vdi-site-sync, built beside the updater, filling a site's folder from the test service."""

    def sync(self, args):
        exe = os.path.join(os.path.dirname(self.u.exe), "quarix-vdi-site-sync" + (".exe" if self.u.wine else ""))
        command = (["wine", exe] if self.u.wine else [exe]) + args
        p = subprocess.run(command, cwd=self.tmp, env=self.u.env(), capture_output=True, timeout=240)
        return p.returncode, p.stdout.decode(), p.stderr.decode()

    def site_folder(self):
        """A folder the program makes (its parent private to the user), and its name for the program."""
        site = os.path.join(tempfile.mkdtemp(dir=self.tmp), "pilot")
        return site, windows_path(site) if self.u.wine else site

    def offered_package(self, version, size, digest_of_size=None, query=""):
        url = "%s/pkg/quarix-vdi-%s.msi?size=%d%s" % (self.base, version, size, query)
        return app_entry(version, url, size, control("/__sha512?size=%d" % (digest_of_size or size)).decode())

    @staticmethod
    def folder_files(site):
        files = {}
        for name in sorted(os.listdir(site)) if os.path.isdir(site) else []:
            with open(os.path.join(site, name), "rb") as f:
                files[name] = f.read()
        return files

    def test_site_sync_publishes_holds_and_publishes_again(self):
        site, arg = self.site_folder()
        serve_manifest([self.offered_package("27.1.0", 300000)])
        rc, out, err = self.sync([arg])
        expect(rc == 0 and err == "", (rc, out, err))
        # The updater's own request.
        sent = json.loads(base64.b64decode(requests_for(MANIFEST_PATH)[-1]["body_b64"]))
        expect(sent["platform"] == "win32" and sent["installerVersion"] == OWN_VERSION + "+vdiclient", sent)
        files = self.folder_files(site)
        expect(sorted(files) == ["offer.json", "quarix-vdi-27.1.0.msi", "quarix-vdi-27.1.0.msi.json"], sorted(files))
        offer = json.loads(files["offer.json"])
        expect(offer["type"] == "supported" and len(offer["apps"]) == 1, offer)
        entry = offer["apps"][0]
        expect(entry["appVersion"] == "27.1.0" and entry["msiDownloadUrl"] == "quarix-vdi-27.1.0.msi" and
               entry["msiSize"] == 300000 and entry["msiSha512"] == sha512_b64(files["quarix-vdi-27.1.0.msi"]), entry)
        expect(out.splitlines()[-1].startswith("published 27.1.0 (quarix-vdi-27.1.0.msi, 300000 bytes) in "), out)
        expect("quarix-vdi-27.1.0.msi: 100%" in out.splitlines(), "plain progress lines off a terminal: " + out)

        # Held while the vendor moves on: nothing changes, nothing is downloaded.
        serve_manifest([self.offered_package("27.2.0", 2000, query="&tag=sync-newer")])
        rc, out, err = self.sync(["--approve", "27.1.0", arg])
        expect(rc == 0 and self.folder_files(site) == files, (rc, out, err))
        expect(json.loads(control("/__requests?tag=sync-newer")) == [], "the newer package is not fetched")
        # Released, then approved back: published again from the folder.
        rc, out, err = self.sync([arg])
        expect(rc == 0 and json.loads(self.folder_files(site)["offer.json"])["apps"][0]["appVersion"] == "27.2.0",
               (rc, out, err))
        rc, out, err = self.sync(["--approve=27.1.0", arg])
        expect(rc == 0 and self.folder_files(site)["offer.json"] == files["offer.json"], (rc, out, err))

        rc, out, err = self.sync(["--status", arg])
        lines = out.splitlines()
        expect(rc == 0 and lines[1:] == [
            "offers: version 27.1.0, file quarix-vdi-27.1.0.msi, 300000 bytes, size and SHA-512 checked",
            "kept packages: 2",
            "  27.2.0 (quarix-vdi-27.2.0.msi, 2000 bytes)",
            "  27.1.0 (quarix-vdi-27.1.0.msi, 300000 bytes) offered"], (rc, out, err))

    def test_site_sync_exit_statuses(self):
        site, arg = self.site_folder()
        serve_manifest([self.offered_package("27.1.0", 1000)])
        rc, out, err = self.sync([arg])
        expect(rc == 0, (rc, out, err))
        before = self.folder_files(site)
        blocked = arg + ("\\offer.json\\site" if self.u.wine else "/offer.json/site")
        cases = [
            ("usage", ["--keep", "0", arg], None, 2, ": --keep takes a whole number from 1 to 1000, not 0"),
            ("folder", [blocked], None, 3, "error: cannot write to the folder "),
            ("service", [arg], ([], 503), 4, "error: the vendor's service gave no usable answer"),
            ("no MSI", [arg], ([app_entry("27.2.0", msixDownloadUrl="https://x/p.msix")], 200), 5,
             "error: the vendor's answer offers no MSI package"),
            ("digest", [arg], ([self.offered_package("27.2.0", 2000, digest_of_size=2001)], 200), 6,
             "error: the downloaded quarix-vdi-27.2.0.msi does not match"),
            ("approved", ["--approve", "27.1.5", arg], ([self.offered_package("27.2.0", 2000)], 200), 7,
             "error: approved version 27.1.5 is neither offered by the vendor (it offers 27.2.0) nor kept"),
            ("download", [arg], ([self.offered_package("27.2.0", 2000, query="&status=404")], 200), 8,
             "error: cannot download quarix-vdi-27.2.0.msi"),
        ]
        for name, args, answer, status, error in cases:
            if answer:
                serve_manifest(*answer)
            rc, out, err = self.sync(args)
            first = err.splitlines()[0] if err else ""
            expect(rc == status and error in first, (name, rc, out, err))
            expect(len(err.splitlines()) == 1 or status == 2, (name, err))
            expect(self.folder_files(site) == before, name + ": the folder is unchanged")
        rc, out, err = self.sync(["--help"])
        expect(rc == 0 and out.startswith("Usage: ") and "--approve VERSION" in out and err == "", (rc, out, err))

    def test_site_sync_follows_the_proxy_policy(self):
        site, arg = self.site_folder()
        serve_manifest([self.offered_package("27.1.0", 1000)])
        squid = os.environ["QX_TEST_OPEN_PROXY"][len("http://"):]
        squid_mark = squid_log_size()
        with self.policies([("machine", "ProxyMode", "fixed_servers"), ("machine", "ProxyServer", squid)]):
            rc, out, err = self.sync([arg])
        expect(rc == 0, (rc, out, err))
        host = self.base[len("https://"):]
        expect(squid_connects(squid_mark) == [host, host], "squid tunnels the request and the download")


class OutcomeTests:
    """Each run's outcome: one log line before the exit status, and under Wine one event."""

    def run_outcome(self, args=None, env=None, cwd=None):
        mark = log_size(self.u)
        extra = dict(env or {})
        if self.u.wine:
            extra["WINEDEBUG"] = EVENT_DEBUG
        rc, out, err = self.u.run(args or [], env=extra, cwd=cwd)
        texts = log_texts(self.u, mark)
        outcomes = outcome_lines(texts)
        expect(len(outcomes) == 1 and texts[-2] == outcomes[0] and texts[-1] == "exit status %d" % rc,
               "one outcome line just before the exit status: %r" % texts)
        return rc, out, err, texts, outcomes[0]

    def expect_event(self, err, event_id, event_type, outcome, rc):
        if not self.u.wine:
            return
        events = wine_events(err)
        expect(len(events) == 1, "one event per run: %r\n%s" % (events, err[-2000:]))
        whole = "%s (exit status %d)" % (outcome, rc)
        text = events[0][2]
        shown = whole.startswith(text) and len(text) >= 100 if isinstance(text, CutText) else text == whole
        expect(events[0][:2] == (event_id, event_type) and shown, (events, whole))

    def test_outcome_of_every_ending_in_the_log_and_the_event_log(self):
        serve = self.base + "/pkgs/"
        msi = build_msi("28.3.0", self.tmp)
        route("/pkgs/outcome.msi", [{"status": 200, "body_b64": base64.b64encode(msi).decode()}])
        fake = tempfile.mkdtemp(dir=self.tmp)
        planted = tempfile.mkdtemp(dir=self.tmp)
        if self.u.wine:
            shutil.copy(self.u.record_args, os.path.join(fake, "msiexec.exe"))
            shutil.copy(self.u.record_args, os.path.join(planted, "msiexec.exe"))
            fake_env = {"WINEPATH": windows_path(fake), "QX_RECORD_FILE": windows_path(self.u.record_file)}
        else:
            with open(os.path.join(planted, "msiexec"), "w") as f:
                f.write("#!/bin/sh\nexit 0\n")
            os.chmod(os.path.join(planted, "msiexec"), 0o755)
            fake_env = {}
        good = app_entry("28.3.0", serve + "outcome.msi", len(msi), sha512_b64(msi))
        missing = serve + "missing.msi?status=404"
        own = app_entry(OWN_VERSION, "https://x/p.msi", 5, "d")
        # name, manifest apps (None: a 500), policies, env, cwd, status, outcome ("..." for any text), id, type
        cases = [
            ("up to date", [own], [], {}, None, 0,
             "up to date (offered %s, installed %s)" % (OWN_VERSION, OWN_VERSION), 1000, "information"),
            ("no MSI", [app_entry("99.0.0", msixDownloadUrl="https://x/p.msix")], [], {}, None, 0,
             "no MSI offered (%s)" % INSTALLED, 1000, "information"),
            ("manifest answers 500", None, [], {}, None, 0,
             "update check failed: http error 500: ... (direct; %s)" % INSTALLED, 1003, "error"),
            ("turned off", [good], [("machine", "UpdatesEnabled", 0)], {}, None, 0,
             "updates turned off by policy (%s)" % INSTALLED, 1002, "information"),
            ("a prefix that cannot be used", [good], [("machine", "TargetVersionPrefix", "26.x")], {}, None, 0,
             "updates turned off: policy TargetVersionPrefix (machine) cannot be used: not one to three "
             "dot-separated numbers, read as %s \"26.x\" (%s)" % ("REG_SZ" if self.u.wine else "string", INSTALLED),
             1002, "warning"),
            ("outside the prefix", [good], [("machine", "TargetVersionPrefix", "26.43")], {}, None, 0,
             "28.3.0 not taken: policy TargetVersionPrefix allows only 26.43.* (%s)" % INSTALLED, 1002, "information"),
            ("report only", [good], [("machine", "ReportOnly", 1)], {}, None, 0,
             "update available, not installed: report only by policy (offered 28.3.0, installed %s)" % OWN_VERSION,
             1006, "warning"),
            ("report only, outside the prefix", [good],
             [("machine", "ReportOnly", 1), ("machine", "TargetVersionPrefix", "26.43")], {}, None, 0,
             "28.3.0 not taken: policy TargetVersionPrefix allows only 26.43.* (%s)" % INSTALLED, 1002, "information"),
            ("three 404 passes", [app_entry("99.0.0", missing, 10, "")], [], {}, None, 1,
             "download failed after 3 passes: http error 404: downloading %s (%s)" % (missing, offered("99.0.0")),
             1004, "error"),
            ("installer refused", [good], [], {}, planted, 1,
             "installer could not be started: ... (%s)" % offered("28.3.0"), 1005, "error"),
            ("installer started", [good], [], fake_env, None, 0,
             "installer started for 28.3.0 (downloaded; %s)" % INSTALLED, 1001, "information"),
        ]
        for name, apps, policies, env, cwd, status, outcome, event_id, event_type in cases:
            if apps is None:
                route(MANIFEST_PATH, [{"status": 500, "body": "broken"}])
            else:
                serve_manifest(apps)
            self.u.clear_install_record()
            self.u.clear_cached_packages()
            with self.policies(policies) if policies else contextmanager(lambda: (yield))():
                rc, out, err, texts, line = self.run_outcome(env=env, cwd=cwd)
            expect(rc == status, "%s: status %d, want %d" % (name, rc, status))
            got = line[len("outcome: "):]
            if "..." in outcome:
                head, tail = outcome.split("...")
                expect(got.startswith(head) and got.endswith(tail), "%s: %r" % (name, line))
            else:
                expect(got == outcome, "%s: %r" % (name, line))
            # Standard output is as before: the printed lines, none of the outcome.
            printed = out.splitlines()
            expect(printed[:2] == ["Verbose false", "On build: " + OWN_VERSION] and
                   not any(l.startswith("outcome") for l in printed), "%s: %r" % (name, printed))
            expect([t for t in texts if t in printed] == printed, "%s: the log holds what was printed" % name)
            expect(without_wine_debug(err) == "", "%s: stderr %r" % (name, err))
            self.expect_event(err, event_id, event_type, line, rc)
            print("  %s: %s" % (name, line), flush=True)

    def test_outcome_event_text_keeps_percent_and_backslash_literal(self):
        """Outside text in the outcome (here the command line's unknown flag): the log and the event
        double its backslash, and the event's text holds no "%" for the event viewer to expand."""
        rc, out, err, texts, line = self.run_outcome(args=["-%%1\\n%1"])
        expect(rc == 2, "status %d" % rc)
        expect(line == "outcome: command line refused: flag provided but not defined: -%%1\\\\n%1", line)
        if self.u.wine:
            events = wine_events(err)
            expect(events == [(1003, "error", "outcome: command line refused: flag provided but not defined: "
                                              "-\\x25\\x251\\\\n\\x251 (exit status 2)")], events)

    def test_outcome_of_a_failed_check_names_its_route(self):
        """A check that fails through a proxy says which proxy and which setting chose it; the
        proxy's credentials stay out."""
        route(MANIFEST_PATH, [{"status": 500, "body": "broken"}])
        squid = os.environ["QX_TEST_OPEN_PROXY"][len("http://"):]
        with self.policies([("machine", "ProxyMode", "fixed_servers"), ("machine", "ProxyServer", squid)]):
            rc, out, err, texts, line = self.run_outcome()
        expect(rc == 0, "status %d" % rc)
        expect(line.startswith("outcome: update check failed: http error 500: ") and
               line.endswith(" (via proxy http://%s from the machine policy ProxyServer; %s)" % (squid, INSTALLED)),
               line)
        self.expect_event(err, 1003, "error", line, rc)
        print("  %s" % line, flush=True)

    def test_outcome_window_closed_during_the_download(self):
        """The user's close, and the end of the session or of the terminal, all end the run alike."""
        name = "closed.msi"
        serve_manifest([app_entry("29.3.0", self.base + "/pkgs/%s?size=200000&stall_after=65536" % name, 200000, "")])
        part = os.path.join(self.u.cache_folder(), name + ".part")
        if self.u.wine:
            closes = [("close button", lambda p: close_window(p, True)),
                      ("logoff", lambda p: end_session("Quarix Meeting Notes VDI Plugin", p))]
        else:
            closes = [(s.name, lambda p, s=s: p.send_signal(s)) for s in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)]
        for how, close in closes:
            mark = log_size(self.u)
            env = self.u.env({"WINEDEBUG": EVENT_DEBUG} if self.u.wine else {})
            p = subprocess.Popen((["wine", self.u.exe] if self.u.wine else [self.u.exe]), cwd=self.tmp, env=env,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            try:
                wait_for(lambda: os.path.exists(part) and os.path.getsize(part) >= 65536, 60, "the stalled download")
                close(p)
                out, err = p.communicate(timeout=30)
            finally:
                if p.poll() is None:
                    p.kill()
                    p.communicate()
            expect(p.returncode == 0, "%s: status %d" % (how, p.returncode))
            texts = log_texts(self.u, mark)
            expect(texts[-2:] == ["outcome: window closed during the download (%s)" % offered("29.3.0"),
                                  "exit status 0"], (how, texts))
            self.expect_event(err.decode(), 1004, "warning", texts[-2], 0)
            expect(not os.path.exists(part), "%s: %s is left" % (how, part))
            print("  %s: %s" % (how, texts[-2]), flush=True)

    def test_two_runs_of_one_user_at_once_download_the_package_once(self):
        """Two runs of one user at once (two sessions, a logon task beside a Run key): the second waits
        for the first one's download and reuses the package it saved and checked. Both end well, and
        the package is asked for once."""
        if self.u.wine:
            print("  natively only: two installers of one package at once are Windows Installer's to refuse")
            return
        self.u.clear_install_record()
        self.u.clear_cached_packages()
        size, path = 2000000, "/pkgs/twice.msi"
        digest = control("/__sha512?size=%d" % size).decode()
        url = self.base + path + "?size=%d&piece=16384&chunk_delay=10" % size
        serve_manifest([app_entry("29.5.0", url, size, digest)])
        before = len(requests_for(path))
        part = os.path.join(self.u.cache_folder(), "twice.msi.part")
        mark = log_size(self.u)
        first = self.u.start([])
        wait_for(lambda: os.path.exists(part) and os.path.getsize(part) > 0, 60, "the first run's download")
        second = self.u.start([])
        first_out, first_err = first.communicate(timeout=120)
        second_out, second_err = second.communicate(timeout=120)
        expect(first.returncode == 0, "first run: status %d\n%s" % (first.returncode, first_err.decode()))
        expect(second.returncode == 0, "second run: status %d\n%s" % (second.returncode, second_err.decode()))
        expect(len(requests_for(path)) == before + 1, "one package request: %r" % requests_for(path)[before:])
        with open(self.u.log_path(), "rb") as f:
            f.seek(mark)
            texts = [m.group(4) for m in map(LOG_LINE.fullmatch, f.read().decode("utf-8").splitlines()) if m]
        expect(sorted(outcome_lines(texts)) == ["outcome: installer started for 29.5.0 (downloaded; %s)" % INSTALLED,
                                                "outcome: installer started for 29.5.0 (reused from the cache; %s)"
                                                % INSTALLED], texts)
        expect("package twice.msi: waiting for another download of it to end" in texts, texts)

    def test_outcome_of_a_close_as_the_package_is_saved(self):
        """A close just as the package is saved: either the installer starts and the run says so, with
        its start logged and recorded (the back-off counts it), or it does not start and the run ends as
        the close. Never a start that the outcome denies."""
        if self.u.wine:
            print("  natively only: a signal the moment the line is read (the close helper takes longer)")
            return
        msi = build_msi("29.4.0", self.tmp)
        route("/pkgs/late.msi", [{"status": 200, "body_b64": base64.b64encode(msi).decode()}])
        serve_manifest([app_entry("29.4.0", self.base + "/pkgs/late.msi", len(msi), sha512_b64(msi))])
        record = os.path.join(self.u.cache_folder(), INSTALL_START_FILE)
        # Every start of the installer, one line each: the recording msiexec keeps only its last.
        fake = tempfile.mkdtemp(dir=self.tmp)
        starts_file = os.path.join(fake, "starts.txt")
        with open(os.path.join(fake, "msiexec"), "w") as f:
            f.write('#!/bin/sh\necho started >>"%s"\n' % starts_file)
        os.chmod(os.path.join(fake, "msiexec"), 0o755)
        def installer_starts():
            return len(open(starts_file).read().splitlines()) if os.path.exists(starts_file) else 0
        closed = "outcome: window closed during the download (%s)" % offered("29.4.0")
        started = "outcome: installer started for 29.4.0 (downloaded; %s)" % INSTALLED
        seen = []
        for run in range(1, 9):
            self.u.clear_install_record()
            self.u.clear_cached_packages()
            mark = log_size(self.u)
            p = self.u.start([], env={"PATH": fake + ":" + os.environ["PATH"]})
            for line in p.stdout:
                if line == b"M Download saved\n":
                    p.send_signal(signal.SIGTERM)
                    break
            out, err = p.communicate(timeout=60)
            expect(p.returncode == 0, "run %d: status %d\n%s" % (run, p.returncode, err.decode()))
            texts = log_texts(self.u, mark)
            logged = [t for t in texts if t.startswith("installer start: ")]
            expect(texts[-2] in (closed, started) and texts[-1] == "exit status 0", "run %d: %r" % (run, texts))
            if texts[-2] == started:
                expect(len(logged) == 1 and logged[0].endswith(": started"), "run %d: %r" % (run, texts))
                expect(os.path.exists(record), "run %d: the start is recorded" % run)
            else:
                expect(not logged, "run %d: %r" % (run, texts))
                expect(not os.path.exists(record), "run %d: no start is recorded" % run)
            seen.append(texts[-2])
        # The installer ran once for each run that says so, and for no other.
        wait_for(lambda: installer_starts() >= seen.count(started), 60, "the installer starts")
        expect(installer_starts() == seen.count(started), "%d starts for %r" % (installer_starts(), seen))
        print("  %s" % "; ".join("%s x%d" % (o[len("outcome: "):], seen.count(o)) for o in sorted(set(seen))),
              flush=True)

    def test_outcome_signal_before_the_window(self):
        """A termination, an interrupt or a hang-up before any window (here during the policy's wait
        before the check, with a log to write to) ends the run with status 0 and its outcome."""
        if self.u.wine:
            print("  natively only: signals")
            return
        serve_manifest([app_entry(OWN_VERSION, "https://x/p.msi", 5, "d")])
        self.run_outcome()  # a log to write to during the wait
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.policies([("machine", "UpdateDelayMaxSeconds", 3600)]):
                # A draw of 0 s (p < 0.03 %) would end the wait before the signal;
                # such a draw is a precondition not met: run again, at most three times.
                for _ in range(3):
                    mark = log_size(self.u)
                    p = self.u.start([])
                    line = b""
                    while not line.startswith(b"waiting "):
                        line = p.stdout.readline()
                        expect(line, "the run ended without a waiting line")
                    seconds = int(line.split()[1])
                    p.send_signal(sig)
                    p.communicate(timeout=30)
                    if seconds > 0:
                        break
            expect(p.returncode == 0, "%s: status %d" % (sig.name, p.returncode))
            texts = log_texts(self.u, mark)
            expect(texts[-2:] == ["outcome: ended by %s before the download (%s)" % (sig.name, INSTALLED),
                                  "exit status 0"], (sig.name, texts))
            print("  %s: %s" % (sig.name, texts[-2]), flush=True)

    def test_install_that_does_not_take_effect_is_reported_reused_and_backed_off(self):
        """A package that verifies and "installs", but the version stays: the fake msiexec does nothing."""
        msi = build_msi("28.4.0", self.tmp)
        route("/pkgs/stuck.msi", [{"status": 200, "body_b64": base64.b64encode(msi).decode()}])
        serve_manifest([app_entry("28.4.0", self.base + "/pkgs/stuck.msi", len(msi), sha512_b64(msi))])
        fake = tempfile.mkdtemp(dir=self.tmp)
        if self.u.wine:
            shutil.copy(self.u.record_args, os.path.join(fake, "msiexec.exe"))
            env = {"WINEPATH": windows_path(fake), "QX_RECORD_FILE": windows_path(self.u.record_file)}
        else:
            env = {}
        expected = [
            # status, GETs so far, installer starts so far, outcome, event id and type
            (0, 1, 1, "installer started for 28.4.0 (downloaded; %s)" % INSTALLED, 1001, "information"),
            (0, 1, 2, "installer started for 28.4.0 (reused from the cache; %s); 1 start of 28.4.0 did not take "
             "effect" % INSTALLED, 1005, "error"),
            (0, 1, 3, "installer started for 28.4.0 (reused from the cache; %s); 2 starts of 28.4.0 did not take "
             "effect" % INSTALLED, 1005, "error"),
            (0, 1, 3, "installer not started for 28.4.0: 3 starts did not take effect; next start after ", 1005,
             "error"),
        ]
        def starts():
            if not os.path.exists(self.u.record_file):
                return 0
            return len(open(self.u.record_file).read().splitlines()) // (1 if self.u.wine else 3)
        if os.path.exists(self.u.record_file):
            os.remove(self.u.record_file)
        if not self.u.wine:
            # The recording msiexec keeps only its last start: count them in a file of their own.
            env = {"PATH": fake + ":" + os.environ["PATH"]}
            with open(os.path.join(fake, "msiexec"), "w") as f:
                f.write('#!/bin/sh\nfor a in "$@"; do printf "%s\\n" "$a"; done >>"$QX_RECORD_FILE"\n')
            os.chmod(os.path.join(fake, "msiexec"), 0o755)
        for run, (status, gets, started, outcome, event_id, event_type) in enumerate(expected, 1):
            rc, out, err, texts, line = self.run_outcome(env=env)
            expect(rc == status, "run %d: status %d" % (run, rc))
            wait_for(lambda: starts() == started, 60, "run %d: %d installer starts" % (run, started))
            expect(len(requests_for("/pkgs/stuck.msi")) == gets, "run %d: %d GETs" % (run, gets))
            expect(line.startswith("outcome: " + outcome), "run %d: %r" % (run, line))
            ineffective = [t for t in texts if t.startswith("the installation of 28.4.0 started ")]
            if run == 1:
                expect(not ineffective, texts)
            else:
                expect(len(ineffective) == 1 and ineffective[0].endswith(" did not take effect (still %s)"
                                                                         % OWN_VERSION), texts)
            if run == 4:
                expect(any(t.startswith("installer not started: 3 starts of 28.4.0 did not take effect; the next "
                                        "start after ") for t in texts), texts)
                expect("M Download saved" not in out.splitlines(), "no window, no download: %r" % out)
            else:
                expect("M Download saved" in out.splitlines(), out)
            self.expect_event(err, event_id, event_type, line, rc)
            print("  run %d: %s" % (run, line), flush=True)
        # An administrator clears the record: the next logon starts it at once.
        self.u.clear_install_record()
        rc, out, err, texts, line = self.run_outcome(env=env)
        expect(line == "outcome: installer started for 28.4.0 (reused from the cache; %s)" % INSTALLED, line)
        wait_for(lambda: starts() == 4, 60, "the start after the record was cleared")
        # A cached package whose bytes were changed is downloaded again.
        self.u.clear_install_record()
        with open(os.path.join(self.u.cache_folder(), "stuck.msi"), "r+b") as f:
            f.seek(100)
            byte = f.read(1)
            f.seek(100)
            f.write(bytes([byte[0] ^ 0xFF]))
        rc, out, err, texts, line = self.run_outcome(env=env)
        expect(line == "outcome: installer started for 28.4.0 (downloaded; %s)" % INSTALLED, line)
        expect(len(requests_for("/pkgs/stuck.msi")) == 2, "downloaded again")
        expect(open(os.path.join(self.u.cache_folder(), "stuck.msi"), "rb").read() == msi, "replaced")
        wait_for(lambda: starts() == 5, 60, "the start of the downloaded package")

    def test_per_machine_package_is_not_started_by_an_unelevated_run(self):
        """A per-machine package (ALLUSERS=1) offered to a run that is not elevated: the installer is not
        started, the log says why, the outcome is event 1005, and the next run offered the same package ends
        at once without downloading it. Wine runs every program elevated: the Windows build under test is
        made with UPDATER_TEST_RUN_NOT_ELEVATED. Natively no package has a context, so the record is written
        as the Windows run writes it."""
        msi = build_msi("28.6.0", self.tmp, "package_machine.wxs")
        route("/pkgs/machine.msi", [{"status": 200, "body_b64": base64.b64encode(msi).decode()}])
        serve_manifest([app_entry("28.6.0", self.base + "/pkgs/machine.msi", len(msi), sha512_b64(msi))])
        fake = tempfile.mkdtemp(dir=self.tmp)
        env = {}
        if self.u.wine:
            # Were it started, the recording msiexec would say so.
            shutil.copy(self.u.record_args, os.path.join(fake, "msiexec.exe"))
            env = {"WINEPATH": windows_path(fake), "QX_RECORD_FILE": windows_path(self.u.record_file)}
        outcome = ("installer not started for 28.6.0: the package installs per machine and this run is not elevated"
                   " (%s)" % INSTALLED)
        if self.u.wine:
            rc, out, err, texts, line = self.run_outcome(env=env)
            expect((rc, line) == (0, "outcome: " + outcome), (rc, line))
            expect("installer not started: machine.msi of 28.6.0 installs per machine (ALLUSERS=1, Word Count 2) "
                   "and this run is not elevated" in texts, texts)
            expect(not any(t.startswith("installer start: ") for t in texts), texts)
            expect(len(requests_for("/pkgs/machine.msi")) == 1, "downloaded once")
            self.expect_event(err, 1005, "error", line, rc)
        else:
            os.makedirs(self.u.cache_folder(), exist_ok=True)
            with open(os.path.join(self.u.cache_folder(), INSTALL_START_FILE), "w") as f:
                f.write("Version=28.6.0\nPackage=machine.msi\nDigest=%s\nStarted=%d\nStarts=0\nFrom=%s\n"
                        "Refused=per-machine\n" % (sha512_b64(msi), int(time.time()), OWN_VERSION))
        gets = len(requests_for("/pkgs/machine.msi"))
        rc, out, err, texts, line = self.run_outcome(env=env)
        expect((rc, line) == (0, "outcome: " + outcome), (rc, line))
        expect(len(requests_for("/pkgs/machine.msi")) == gets, "not downloaded again")
        expect("M Download saved" not in out.splitlines(), "no window, no download: %r" % out)
        expect(any(t.startswith("installer not started: machine.msi of 28.6.0 installs per machine and this run "
                                "is not elevated (as found ") for t in texts), texts)
        expect(not any("did not take effect" in t for t in texts), texts)
        self.expect_event(err, 1005, "error", line, rc)
        expect(not os.path.exists(self.u.record_file), "msiexec was never started")
        # The package republished (other bytes, another digest) is a new package: downloaded again.
        republished = build_msi("28.6.0", self.tmp, "package_machine.wxs")
        route("/pkgs/machine.msi", [{"status": 200, "body_b64": base64.b64encode(republished).decode()}])
        serve_manifest([app_entry("28.6.0", self.base + "/pkgs/machine.msi", len(republished),
                                  sha512_b64(republished))])
        rc, out, err, texts, line = self.run_outcome(env=env)
        expect(len(requests_for("/pkgs/machine.msi")) == gets + 1, "the republished package is downloaded")
        if self.u.wine:
            expect((rc, line) == (0, "outcome: " + outcome), (rc, line))
        else:
            expect(line == "outcome: installer started for 28.6.0 (downloaded; %s)" % INSTALLED, line)
            # The recording msiexec ends before the next test looks for its file.
            wait_for(lambda: os.path.exists(self.u.record_file), 20, "the recording msiexec")

    def test_log_begun_after_the_wait_keeps_the_lines_before_it(self):
        serve_manifest([app_entry(OWN_VERSION, "https://x/p.msi", 5, "d")])
        shutil.rmtree(self.u.cache_folder(), ignore_errors=True)
        with self.policies([("machine", "UpdateDelayMaxSeconds", 2)]):
            rc, out, err = self.u.run([])
        expect(rc == 0, rc)
        texts = log_texts(self.u, 0)
        printed = out.splitlines()
        waiting = [l for l in printed if l.startswith("waiting ")]
        expect(len(waiting) == 1, printed)
        seconds = int(waiting[0].split()[1])
        waited = "waited %d s before the update check (policy)" % seconds
        # The policies and the printed lines of the run, in order, then the wait as past.
        head = ["policy UpdateDelayMaxSeconds = 2 (machine)", "Verbose false", "On build: " + OWN_VERSION,
                waiting[0], waited]
        expect(texts[:5] == head, texts)
        expect(texts[5:] == printed[3:] + [UP_TO_DATE, "exit status 0"], texts)


class Tests(PolicyTests, PackageMirrorTests, UpdateSourceTests, OutcomeTests, SiteSyncTests):
    def __init__(self, updater, tmp):
        self.u, self.tmp = updater, tmp
        self.base = os.environ["QX_TEST_URL"]

    def test_not_newer_prints_lines_and_exits_0(self):
        chosen = app_entry(OWN_VERSION, "https://x/p.msi", 5, "d")
        serve_manifest([app_entry("99.0.0", msixDownloadUrl="https://x/p.msix"), chosen])
        rc, out, err = self.u.run([])
        lines = out.splitlines()
        expect(rc == 0, "status %d, stderr %s" % (rc, err))
        expect(lines[0] == "Verbose false", lines)
        expect(lines[1] == "On build: " + OWN_VERSION, lines)
        expect(lines[2] == "App: {%s}" % " ".join(str(chosen.get(k, 0 if k.endswith("Size") else ""))
                                                   for k in APP_FIELDS), lines)
        expect(len(lines) == 3, lines)
        expect(out == "\n".join(lines) + "\n", "each line ends in LF alone: %r" % out)
        sent = json.loads(base64.b64decode(requests_for(MANIFEST_PATH)[-1]["body_b64"]))
        expect(sent["installerVersion"] == OWN_VERSION + "+vdiclient", sent)
        expect(sent["locale"] == "en-US" and sent["platform"] == "win32", sent)

    def test_flags_end_the_process_before_any_request(self):
        before = len(requests_for(MANIFEST_PATH))
        rc, out, err = self.u.run(["-h"])
        expect(rc == 0 and "Usage of" in err and "-verbose" in err and out == "", (rc, out, err))
        rc, out, err = self.u.run(["-x"])
        expect(rc == 2 and err.startswith("flag provided but not defined: -x"), (rc, err))
        rc, out, err = self.u.run(["-v=maybe"])
        expect(rc == 2 and "invalid boolean value" in err, (rc, err))
        expect(len(requests_for(MANIFEST_PATH)) == before, "a parse error must not start a request")

    def test_locale_override_reaches_the_request(self):
        serve_manifest([])
        rc, _, _ = self.u.run([], env={"QUARIX_INSTALLER_LOCALE": "de_DE"})
        sent = json.loads(base64.b64decode(requests_for(MANIFEST_PATH)[-1]["body_b64"]))
        expect(rc == 0 and sent["locale"] == "de-DE", (rc, sent))

    def test_update_downloads_and_starts_the_installer(self):
        msi = build_msi("28.1.0", self.tmp)
        route("/pkgs/plugin.msi", [{"status": 200, "body_b64": base64.b64encode(msi).decode()}])
        serve_manifest([app_entry("28.1.0", self.base + "/pkgs/plugin.msi", len(msi), sha512_b64(msi))])
        rc, out, err = self.u.run([])
        expect(rc == 0, "status %d\n%s\n%s" % (rc, out, err))
        expect("M Download saved" in out.splitlines(), out)
        saved = os.path.join(self.u.cache_folder(), "plugin.msi")
        expect(open(saved, "rb").read() == msi, "the cached package is the served one")
        expect(not os.path.exists(saved + ".part"), "no temporary file is left")
        if self.u.wine:
            installed = installed_file()
            wait_for(lambda: installed_version(installed) == "28.1.0", 120, "Windows Installer to install 28.1.0")
        else:
            wait_for(lambda: os.path.exists(self.u.record_file), 20, "the recording msiexec")
            args = open(self.u.record_file).read().splitlines()
            expect(args == ["/qn", "/i", saved], args)

    def test_digest_mismatch_then_good_pass_installs_second_file(self):
        good = build_msi("27.2.0", self.tmp)
        bad = good[:-1] + bytes([good[-1] ^ 0xFF])
        route("/pkgs/second.msi", [{"status": 200, "body_b64": base64.b64encode(bad).decode()},
                                   {"status": 200, "body_b64": base64.b64encode(good).decode()}])
        serve_manifest([app_entry("27.2.0", self.base + "/pkgs/second.msi", len(good), sha512_b64(good))])
        rc, out, err = self.u.run([])
        expect(rc == 0, "status %d\n%s\n%s" % (rc, out, err))
        lines = out.splitlines()
        expect("M Failed to verify file integrity" in lines and "M Download saved" in lines, lines)
        expect(open(os.path.join(self.u.cache_folder(), "second.msi"), "rb").read() == good, "second file kept")
        if self.u.wine:
            # Let Windows Installer finish before the next test starts another.
            wait_for(lambda: installed_version(installed_file()) == "27.2.0", 120, "Windows Installer")
        else:
            wait_for(lambda: os.path.exists(self.u.record_file), 20, "the recording msiexec")

    def test_outside_text_reaches_the_terminal_escaped(self):
        """A manifest's name and a package host's redirect, both carrying terminal
        escapes: standard output and standard error hold no control but the line end."""
        hostile = "\x1b]0;owned\x07\x1b[2J\x1b[31mred\u202egpj.msi\u2028\x9b\\noutcome: installer started"
        route("/pkgs/escapes.msi", [{"status": 302, "headers": {"Location": "https://localhost/\x1b]0;t\x07\x1b[2J"}}])
        serve_manifest([app_entry("99.0.0", self.base + "/pkgs/escapes.msi", 10, "", appName=hostile)])
        p = self.u.start([])
        out, err = p.communicate(timeout=240)
        # The flag parser quotes the command line on standard error.
        flags = self.u.start(["-\x1b]0;flag\x07"])
        _, flag_err = flags.communicate(timeout=240)
        expect(flags.returncode == 2 and b"flag provided but not defined: -\\x1B]0;flag\\x07" in flag_err, flag_err)
        for name, data in (("stdout", out), ("stderr", err), ("the flag parser's stderr", flag_err)):
            text = data.decode("utf-8")
            # The tab stays: the flag parser's usage lines hold it, as ever.
            bad = sorted({c for c in text if (ord(c) < 0x20 and c not in "\n\t") or 0x7f <= ord(c) <= 0x9f or
                          c in "\u2028\u2029\u202e"})
            expect(not bad, "%s holds controls %r: %r" % (name, bad, text))
        lines = out.decode().splitlines()
        # A backslash and an "n" in the name show otherwise than a line break would.
        expect(any(l.startswith("App: {") and "\\x1B]0;owned\\x07\\x1B[2J\\x1B[31mred\\u202Egpj.msi\\u2028\\u009B"
                   "\\\\noutcome: installer started" in l for l in lines), lines)
        refused = 'M Download failed: redirect refused: invalid location "https://localhost/\\x1B]0;t\\x07\\x1B[2J"'
        expect(refused in lines, lines)
        expect(p.returncode == 1, "status %d" % p.returncode)

    def test_three_404_passes_exit_1_without_waiting(self):
        serve_manifest([app_entry("99.0.0", self.base + "/pkgs/missing.msi?status=404", 10, "")])
        started = time.time()
        rc, out, err = self.u.run([])
        expect(rc == 1, "status %d\n%s\n%s" % (rc, out, err))
        failures = [l for l in out.splitlines() if l == "M Download failed: server returned 404"]
        expect(len(failures) == 3, out)
        expect(time.time() - started < 60, "no retry waits for a 404")

    # The user's proxy settings (Windows): the manifest and the package follow
    # them unless the environment names a proxy; the log names each route.

    def open_proxy(self):
        return os.environ["QX_TEST_OPEN_PROXY"][len("http://"):]

    def service(self):
        return self.base[len("https://"):]

    def run_routed(self, env=None):
        """Runs the updater; returns status, the route lines it logged and the CONNECTs squid saw."""
        mark, squid_mark = log_size(self.u), squid_log_size()
        rc, out, err = self.u.run([], env=env)
        expect(rc == 0, "status %d\n%s\n%s" % (rc, out, err))
        expect(not route_lines(out.splitlines()), "standard output names no route: %r" % out)
        return route_lines(log_texts(self.u, mark, keep_routes=True)), squid_connects(squid_mark)

    def test_user_proxy_settings_fixed_proxy_carries_the_update(self):
        msi = build_msi("28.4.0", self.tmp)
        route("/pkgs/settings.msi", [{"status": 200, "body_b64": base64.b64encode(msi).decode()}])
        serve_manifest([app_entry("28.4.0", self.base + "/pkgs/settings.msi", len(msi), sha512_b64(msi))])
        with UserProxySettings(proxy=self.open_proxy(), bypass="*.corp.example;10.*"):
            routes, connects = self.run_routed()
        wait_for(lambda: installed_version(installed_file()) == "28.4.0", 120, "Windows Installer to install 28.4.0")
        expect(connects == [self.service()] * 2, "squid tunnels the manifest and the package: %r" % connects)
        line = "proxy for localhost: PROXY %s (from the user's proxy settings)" % self.open_proxy()
        expect(routes == [line] * 2, routes)

    def test_user_proxy_settings_bypass_list_goes_direct(self):
        serve_manifest([app_entry(OWN_VERSION, "https://x/p.msi", 5, "d")])
        with UserProxySettings(proxy=self.open_proxy(), bypass="*.corp.example;LOCALHOST"):
            routes, connects = self.run_routed()
        expect(connects == [], "squid sees nothing: %r" % connects)
        expect(routes == ["proxy for localhost: direct (on the bypass list of the user's proxy settings)"], routes)

    def test_user_proxy_settings_script_routes_per_url(self):
        # The manifest goes through squid, the package direct. (Wine hands
        # back only the first entry of a list: the next entry's turn after a
        # refused connection is shown in net_http_client_tests.)
        script = ('function FindProxyForURL(url, host) {\n'
                  '  if (shExpMatch(url, "*/pkgs/*")) return "DIRECT";\n'
                  '  if (host == "localhost") return "PROXY %s; DIRECT";\n'
                  '  return "DIRECT";\n}\n' % self.open_proxy())
        control("/__route?path=/proxy.pac", json.dumps(
            {"status": 200, "headers": {"Content-Type": "application/x-ns-proxy-autoconfig"}, "body": script}))
        msi = build_msi("28.5.0", self.tmp)
        route("/pkgs/script.msi", [{"status": 200, "body_b64": base64.b64encode(msi).decode()}])
        serve_manifest([app_entry("28.5.0", self.base + "/pkgs/script.msi", len(msi), sha512_b64(msi))])
        script_url = os.environ["QX_TEST_PLAIN_URL"] + "/proxy.pac"
        with UserProxySettings(proxy="127.0.0.1:1", script_url=script_url):
            routes, connects = self.run_routed()
        wait_for(lambda: installed_version(installed_file()) == "28.5.0", 120, "Windows Installer to install 28.5.0")
        expect(connects == [self.service()], "squid tunnels the manifest only: %r" % connects)
        expect(routes == ["proxy for localhost: PROXY %s (from the auto-config script %s)" % (self.open_proxy(), script_url),
                          "proxy for localhost: direct (from the auto-config script %s)" % script_url], routes)

    def test_user_proxy_settings_dead_script_and_no_detection_go_direct(self):
        serve_manifest([app_entry(OWN_VERSION, "https://x/p.msi", 5, "d")])
        # A script server that accepts the connection and never answers in time.
        script_url = os.environ["QX_TEST_PLAIN_URL"] + "/never.pac?delay=20000"
        mark = log_size(self.u)
        with UserProxySettings(script_url=script_url, auto_detect=True):
            routes, connects = self.run_routed()
        # From the line before the manifest request to its route, by the log's
        # own clock (whole seconds): Wine's start-up is left out.
        with open(self.u.log_path(), "rb") as f:
            f.seek(mark)
            stamps = {m.group(4).split(":")[0]: datetime.datetime.fromisoformat(m.group(1))
                      for m in map(LOG_LINE.fullmatch, f.read().decode().replace("\r", "").splitlines()) if m}
        waited = (stamps["proxy for localhost"] - stamps["On build"]).total_seconds()
        print("  detection and a silent script delayed the manifest request by about %d s" % waited, flush=True)
        # Each source is bounded by 5 s (detection normally fails in a fraction of a
        # second), the stamps are whole seconds; the silent script would take 20 s.
        expect(waited <= 12, "detection and the script are given up after 5 s each, waited %d s" % waited)
        expect(connects == [], connects)
        expect(len(routes) == 1 and re.fullmatch(
            r"proxy for localhost: direct \(no proxy configured; automatic detection failed: .*; the auto-config "
            r"script %s failed: no answer within 5 s\)" % re.escape(script_url), routes[0]), routes)

    def test_user_proxy_settings_lose_to_https_proxy(self):
        serve_manifest([app_entry(OWN_VERSION, "https://x/p.msi", 5, "d")])
        proxy = os.environ["QX_TEST_PROXY"]
        with UserProxySettings(proxy=self.open_proxy()):
            routes, connects = self.run_routed(env={"HTTPS_PROXY": proxy})
        expect(connects == [], "squid sees nothing: %r" % connects)
        expect(routes == ["proxy for localhost: PROXY %s (from HTTPS_PROXY)" % proxy[len("http://"):]], routes)

    def test_verbose_failure_stays_open_until_closed(self):
        serve_manifest([app_entry("99.0.0", self.base + "/pkgs/missing.msi?status=404", 10, "")])
        p = self.u.start(["-v"])
        lines = []
        deadline = time.time() + 120
        while sum(l.startswith("M Download failed: http error 404") for l in lines) < 3:
            line = p.stdout.readline().decode()
            expect(line and time.time() < deadline, "three give-up reports expected, got %r" % lines)
            expect(line.endswith("\n") and not line.endswith("\r\n"), "a line ends in LF alone: %r" % line)
            lines.append(line[:-1])
        time.sleep(1.5)
        expect(p.poll() is None, "the window stays open in verbose mode")
        close_window(p, self.u.wine)
        rc = p.wait(timeout=60)
        expect(rc == 0, "closing the window ends with status 0, got %d" % rc)

    def test_verbose_outcomes_are_reported_in_message_boxes(self):
        cases = [
            ([app_entry(OWN_VERSION, "https://x/p.msi", 5, "d")], 200, "No updates",
             "You are on version %s, %s is newest!" % (OWN_VERSION, OWN_VERSION)),
            ([app_entry("99.0.0", exeDownloadUrl="https://x/p.exe")], 200, "Error", "No updates available on server."),
            (None, 500, "Error", "Error fetching updater: http error 500: unexpected status code: 500, body: oops"),
        ]
        for apps, status, caption, text in cases:
            if apps is None:
                route(MANIFEST_PATH, [{"status": status, "body": "oops"}])
            else:
                serve_manifest(apps, status)
            p = self.u.start(["-verbose"])
            if self.u.wine:
                shown = dismiss_message_box(caption, p)
                rc = p.wait(timeout=60)
                expect(shown == [text], "message box %r shows %r" % (caption, shown))
            else:
                out, err = p.communicate(timeout=60)
                rc = p.returncode
                expect(err == ("%s: %s\n" % (caption, text)).encode(), err)
            expect(rc == 0, "status %d after the %r box" % (rc, caption))

    def serve_update(self, version, name):
        msi = build_msi(version, self.tmp)
        route("/pkgs/" + name, [{"status": 200, "body_b64": base64.b64encode(msi).decode()}])
        serve_manifest([app_entry(version, self.base + "/pkgs/" + name, len(msi), sha512_b64(msi))])
        return msi

    def expect_installed(self, msi, name, version):
        expect(open(os.path.join(self.u.cache_folder(), name), "rb").read() == msi, "the cached package is intact")
        if self.u.wine:
            wait_for(lambda: installed_version(installed_file()) == version, 120, "Windows Installer to install " +
                     version)
        else:
            wait_for(lambda: os.path.exists(self.u.record_file), 20, "the recording msiexec")
            args = open(self.u.record_file).read().splitlines()
            expect(args == ["/qn", "/i", os.path.join(self.u.cache_folder(), name)], args)

    def test_update_installs_with_standard_output_gone(self):
        for how, version in [("reader gone", "28.2.0"), ("descriptor closed", "28.3.0")]:
            name = "gone-%s.msi" % version
            msi = self.serve_update(version, name)
            if os.path.exists(self.u.record_file):
                os.remove(self.u.record_file)
            if how == "reader gone":
                read_end, write_end = os.pipe()
                os.close(read_end)
                p = self.u.start([], stdout=write_end)
                os.close(write_end)
            else:
                p = self.u.start([], stdout=subprocess.DEVNULL, preexec_fn=lambda: os.close(1))
            _, err = p.communicate(timeout=240)
            expect(p.returncode == 0, "%s: status %d\n%s" % (how, p.returncode, err.decode(errors="replace")))
            self.expect_installed(msi, name, version)

    def test_full_output_pipe_does_not_hold_the_exit(self):
        # A diagnostic line that cannot be written (a pipe that nobody reads,
        # full) may stop the download, but never the exit: closing the window
        # ends the process at once with status 0. Standard output takes the
        # "M" lines, standard error the retry line.
        name = "stuck-output.msi"
        route("/pkgs/" + name, [{"status": 503, "body": "busy"}])
        serve_manifest([app_entry("29.1.0", self.base + "/pkgs/" + name, 10, "")])
        for stream in ("stdout", "stderr"):
            read_end, write_end = os.pipe()
            fcntl.fcntl(write_end, F_SETPIPE_SZ, 4096)  # one page
            # An open file description of its own: the updater's end stays blocking.
            filler = os.open("/proc/self/fd/%d" % write_end, os.O_WRONLY | os.O_NONBLOCK)

            def fill():
                try:
                    while True:
                        os.write(filler, b"f")
                except BlockingIOError:
                    pass

            streams = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, stream: write_end}
            requests_before = len(requests_for("/pkgs/" + name))
            if stream == "stderr":
                fill()
            p = self.u.start([], stdout=streams["stdout"], stderr=streams["stderr"])
            os.close(write_end)
            try:
                if stream == "stdout":
                    # The lines before the window go through; then the pipe is
                    # full for the window's own lines.
                    seen = b""
                    while b"\nApp:" not in seen and not seen.startswith(b"App:"):
                        chunk = os.read(read_end, 4096)
                        expect(chunk, "the updater's first lines")
                        seen += chunk
                    fill()
                wait_for(lambda: len(requests_for("/pkgs/" + name)) > requests_before, 60, "the download")
                time.sleep(2)
                expect(p.poll() is None, "%s: the task is stuck in its write, the window open" % stream)
                close_window(p, self.u.wine)
                closed = time.time()
                try:
                    rc = p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    raise AssertionError("%s a full pipe: still running 10 s after the close" % stream)
                expect(rc == 0, "%s a full pipe: status %d after the close" % (stream, rc))
                print("  %s a full pipe: exit %.1f s after the close" % (stream, time.time() - closed), flush=True)
            finally:
                if p.poll() is None:
                    p.kill()
                    p.wait()
                os.close(read_end)
                os.close(filler)

    def test_closing_during_a_stalled_download_leaves_no_temporary_file(self):
        # The task is blocked in a read that never ends; the process ends
        # without it, and the temporary file goes all the same. Several runs:
        # the task's own cleanup could win the race now and then.
        name = "stalled.msi"
        serve_manifest([app_entry("29.2.0", self.base + "/pkgs/%s?size=200000&stall_after=65536" % name, 200000, "")])
        part = os.path.join(self.u.cache_folder(), name + ".part")
        for run in range(3):
            p = self.u.start([], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                wait_for(lambda: os.path.exists(part) and os.path.getsize(part) >= 65536, 60, "the stalled download")
                close_window(p, self.u.wine)
                closed = time.time()
                rc = p.wait(timeout=30)
                print("  run %d: exit %.1f s after the close" % (run, time.time() - closed), flush=True)
            finally:
                if p.poll() is None:
                    p.kill()
                    p.wait()
            expect(rc == 0, "run %d: status %d after the close" % (run, rc))
            expect(not os.path.exists(part), "run %d: %s is left after the close" % (run, part))

    def test_output_reaches_end_of_file_while_the_installer_runs(self):
        # A deployment agent reads the updater's output until end of file; the
        # installer, still at work, must not hold it open. (Standard error is
        # left out: Wine hands its own Unix standard error to every process it
        # starts, for its debug output, whatever the Windows handles say.)
        self.serve_update("27.4.0", "handover.msi")
        hold = os.path.join(self.tmp, "installer-may-end")
        holder = tempfile.mkdtemp(dir=self.tmp)
        if self.u.wine:
            shutil.copy(self.u.record_args, os.path.join(holder, "msiexec.exe"))
            env = {"WINEPATH": windows_path(holder), "QX_HOLD_FILE": windows_path(hold),
                   "QX_RECORD_FILE": windows_path(self.u.record_file)}
        else:
            with open(os.path.join(holder, "msiexec"), "w") as f:
                f.write('#!/bin/sh\nfor a in "$@"; do printf "%s\\n" "$a"; done >"$QX_RECORD_FILE"\n'
                        'while [ ! -e "$QX_HOLD_FILE" ]; do sleep 0.1; done\n')
            os.chmod(os.path.join(holder, "msiexec"), 0o755)
            env = {"PATH": holder + ":" + os.environ["PATH"], "QX_HOLD_FILE": hold}
        stderr_file = open(os.path.join(self.tmp, "handover-stderr.txt"), "wb")
        p = self.u.start([], env=env, stderr=stderr_file)
        stderr_file.close()
        try:
            out, _ = p.communicate(timeout=60)
            expect(p.returncode == 0, "status %d\n%s" % (p.returncode, out))
            # The stand-in ends only once the hold file exists, made below:
            # it runs on after the end of the output.
            wait_for(lambda: os.path.exists(self.u.record_file), 60, "the installer to start")
        except subprocess.TimeoutExpired:
            raise AssertionError("the output stayed open while the installer ran")
        finally:
            open(hold, "w").close()
            if p.poll() is None:
                p.kill()
                p.communicate()

    def test_proxy_password_is_never_shown(self):
        serve_manifest([])
        secret = "S3cr3tPw"
        text = ("Error fetching updater: HTTP POST request failed: invalid proxy address in HTTPS_PROXY: "
                "\"https://***@proxy:8443\" (only http:// proxies are supported)")
        # Output goes to files: under Wine a helper process that the run starts
        # may keep a pipe open after the updater has ended.
        out_path, err_path = os.path.join(self.tmp, "proxy.out"), os.path.join(self.tmp, "proxy.err")
        with open(out_path, "w") as out_file, open(err_path, "w") as err_file:
            p = self.u.start(["-v"], stdout=out_file, stderr=err_file,
                             env={"HTTPS_PROXY": "https://alice:%s@proxy:8443" % secret})
        shown = []
        if self.u.wine:
            shown = dismiss_message_box("Error", p)
            expect(shown == [text], "message box shows %r" % shown)
        rc = p.wait(timeout=60)
        out, err = open(out_path).read(), open(err_path).read()
        if not self.u.wine:
            expect(err == "Error: %s\n" % text, err)
        expect(rc == 0, "status %d" % rc)
        for where, what in (("standard output", out), ("standard error", err), ("message box", "\n".join(shown))):
            expect(secret not in what and "alice" not in what, "%s shows the credentials: %r" % (where, what))

    def test_origin_answering_407_gets_no_proxy_credentials(self):
        # An open CONNECT proxy given credentials; the manifest service itself
        # answers 407 inside the tunnel: its status, not the proxy's challenge.
        route(MANIFEST_PATH, [{"status": 407, "headers": {"Proxy-Authenticate": "Basic"}, "body": "origin"}])
        before = len(requests_for(MANIFEST_PATH))
        proxy = "http://alice:S3cr3t%21@" + os.environ["QX_TEST_PROXY"].split("://", 1)[1]
        text = "Error fetching updater: http error 407: unexpected status code: 407, body: origin"
        p = self.u.start(["-verbose"], env={"HTTPS_PROXY": proxy})
        if self.u.wine:
            shown = dismiss_message_box("Error", p)
            rc = p.wait(timeout=60)
            expect(shown == [text], "the message box shows %r" % shown)
        else:
            _, err = p.communicate(timeout=60)
            rc = p.returncode
            expect(err == ("Error: %s\n" % text).encode(), err)
        expect(rc == 0, "status %d" % rc)
        sent = requests_for(MANIFEST_PATH)[before:]
        expect(len(sent) == 1, "one manifest request expected, the origin got %d" % len(sent))
        for entry in sent:
            for name, value in entry["headers"]:
                expect(name.lower() != "proxy-authorization", "the origin got %s: %s" % (name, value))

    def test_planted_msiexec_in_working_directory_is_not_started(self):
        msi = build_msi("27.3.0", self.tmp)
        route("/pkgs/third.msi", [{"status": 200, "body_b64": base64.b64encode(msi).decode()}])
        serve_manifest([app_entry("27.3.0", self.base + "/pkgs/third.msi", len(msi), sha512_b64(msi))])
        workdir = tempfile.mkdtemp(dir=self.tmp)
        if self.u.wine:
            shutil.copy(self.u.record_args, os.path.join(workdir, "msiexec.exe"))
        else:
            planted = os.path.join(workdir, "msiexec")
            with open(planted, "w") as f:
                f.write('#!/bin/sh\necho planted >"$QX_RECORD_FILE"\n')
            os.chmod(planted, 0o755)
        if os.path.exists(self.u.record_file):
            os.remove(self.u.record_file)
        rc, out, err = self.u.run([], cwd=workdir)
        time.sleep(2)
        expect(not os.path.exists(self.u.record_file), "neither the planted nor any other msiexec ran")
        expect(rc == 1, "a start that was refused is a failure, got %d" % rc)

    # The run's log in the cache folder. Under Wine the packages these tests
    # install rise in version in the order the tests run (by name), since
    # Windows Installer refuses a downgrade.

    def test_log_records_a_run_that_finds_nothing_newer(self):
        serve_manifest([app_entry(OWN_VERSION, "https://x/p.msi", 5, "d")])
        mark = log_size(self.u)
        rc, out, err = self.u.run([])
        expect(rc == 0 and err == "", (rc, err))
        texts = log_texts(self.u, mark, keep_routes=True)
        lines = out.splitlines()
        # The route is the log's own line; standard output stays as it was.
        expect(len(texts) == len(lines) + 3 and is_default_route(texts[2]), texts)
        expect(texts[:2] + texts[3:] == lines + [UP_TO_DATE, "exit status 0"], texts)
        expect(texts[:2] == ["Verbose false", "On build: " + OWN_VERSION], texts)

    def test_old_packages_are_removed_from_the_cache(self):
        """A run that finds its own version installed removes the package its installer-start record
        names for a version at or below it, with the recorded bytes, and logs it; a foreign file, a
        download in progress and a file under a recorded name with other bytes stay. Two runs, two
        records: the record names one package at a time."""
        if self.u.wine:
            print("  natively only: the record is planted as a file (under Wine it is a registry value)")
            return
        cache = self.u.cache_folder()
        os.makedirs(cache, mode=0o700, exist_ok=True)
        planted = {"plugin-26.40.msi": b"package 26.40", "plugin-26.43.msi": b"package 26.43",
                   "notes.msi": b"not the updater's", "plugin-26.44.msi.part": b"a download in progress",
                   "other.msi": b"other bytes"}
        for name, data in planted.items():
            with open(os.path.join(cache, name), "wb") as f:
                f.write(data)
        serve_manifest([app_entry(OWN_VERSION, "https://x/p.msi", 5, "d")])

        def run_with_record(version, package, digest):
            text = "".join("%s=%s\n" % field for field in [
                ("Version", version), ("Package", package), ("Digest", digest),
                ("Started", int(time.time()) - 2 * 3600), ("Starts", 1), ("From", "26.39.1")])
            record = os.path.join(cache, INSTALL_START_FILE)
            with open(record, "w") as f:
                f.write(text)
            os.chmod(record, 0o600)
            mark = log_size(self.u)
            rc, out, err = self.u.run([])
            texts = log_texts(self.u, mark)
            expect(rc == 0 and texts[-2:] == [UP_TO_DATE, "exit status 0"], (rc, err, texts))
            return texts

        try:
            texts = run_with_record("26.40.1", "plugin-26.40.msi", sha512_b64(planted["plugin-26.40.msi"]))
            removed = [t for t in texts if "package" in t and "cache" in t]
            expect(removed == ["removed old package plugin-26.40.msi from the cache (version 26.40.1, "
                               "installed %s)" % OWN_VERSION], texts)
            texts = run_with_record(OWN_VERSION, "plugin-26.43.msi", sha512_b64(planted["plugin-26.43.msi"]))
            expect("removed old package plugin-26.43.msi from the cache (version %s, installed %s)"
                   % (OWN_VERSION, OWN_VERSION) in texts, texts)
            # A name recorded for bytes that are not the file's: the file stays.
            texts = run_with_record("26.41", "other.msi", sha512_b64(b"the recorded package"))
            expect("old package other.msi left in the cache (its SHA-512 is not the one recorded)" in texts, texts)
            left = sorted(n for n in os.listdir(cache) if n in planted)
            expect(left == ["notes.msi", "other.msi", "plugin-26.44.msi.part"], left)
        finally:
            part = os.path.join(cache, "plugin-26.44.msi.part")
            if os.path.exists(part):
                os.remove(part)

    def test_log_records_an_update_with_a_retry(self):
        msi = build_msi("27.4.0", self.tmp)
        route("/pkgs/retry.msi", [{"status": 503, "body": "busy"},
                                  {"status": 200, "body_b64": base64.b64encode(msi).decode()}])
        serve_manifest([app_entry("27.4.0", self.base + "/pkgs/retry.msi", len(msi), sha512_b64(msi))])
        mark = log_size(self.u)
        rc, out, err = self.u.run([])
        expect(rc == 0, "status %d\n%s\n%s" % (rc, out, err))
        if self.u.wine:
            wait_for(lambda: installed_version(installed_file()) == "27.4.0", 120, "Windows Installer")
        routes = route_lines(log_texts(self.u, mark, keep_routes=True))
        expect(len(routes) == 2 and all(map(is_default_route, routes)),
               "the manifest's and the package's route, once each: %r" % routes)
        texts = log_texts(self.u, mark)
        # The standard logger's date prefix "YYYY/MM/DD HH:MM:SS " is left out:
        # the log stamps its lines itself.
        retry_lines = err.splitlines()
        expect(len(retry_lines) == 1 and re.match(r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d download of  failed "
                                                  r"transiently \(.*503.*\); retrying in 5s$", retry_lines[0]),
               retry_lines)
        printed = out.splitlines()
        interrupted = printed.index("M Download interrupted; retrying in 5s\u2026")
        expected = printed[:interrupted] + [retry_lines[0][20:]] + printed[interrupted:]
        expect(texts[:-3] == expected, "log %r\nprinted %r" % (texts, expected))
        saved = os.path.join(self.u.cache_folder(), "retry.msi")
        if self.u.wine:
            # The log doubles every backslash, the path's too.
            expect(re.fullmatch(r"installer start: msiexec /qn /i C:\\\\.*\\\\quarix-apps-installers\\\\retry\.msi: "
                                r"started", texts[-3]), texts[-3])
        else:
            expect(texts[-3] == "installer start: msiexec /qn /i %s: started" % saved, texts[-3])
        expect(texts[-2:] == ["outcome: installer started for 27.4.0 (downloaded; %s)" % INSTALLED, "exit status 0"],
               texts)

    def test_log_records_three_failed_passes(self):
        serve_manifest([app_entry("99.0.0", self.base + "/pkgs/missing.msi?status=404", 10, "")])
        mark = log_size(self.u)
        rc, out, err = self.u.run([])
        expect(rc == 1 and err == "", (rc, err))
        texts = log_texts(self.u, mark)
        missing = self.base + "/pkgs/missing.msi?status=404"
        expect(texts == out.splitlines() + ["outcome: download failed after 3 passes: http error 404: downloading "
                                            "%s (%s)" % (missing, offered("99.0.0")), "exit status 1"], texts)
        expect(texts.count("M Download failed: server returned 404") == 3, texts)

    def test_log_records_message_boxes_and_flag_errors(self):
        mark = log_size(self.u)
        rc, _, err = self.u.run(["-x"])
        expect(rc == 2, rc)
        texts = log_texts(self.u, mark)
        expect(len(texts) > 3 and texts == err.splitlines() + [
            "outcome: command line refused: flag provided but not defined: -x", "exit status 2"], (texts, err))
        serve_manifest([app_entry(OWN_VERSION, "https://x/p.msi", 5, "d")])
        mark = log_size(self.u)
        p = self.u.start(["-v"])
        if self.u.wine:
            dismiss_message_box("No updates", p)
        out, _ = p.communicate(timeout=60)
        out = out.decode()
        expect(p.returncode == 0, p.returncode)
        box = 'message box "No updates": You are on version %s, %s is newest!' % (OWN_VERSION, OWN_VERSION)
        expect(log_texts(self.u, mark) == out.splitlines() + [box, UP_TO_DATE, "exit status 0"],
               log_texts(self.u, mark))

    def test_log_past_1_mib_is_moved_aside_at_start(self):
        serve_manifest([app_entry(OWN_VERSION, "https://x/p.msi", 5, "d")])
        line = (b"an earlier run's line " + b"." * 63)[:63] + b"\n"
        old = line * (LOG_CAP // len(line) + 1)
        expect(len(line) == 64 and len(old) > LOG_CAP, len(old))
        os.makedirs(self.u.cache_folder(), exist_ok=True)
        with open(self.u.log_path(), "wb") as f:
            f.write(old)
        with open(self.u.log_path() + ".1", "wb") as f:
            f.write(b"an older rotated log\n")
        rc, out, _ = self.u.run([])
        expect(rc == 0, rc)
        with open(self.u.log_path() + ".1", "rb") as f:
            expect(f.read() == old, "the full log replaced the older rotated one")
        expect(log_texts(self.u, 0) == out.splitlines() + [UP_TO_DATE, "exit status 0"],
               "a new log was begun")

    def test_log_that_cannot_be_opened_leaves_the_update_unchanged(self):
        msi = build_msi("27.6.0", self.tmp)
        route("/pkgs/blocked.msi", [{"status": 200, "body_b64": base64.b64encode(msi).decode()}])
        serve_manifest([app_entry("27.6.0", self.base + "/pkgs/blocked.msi", len(msi), sha512_b64(msi))])
        log = self.u.log_path()
        os.makedirs(self.u.cache_folder(), exist_ok=True)
        if os.path.exists(log):
            os.rename(log, log + ".saved")
        precious = os.path.join(self.tmp, "precious.txt")
        blockers = ["folder"] if self.u.wine else ["folder", "symbolic link"]
        try:
            for blocker in blockers:
                if blocker == "folder":
                    os.mkdir(log)
                else:
                    with open(precious, "w") as f:
                        f.write("not the log's")
                    os.symlink(precious, log)
                if os.path.exists(self.u.record_file):
                    os.remove(self.u.record_file)
                rc, out, err = self.u.run([])
                lines = out.splitlines()
                # The Linux build says why it writes no log; Windows opens neither a folder nor a link.
                said = "" if self.u.wine else "log %s not used: %s\n" % (
                    log, {"folder": "is not a regular file", "symbolic link": "is a symbolic link"}[blocker])
                expect(rc == 0 and err == said, (blocker, rc, err))
                expect(lines[:2] == ["Verbose false", "On build: " + OWN_VERSION], lines)
                expect(lines[-1] == "M Download saved", (blocker, lines))
                if self.u.wine:
                    wait_for(lambda: installed_version(installed_file()) == "27.6.0", 120, "Windows Installer")
                else:
                    wait_for(lambda: os.path.exists(self.u.record_file), 20, "the recording msiexec")
                if blocker == "folder":
                    expect(os.listdir(log) == [], "nothing was written into the folder")
                    os.rmdir(log)
                else:
                    expect(open(precious).read() == "not the log's", "the link's target is untouched")
                    os.remove(log)
        finally:
            if os.path.isdir(log) and not os.path.islink(log):
                shutil.rmtree(log)
            elif os.path.lexists(log):
                os.remove(log)
            if os.path.exists(log + ".saved"):
                os.rename(log + ".saved", log)

    def test_log_with_the_cache_folder_unwritable_changes_nothing(self):
        # A file where the cache folder belongs: neither the package nor the
        # log can be written, and the run fails exactly as without a log.
        serve_manifest([app_entry("99.0.0", self.base + "/pkgs/nowhere.msi", 10, "")])
        folder = self.u.cache_folder()
        moved = folder + ".saved"
        if os.path.exists(folder):
            os.rename(folder, moved)
        try:
            with open(folder, "w") as f:
                f.write("not a folder")
            rc, out, err = self.u.run([])
            lines = out.splitlines()
            expect(rc == 1 and err == "", (rc, err))
            expect(lines.count("M Could not open file for writing") == 3, lines)
            expect(len(lines) == 3 + 3 * 2, lines)
            expect(open(folder).read() == "not a folder", "the file in the folder's place is untouched")
        finally:
            os.remove(folder)
            if os.path.exists(moved):
                os.rename(moved, folder)


def log_size(updater):
    try:
        return os.path.getsize(updater.log_path())
    except OSError:
        return 0


def log_texts(updater, offset, keep_routes=False):
    """The texts of the log lines written after `offset`, checking every line's form: one
    process, a timestamp whose UTC offset agrees with the clock, the platform's line end.
    The lines naming the requests' routes are left out unless `keep_routes`."""
    with open(updater.log_path(), "rb") as f:
        f.seek(offset)
        content = f.read().decode("utf-8")
    expect(content.endswith("\n"), "the log ends with a whole line: %r" % content[-80:])
    texts, pids = [], set()
    for line in content[:-1].split("\n"):
        if updater.wine:
            expect(line.endswith("\r"), "CR LF line ends on Windows: %r" % line)
            line = line[:-1]
        match = LOG_LINE.fullmatch(line)
        expect(match, "a stamped log line: %r" % line)
        stamp = datetime.datetime.fromisoformat(match.group(1))
        expect(abs(stamp.timestamp() - time.time()) < 600, "the timestamp is now: %r" % line)
        if not updater.wine:
            expect(match.group(2) == NATIVE_OFFSET, "the local zone's offset: %r" % line)
        pids.add(match.group(3))
        texts.append(match.group(4))
    expect(len(pids) == 1, "one run, one process id: %r" % pids)
    return texts if keep_routes else [t for t in texts if t not in route_lines(texts)]


def run_close_window_helper(title):
    """One run of the Win32 helper that posts WM_CLOSE to the top-level window
    with this title. Returns its status and the texts it printed.

    Its output goes to a file and the run is waited for by the process, not by
    the end of its output: when the helper is the first Windows program of a
    Wine session, the system processes that Wine starts for the session
    inherit the helper's standard handles and keep them open until the
    session ends, which, with a box waiting to be closed, is never."""
    closer = os.path.join(os.path.dirname(RECORD_ARGS[0]), "close_window.exe")
    with tempfile.TemporaryFile("w+", encoding="utf-8", errors="replace") as out:
        helper = subprocess.Popen(["wine", closer, title], stdin=subprocess.DEVNULL, stdout=out,
                                  stderr=subprocess.DEVNULL)
        try:
            rc = helper.wait(timeout=60)
        except subprocess.TimeoutExpired:
            helper.kill()
            helper.wait()
            raise AssertionError("the close_window helper for %r did not end within 60 s" % title)
        out.seek(0)
        return rc, [line.rstrip("\r") for line in out.read().splitlines() if line.strip()]


def dismiss_message_box(caption, process=None):
    """Waits for the window titled `caption` of this running updater, closes it
    as its close button would and returns the texts of its static controls
    (for a message box: its message). The one way tests answer a box or close
    a window under Wine."""
    deadline = time.time() + 60
    while time.time() < deadline:
        rc, shown = run_close_window_helper(caption)
        if rc == 0:
            return shown
        if process is not None and process.poll() is not None:
            raise AssertionError("the updater ended (status %d) without showing %r" % (process.returncode, caption))
        time.sleep(0.25)
    raise AssertionError("no window %r appeared within 60 s" % caption)


def end_session(title, process):
    """Ends the session of the window with this title, as a logoff does (the
    close_window helper's --end-session)."""
    closer = os.path.join(os.path.dirname(RECORD_ARGS[0]), "close_window.exe")
    deadline = time.time() + 60
    while time.time() < deadline:
        helper = subprocess.run(["wine", closer, title, "--end-session"], stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        if helper.returncode == 0:
            return
        expect(helper.returncode == 1, "the window refused the end of the session: %d" % helper.returncode)
        if process.poll() is not None:
            raise AssertionError("the updater ended (status %d) without showing %r" % (process.returncode, title))
        time.sleep(0.25)
    raise AssertionError("no window %r appeared within 60 s" % title)


def close_window(process, wine):
    """Closes the progress window: its close button under Wine, SIGTERM natively."""
    if not wine:
        process.send_signal(signal.SIGTERM)
        return
    dismiss_message_box("Quarix Meeting Notes VDI Plugin", process)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--wine", action="store_true")
    parser.add_argument("--record-args", default="")
    parser.add_argument("--policy-file", default="",
                        help="the policy file the native build reads (UPDATER_POLICY_FILE)")
    parser.add_argument("-k", default="")
    args = parser.parse_args()
    POLICY_FILE[0] = args.policy_file
    tmp = tempfile.mkdtemp(prefix="qx-e2e-")
    RECORD_ARGS[:] = [os.path.abspath(args.record_args)]
    updater = Updater(os.path.abspath(args.exe), args.wine, tmp, args.record_args)
    tests = Tests(updater, tmp)
    names = [n for n in dir(tests) if n.startswith("test_") and args.k in n]
    if not args.wine:
        skipped = [n for n in names if n.startswith(WINE_ONLY)]
        names = [n for n in names if n not in skipped]
        for name in skipped:
            print("SKIP %s (Windows only)" % name, flush=True)
    passed = failed = 0
    for name in names:
        if os.path.exists(updater.record_file):
            os.remove(updater.record_file)
        updater.clear_install_record()
        updater.clear_cached_packages()
        control("/__reset", "")
        started = time.time()
        try:
            getattr(tests, name)()
            passed += 1
            print("PASS %s (%.1fs)" % (name, time.time() - started), flush=True)
        except Exception:
            failed += 1
            print("FAIL %s\n%s" % (name, traceback.format_exc()), flush=True)
        finally:
            updater.end_started()
    shutil.rmtree(tmp, ignore_errors=True)
    print("e2e: %d passed, %d failed" % (passed, failed))
    return 0 if failed == 0 and passed > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
