#!/usr/bin/env python3
"""The Group Policy templates are well-formed and complete.

  templates_test.py ADMX ADML

Both files parse; every $(string.X) and $(presentation.X) the ADMX refers to
exists in the ADML; every presentation control refers to an element of its
policy; every id is unique; every namespace the ADMX uses is referred to;
every policy sits in the product's category under the vendor's, writes
under the updater's key, and says in its explain text what Not configured,
Enabled and Disabled do. A machine setting wins over the user's: a policy is
offered under User Configuration too only when it writes a value both when
enabled and when disabled (gpedit deletes the value of a disabled policy
with fields, and a user's value would then apply).
"""
import collections
import re
import sys
import xml.etree.ElementTree as ET

NS = "{http://schemas.microsoft.com/GroupPolicy/2006/07/PolicyDefinitions}"
KEY = "SOFTWARE\\Policies\\Quarix\\VDIPluginUpdater"
CATEGORY_TEXT = "Quarix Meeting Notes VDI Plugin updater"
VENDOR_TEXT = "Quarix"
STATES = ("Not configured", "Enabled", "Disabled")
ELEMENT_KINDS = ("decimal", "text", "enum", "boolean", "list", "multiText", "longDecimal")

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def unique(kind, values):
    for value, count in collections.Counter(values).items():
        check(count == 1, "%s id %r is used %d times" % (kind, value, count))


def main(admx_path, adml_path):
    admx = ET.parse(admx_path).getroot()
    adml = ET.parse(adml_path).getroot()
    check(admx.tag == NS + "policyDefinitions", "ADMX root is %s" % admx.tag)
    check(adml.tag == NS + "policyDefinitionResources", "ADML root is %s" % adml.tag)
    for part in ("policyNamespaces", "resources", "supportedOn", "categories", "policies"):
        check(admx.find(NS + part) is not None, "ADMX has no %s" % part)
    check(admx.find(NS + "policyNamespaces/" + NS + "target") is not None, "ADMX has no target namespace")
    for using in admx.iter(NS + "using"):
        prefix = using.get("prefix")
        check(re.search(r'"%s:' % re.escape(prefix), open(admx_path, encoding="utf-8").read()),
              "namespace %r is declared and never used" % prefix)

    strings = {s.get("id"): (s.text or "") for s in adml.iter(NS + "string")}
    presentations = {p.get("id"): p for p in adml.iter(NS + "presentation")}
    unique("string", [s.get("id") for s in adml.iter(NS + "string")])
    unique("presentation", [p.get("id") for p in adml.iter(NS + "presentation")])

    # Every reference in the ADMX resolves.
    admx_text = open(admx_path, encoding="utf-8").read()
    for kind, name in re.findall(r"\$\((string|presentation)\.([^)]*)\)", admx_text):
        table = strings if kind == "string" else presentations
        check(name in table, "$(%s.%s) is not in the ADML" % (kind, name))

    categories = [c.get("name") for c in admx.iter(NS + "category")]
    definitions = [d.get("name") for d in admx.iter(NS + "definition")]
    unique("category", categories)
    unique("supportedOn definition", definitions)
    shown = {c.get("name"): strings.get(c.get("displayName", "")[9:-1]) for c in admx.iter(NS + "category")}
    parents = {c.get("name"): (c.find(NS + "parentCategory").get("ref") if c.find(NS + "parentCategory") is not None
                               else None) for c in admx.iter(NS + "category")}
    vendor = [name for name, text in shown.items() if text == VENDOR_TEXT and parents[name] is None]
    product = [name for name, text in shown.items() if text == CATEGORY_TEXT]
    check(len(vendor) == 1, "no top category shown as %r" % VENDOR_TEXT)
    check(len(product) == 1 and parents[product[0]] in vendor,
          "no category %r under the vendor's %r" % (CATEGORY_TEXT, VENDOR_TEXT))

    policies = list(admx.iter(NS + "policy"))
    check(policies, "the ADMX declares no policy")
    unique("policy", [p.get("name") for p in policies])
    unique("element", [e.get("id") for p in policies for kind in ELEMENT_KINDS for e in p.iter(NS + kind)
                       if e.get("id")])
    value_names = []
    for policy in policies:
        name = policy.get("name")
        writes_both_states = (policy.get("valueName") and policy.find(NS + "enabledValue") is not None
                              and policy.find(NS + "disabledValue") is not None)
        check(policy.get("class") == "Machine" or (policy.get("class") == "Both" and writes_both_states),
              "%s: class %s, yet a disabled machine setting would leave the user's in force"
              % (name, policy.get("class")))
        check(policy.get("key") == KEY, "%s writes under %r" % (name, policy.get("key")))
        parent = policy.find(NS + "parentCategory")
        check(parent is not None and parent.get("ref") in product, "%s is not in the product's category" % name)
        supported = policy.find(NS + "supportedOn")
        check(supported is not None and supported.get("ref") in definitions, "%s has no known supportedOn" % name)
        explain = strings.get(policy.get("explainText", "")[9:-1], "")
        elements = [e for kind in ELEMENT_KINDS for e in policy.iter(NS + kind) if e.get("valueName")]
        if policy.get("valueName"):
            check(not elements, "%s sets its value both on the policy and in elements" % name)
            check(policy.find(NS + "enabledValue") is not None and policy.find(NS + "disabledValue") is not None,
                  "%s has no enabledValue and disabledValue" % name)
            names = [policy.get("valueName")]
        else:
            check(len(elements) == 1, "%s sets %d values" % (name, len(elements)))
            names = [e.get("valueName") for e in elements]
            presentation = presentations.get(policy.get("presentation", "")[15:-1])
            check(presentation is not None, "%s has no presentation" % name)
            if presentation is not None:
                refs = {c.get("refId") for c in presentation.iter() if c.get("refId")}
                check(refs == {e.get("id") for e in elements},
                      "%s: presentation controls %s, elements %s" % (name, refs, [e.get("id") for e in elements]))
        value_names += names
        for value_name in names:
            # An administrator can act on it: the value it writes, and the default.
            check("Registry: " + value_name in explain, "%s: the explain text does not name %s" % (name, value_name))
        check("default" in explain, "%s: the explain text does not give the default" % name)
        for state in STATES:
            check(state in explain, "%s: the explain text does not say what %s does" % (name, state))
        check("Example" in explain or "example" in explain or not elements, "%s: no example" % name)
    unique("registry value", value_names)

    for failure in failures:
        print("FAIL", failure)
    print("templates: %d policies, %d strings, %d presentations, %d failures"
          % (len(policies), len(strings), len(presentations), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
