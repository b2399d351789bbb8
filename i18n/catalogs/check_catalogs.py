#!/usr/bin/env python3
"""Checks the message catalog tree that is compiled into the updater.

Every locale folder must hold exactly one messages.json with the same 45
message keys as "default" and, per key, the same set of placeholders. The
files are kept in one canonical form (UTF-8 without BOM, 2-space indent,
sorted keys, trailing newline) so that diffs between locales stay readable.

Usage: check_catalogs.py [CATALOG_ROOT]   (defaults to this script's folder)
"""

import json
import os
import re
import sys

LOCALES = [
    "ar_SA", "da_DK", "de_DE", "default", "en_GB", "es_ES", "es_LA", "fi_FI",
    "fr_FR", "he_IL", "id_ID", "it_IT", "ja_JP", "ko_KR", "nb_NO", "nl_NL",
    "pseudo", "pt_BR", "sv_SE", "th_TH", "vi_VN", "zh_CN", "zh_TW",
]
PREFIX = "desktopWindowsInstaller."
KEYS = {PREFIX + k for k in [
    "a11y.installingApp", "a11y.pauseInstall", "a11y.resumeInstall",
    "action.install", "action.installAll", "action.open", "action.upgrade",
    "appList.loadFailed", "apps.calendar.byline", "apps.quarix.byline",
    "home.loading", "index.title", "window.title",
    "status.appNotReady", "status.beginningInstall", "status.downloadFailed",
    "status.downloadFailedHttp", "status.downloadIncomplete",
    "status.downloadInterrupted", "status.downloadPaused",
    "status.downloadProgress", "status.downloadSaved", "status.fileOpenFailed",
    "status.installError", "status.installPaused", "status.installRetrying",
    "status.installed", "status.installingApp", "status.installingPackage",
    "status.launchFailed", "status.launchFailedNoIdentity",
    "status.lookingForApp", "status.openedUri", "status.openedUriIdentity",
    "status.packageChanged", "status.protocolLaunchFallback",
    "status.runningInstalledApp", "status.startingApp",
    "status.startingAppIdentity", "status.uninstalling", "status.verifyFailed",
    "status.waitingForDownload", "status.waitingForExit", "webview2.errorTitle",
    "webview2.runtimeInstallFailed",
]}
# The renderer substitutes these verbatim, so every catalog must write them
# exactly like this, "number" included.
PROGRESS_KEY = PREFIX + "status.downloadProgress"
PROGRESS_PLACEHOLDERS = {"{downloaded, number}", "{total, number}"}
PLACEHOLDER = re.compile(r"\{[^{}]*\}")
ELLIPSIS = "\u2026"
# French sets a no-break space (narrow or not) before these, never a plain one,
# so the sign cannot wrap onto a line of its own.
FRENCH_SPACED_SIGNS = re.compile(r" [:;?!]")


def placeholders(text):
    return set(PLACEHOLDER.findall(text))


def load(root, locale, problems):
    """Returns the parsed catalog of `locale`, or None after noting why not."""
    folder = os.path.join(root, locale)
    if not os.path.isdir(folder):
        problems.append("folder missing")
        return None
    entries = sorted(os.listdir(folder))
    if entries != ["messages.json"]:
        problems.append("folder must hold only messages.json, has %s" % entries)
    path = os.path.join(folder, "messages.json")
    try:
        with open(path, "rb") as f:
            raw = f.read()
    except OSError as e:
        problems.append("cannot read messages.json: %s" % e)
        return None
    if raw.startswith(b"\xef\xbb\xbf"):
        problems.append("starts with a byte order mark")
        raw = raw[3:]
    try:
        text = raw.decode("utf-8")
        catalog = json.loads(text)
    except (UnicodeDecodeError, ValueError) as e:
        problems.append("not valid UTF-8 JSON: %s" % e)
        return None
    if not isinstance(catalog, dict):
        problems.append("top level is not a JSON object")
        return None
    canonical = json.dumps(catalog, ensure_ascii=False, indent=2, sort_keys=True) + "\n"
    if text != canonical:
        problems.append("not in canonical form (2-space indent, sorted keys, final newline)")
    return catalog


def default_patterns(catalog, problems):
    """Checks the shape of "default" and returns key -> US English pattern."""
    patterns = {}
    for key, value in catalog.items():
        if not (isinstance(value, dict) and set(value) == {"defaultMessage", "description"}
                and all(isinstance(v, str) and v for v in value.values())):
            problems.append("%s: needs non-empty text members defaultMessage and description only" % key)
            continue
        patterns[key] = value["defaultMessage"]
    return patterns


def check_keys(catalog, problems):
    missing = sorted(KEYS - set(catalog))
    extra = sorted(set(catalog) - KEYS)
    if missing:
        problems.append("missing keys: %s" % ", ".join(missing))
    if extra:
        problems.append("unexpected keys: %s" % ", ".join(extra))


def check_translation(locale, catalog, reference, problems):
    for key, value in sorted(catalog.items()):
        if not isinstance(value, str) or not value.strip():
            problems.append("%s: must be a non-empty JSON text" % key)
            continue
        if key not in reference:
            continue
        expected = placeholders(reference[key])
        if placeholders(value) != expected:
            problems.append("%s: placeholders %s, expected %s"
                            % (key, sorted(placeholders(value)), sorted(expected)))
        if (ELLIPSIS in reference[key]) != (ELLIPSIS in value):
            problems.append("%s: ellipsis character must appear exactly when the US English has it" % key)
        if locale == "fr_FR" and FRENCH_SPACED_SIGNS.search(value):
            problems.append("%s: plain space before a sign that takes a no-break space" % key)
        if locale == "pseudo" and not (value.startswith("[!! ") and value.endswith(" !!]")):
            problems.append("%s: pseudo text must be wrapped in [!! ... !!]" % key)


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    folders = sorted(e for e in os.listdir(root) if os.path.isdir(os.path.join(root, e)))
    results = []  # (name, problems)

    tree_problems = []
    if folders != sorted(LOCALES):
        tree_problems.append("locale folders are %s, expected %s" % (folders, sorted(LOCALES)))
    results.append(("catalog tree", tree_problems))

    default_problems = []
    reference = {}
    catalog = load(root, "default", default_problems)
    if catalog is not None:
        check_keys(catalog, default_problems)
        reference = default_patterns(catalog, default_problems)
        progress = reference.get(PROGRESS_KEY)
        if progress is not None and placeholders(progress) != PROGRESS_PLACEHOLDERS:
            default_problems.append("%s: must use %s" % (PROGRESS_KEY, sorted(PROGRESS_PLACEHOLDERS)))
    results.append(("default", default_problems))

    for locale in LOCALES:
        if locale == "default":
            continue
        problems = []
        catalog = load(root, locale, problems)
        if catalog is not None:
            check_keys(catalog, problems)
            check_translation(locale, catalog, reference, problems)
        results.append((locale, problems))

    failed = [(name, problems) for name, problems in results if problems]
    for name, problems in failed:
        for problem in problems:
            print("FAIL %s: %s" % (name, problem))
    print("%d passed, %d failed" % (len(results) - len(failed), len(failed)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
