#!/usr/bin/env python3
"""Writes i18n/subtag_data.inc, the subtag tables the language-tag parser checks against.

Sources (both public, read at development time only; the build never runs this):
  * the IANA Language Subtag Registry as JSON, from the npm package
    `language-subtag-registry` (data/json/registry.json and meta.json), and
  * Debian's iso-codes (iso_639-3.json and iso_639-2.json), which give the
    two-letter code of each language that has one.

Usage:
  tmp=$(mktemp -d) && (cd "$tmp" && npm init -y >/dev/null && npm install language-subtag-registry)
  python3 i18n/gen/gen_subtag_data.py \
      --registry "$tmp/node_modules/language-subtag-registry/data/json" \
      --iso-codes /usr/share/iso-codes/json > i18n/subtag_data.inc

Every table is sorted by its lower-case key so the parser can binary-search it.
"""
import argparse
import json
import os
import string
import sys


def expand_range(subtag):
    """'qaa..qtz' -> every subtag in the range (same length, letters or digits)."""
    first, last = subtag.split("..")
    first, last = first.lower(), last.lower()
    alphabet = string.ascii_lowercase if first.isalpha() else string.digits
    out = []

    def walk(prefix, pos):
        if pos == len(first):
            if first <= prefix <= last:
                out.append(prefix)
            return
        for ch in alphabet:
            candidate = prefix + ch
            if candidate < first[: pos + 1] or candidate > last[: pos + 1]:
                continue
            walk(candidate, pos + 1)

    walk("", 0)
    return out


def subtags_of(record):
    subtag = record["Subtag"]
    return expand_range(subtag) if ".." in subtag else [subtag.lower()]


def load_registry(folder):
    with open(os.path.join(folder, "registry.json"), encoding="utf-8") as f:
        registry = json.load(f)
    with open(os.path.join(folder, "meta.json"), encoding="utf-8") as f:
        file_date = json.load(f)["File-Date"]
    return registry, file_date


def two_letter_codes(iso_folder):
    """Three-letter code (terminological or bibliographic) -> two-letter code."""
    shorter = {}
    with open(os.path.join(iso_folder, "iso_639-3.json"), encoding="utf-8") as f:
        for entry in json.load(f)["639-3"]:
            if "alpha_2" in entry:
                shorter[entry["alpha_3"]] = entry["alpha_2"]
    with open(os.path.join(iso_folder, "iso_639-2.json"), encoding="utf-8") as f:
        for entry in json.load(f)["639-2"]:
            if "alpha_2" in entry and "bibliographic" in entry:
                shorter[entry["bibliographic"]] = entry["alpha_2"]
    return shorter


def build_tables(registry, shorter):
    tables = {"language": set(), "extlang": {}, "script": set(), "region": set(), "variant": set()}
    aliases = {"language": {}, "script": {}, "region": {}, "variant": {}}
    whole_tags = {"grandfathered": {}, "redundant": {}}
    for record in registry:
        kind = record["Type"]
        preferred = record.get("Preferred-Value", "")
        if kind in whole_tags:
            if kind == "grandfathered" or preferred:
                whole_tags[kind][record["Tag"].lower()] = preferred.lower()
            continue
        for subtag in subtags_of(record):
            if kind == "extlang":
                tables["extlang"][subtag] = record["Prefix"][0].lower()
                continue
            tables[kind].add(subtag)
            if preferred:
                aliases[kind][subtag] = preferred.lower()

    # A language is written with its shortest code: the two-letter code where
    # one exists, also after a deprecated code was replaced.
    languages = aliases["language"]
    for long_code, short_code in shorter.items():
        languages.setdefault(long_code, short_code)
    for code, target in list(languages.items()):
        languages[code] = shorter.get(target, target)
    return tables, aliases, whole_tags


def quote(text):
    return '"' + text + '"'


def emit_list(out, name, items, per_line=12):
    items = sorted(items)
    out.append(f"inline constexpr std::array<std::string_view, {len(items)}> {name} = {{")
    for i in range(0, len(items), per_line):
        out.append("    " + ", ".join(quote(x) for x in items[i : i + per_line]) + ",")
    out.append("};")
    out.append("")


def emit_pairs(out, name, mapping, per_line=4):
    items = sorted(mapping.items())
    out.append(f"inline constexpr std::array<SubtagPair, {len(items)}> {name} = {{{{")
    for i in range(0, len(items), per_line):
        chunk = items[i : i + per_line]
        out.append("    " + " ".join(f"{{{quote(k)}, {quote(v)}}}," for k, v in chunk))
    out.append("}};")
    out.append("")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--registry", required=True, help="folder with registry.json and meta.json")
    parser.add_argument("--iso-codes", required=True, help="folder with iso_639-3.json and iso_639-2.json")
    args = parser.parse_args()

    registry, file_date = load_registry(args.registry)
    tables, aliases, whole_tags = build_tables(registry, two_letter_codes(args.iso_codes))

    out = [
        "// Generated by i18n/gen/gen_subtag_data.py; do not edit by hand.",
        f"// IANA Language Subtag Registry, File-Date {file_date}; two-letter codes from ISO 639 (iso-codes).",
        "// All keys are lower case and every table is sorted by its key.",
        "",
    ]
    emit_list(out, "kLanguageSubtags", tables["language"])
    emit_pairs(out, "kExtlangPrefixes", tables["extlang"])
    emit_list(out, "kScriptSubtags", tables["script"])
    emit_list(out, "kRegionSubtags", tables["region"])
    emit_list(out, "kVariantSubtags", tables["variant"])
    emit_pairs(out, "kLanguageAliases", aliases["language"])
    emit_pairs(out, "kScriptAliases", aliases["script"])
    emit_pairs(out, "kRegionAliases", aliases["region"])
    emit_pairs(out, "kVariantAliases", aliases["variant"])
    emit_pairs(out, "kGrandfatheredTags", whole_tags["grandfathered"])
    emit_pairs(out, "kRedundantTags", whole_tags["redundant"])
    sys.stdout.write("\n".join(out))


if __name__ == "__main__":
    main()
