// The policy decisions through the seam: raw values as a store hands them
// over, in the machine and the user scope, against the policies in force,
// the notes for the log, and the decisions they drive.
#include "policy/policy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <utility>

namespace policy {
namespace {

RawValue Number(std::uint32_t value) {
  RawValue raw;
  raw.type = RawValue::Type::kNumber;
  raw.number = value;
  raw.type_name = "REG_DWORD";
  return raw;
}

RawValue Text(std::string value) {
  RawValue raw;
  raw.type = RawValue::Type::kText;
  raw.text = std::move(value);
  raw.type_name = "REG_SZ";
  return raw;
}

RawValue Binary() {
  RawValue raw;
  raw.type_name = "REG_BINARY";
  return raw;
}

using Store = std::map<std::pair<Scope, std::string>, RawValue>;

Policies Read(const Store& store) {
  return ReadPolicies([&](Scope scope, std::string_view name) -> std::optional<RawValue> {
    auto found = store.find({scope, std::string(name)});
    if (found == store.end()) return std::nullopt;
    return found->second;
  });
}

constexpr Scope M = Scope::kMachine;
constexpr Scope U = Scope::kUser;

struct Case {
  const char* name;
  Store store;
  // Expected:
  std::vector<std::string> in_force;  // DescribeInForce()
  std::vector<std::string> notes;
  bool updates_enabled;
  std::string prefix;
  std::uint32_t delay_max;
};

RawValue ExpandableText(std::string value) {
  RawValue raw = Text(std::move(value));
  raw.expandable = true;
  raw.type_name = "REG_EXPAND_SZ";
  return raw;
}

RawValue Boolean(bool value) {
  RawValue raw;
  raw.type = RawValue::Type::kBoolean;
  raw.number = value ? 1 : 0;
  raw.type_name = "boolean";
  return raw;
}

std::vector<Case> Cases() {
  return {
      {"nothing set", {}, {}, {}, true, "", 0},
      {"updates off by the machine", {{{M, kUpdatesEnabled}, Number(0)}}, {"policy UpdatesEnabled = 0 (machine)"}, {},
       false, "", 0},
      {"updates off by the user", {{{U, kUpdatesEnabled}, Number(0)}}, {"policy UpdatesEnabled = 0 (user)"}, {}, false,
       "", 0},
      {"any other number is on", {{{M, kUpdatesEnabled}, Number(7)}}, {"policy UpdatesEnabled = 7 (machine)"}, {},
       true, "", 0},
      {"the machine's value beats the user's",
       {{{M, kUpdatesEnabled}, Number(1)}, {{U, kUpdatesEnabled}, Number(0)}},
       {"policy UpdatesEnabled = 1 (machine)"}, {}, true, "", 0},
      {"version prefix", {{{U, kTargetVersionPrefix}, Text("26.43")}}, {"policy TargetVersionPrefix = 26.43 (user)"},
       {}, true, "26.43", 0},
      {"delay at its maximum", {{{M, kUpdateDelayMaxSeconds}, Number(3600)}},
       {"policy UpdateDelayMaxSeconds = 3600 (machine)"}, {}, true, "", 3600},

      // Forgiving forms: the intent is plain, the log shows both readings.
      {"a number as REG_SZ digits", {{{M, kUpdatesEnabled}, Text("0")}},
       {"policy UpdatesEnabled = 0 (machine, read as REG_SZ \"0\")"}, {}, false, "", 0},
      {"a number as REG_EXPAND_SZ digits with blanks", {{{M, kUpdateDelayMaxSeconds}, ExpandableText(" 900\t")}},
       {"policy UpdateDelayMaxSeconds = 900 (machine, read as REG_EXPAND_SZ \" 900\t\")"}, {}, true, "", 900},
      {"the policy file's false", {{{M, kUpdatesEnabled}, Boolean(false)}},
       {"policy UpdatesEnabled = 0 (machine, read as boolean false)"}, {}, false, "", 0},
      {"the policy file's true", {{{M, kUpdatesEnabled}, Boolean(true)}},
       {"policy UpdatesEnabled = 1 (machine, read as boolean true)"}, {}, true, "", 0},
      {"prefix written as the log prints it", {{{M, kTargetVersionPrefix}, Text("26.43.*")}},
       {"policy TargetVersionPrefix = 26.43 (machine, read as \"26.43.*\")"}, {}, true, "26.43", 0},
      {"prefix with blanks and a trailing dot", {{{M, kTargetVersionPrefix}, Text(" 26.43. ")}},
       {"policy TargetVersionPrefix = 26.43 (machine, read as \" 26.43. \")"}, {}, true, "26.43", 0},
      {"prefix of one number and a wildcard", {{{U, kTargetVersionPrefix}, Text("26.*")}},
       {"policy TargetVersionPrefix = 26 (user, read as \"26.*\")"}, {}, true, "26", 0},

      // Restrictions that cannot be understood turn updating off; the user's
      // value never stands in for the machine's.
      {"unusable machine prefix, usable user prefix",
       {{{M, kTargetVersionPrefix}, Text("26.x")}, {{U, kTargetVersionPrefix}, Text("26.43")}},
       {},
       {"policy TargetVersionPrefix (machine) cannot be used: not one to three dot-separated numbers, read as "
        "REG_SZ \"26.x\"; updating is off for this run"},
       false, "", 0},
      {"prefix of four numbers",
       {{{M, kTargetVersionPrefix}, Text("26.43.1.2")}},
       {},
       {"policy TargetVersionPrefix (machine) cannot be used: not one to three dot-separated numbers, read as "
        "REG_SZ \"26.43.1.2\"; updating is off for this run"},
       false, "", 0},
      {"prefix as REG_EXPAND_SZ", {{{M, kTargetVersionPrefix}, ExpandableText("%LINE%")}}, {},
       {"policy TargetVersionPrefix (machine) cannot be used: wrong type REG_EXPAND_SZ, a text is expected, read as "
        "REG_EXPAND_SZ \"%LINE%\"; updating is off for this run"},
       false, "", 0},
      {"binary machine UpdatesEnabled, user's on",
       {{{M, kUpdatesEnabled}, Binary()}, {{U, kUpdatesEnabled}, Number(1)}},
       {},
       {"policy UpdatesEnabled (machine) cannot be used: wrong type REG_BINARY, a number is expected; updating is "
        "off for this run"},
       false, "", 0},
      {"UpdatesEnabled text that is no number", {{{M, kUpdatesEnabled}, Text("no")}}, {},
       {"policy UpdatesEnabled (machine) cannot be used: not a number, read as REG_SZ \"no\"; updating is off for "
        "this run"},
       false, "", 0},
      {"digits beyond 32 bits are no number", {{{U, kUpdatesEnabled}, Text("4294967296")}}, {},
       {"policy UpdatesEnabled (user) cannot be used: not a number, read as REG_SZ \"4294967296\"; updating is off "
        "for this run"},
       false, "", 0},
      {"an unusable user restriction turns updating off too", {{{U, kTargetVersionPrefix}, Binary()}}, {},
       {"policy TargetVersionPrefix (user) cannot be used: wrong type REG_BINARY, a text is expected; updating is "
        "off for this run"},
       false, "", 0},
      {"a usable machine value hides an unusable user value",
       {{{M, kTargetVersionPrefix}, Text("26.43")}, {{U, kTargetVersionPrefix}, Text("garbage")}},
       {"policy TargetVersionPrefix = 26.43 (machine)"}, {}, true, "26.43", 0},

      // An unusable delay gives the longest wait, never the user's.
      {"delay out of range", {{{M, kUpdateDelayMaxSeconds}, Number(3601)}, {{U, kUpdateDelayMaxSeconds}, Number(30)}},
       {"policy UpdateDelayMaxSeconds = 3600 (machine, read as 3601)"},
       {"policy UpdateDelayMaxSeconds (machine) cannot be used: out of range 0 to 3600, read as 3601; the longest "
        "wait, 3600 s, applies"},
       true, "", 3600},
      {"delay of a wrong type", {{{U, kUpdateDelayMaxSeconds}, Boolean(true)}},
       {"policy UpdateDelayMaxSeconds = 3600 (user, read as boolean true)"},
       {"policy UpdateDelayMaxSeconds (user) cannot be used: wrong type boolean, a number is expected, read as "
        "boolean true; the longest wait, 3600 s, applies"},
       true, "", 3600},
      {"delay of a binary type", {{{M, kUpdateDelayMaxSeconds}, Binary()}},
       {"policy UpdateDelayMaxSeconds = 3600 (machine, read as a REG_BINARY value)"},
       {"policy UpdateDelayMaxSeconds (machine) cannot be used: wrong type REG_BINARY, a number is expected; the "
        "longest wait, 3600 s, applies"},
       true, "", 3600},

      // The proxy policies: one group, from the scope of a valid ProxyMode.
      {"proxy through fixed servers, the user's bypass list ignored",
       {{{M, kProxyMode}, Text("fixed_servers")},
        {{M, kProxyServer}, Text("proxy.corp.example:3128")},
        {{U, kProxyBypassList}, Text("*")}},
       {"policy ProxyMode = fixed_servers (machine)", "policy ProxyServer = proxy.corp.example:3128 (machine)"},
       {"policy ProxyBypassList (user) ignored: the proxy policies are taken from the machine policy"}, true, "", 0},
      {"a refused machine server is not replaced by the user's",
       {{{M, kProxyMode}, Text("fixed_servers")},
        {{M, kProxyServer}, Text("alice:s3cret@proxy:3128")},
        {{U, kProxyMode}, Text("direct")},
        {{U, kProxyServer}, Text("user.proxy:3128")}},
       {},
       {"policy ProxyMode (user) ignored: the proxy policies are taken from the machine policy",
        "policy ProxyServer (machine) ignored: holds a user name or password",
        "policy ProxyServer (user) ignored: the proxy policies are taken from the machine policy",
        "policy ProxyMode fixed_servers (machine) ignored: ProxyServer is not set"},
       true, "", 0},
      {"an invalid machine mode gives the user's whole group",
       {{{M, kProxyMode}, Text("auto")},
        {{M, kProxyServer}, Text("machine.proxy:3128")},
        {{U, kProxyMode}, Text("fixed_servers")},
        {{U, kProxyServer}, Text("user.proxy:3128")},
        {{U, kProxyBypassList}, Text("<local>")}},
       {"policy ProxyMode = fixed_servers (user)", "policy ProxyServer = user.proxy:3128 (user)",
        "policy ProxyBypassList = <local> (user)"},
       {"policy ProxyMode (machine) ignored: not one of direct, system, fixed_servers, pac_script",
        "policy ProxyServer (machine) ignored: the proxy policies are taken from the user policy"},
       true, "", 0},
      {"values without a valid mode anywhere",
       {{{M, kProxyServer}, Text("proxy:3128")}, {{U, kProxyMode}, Text("auto")}, {{U, kProxyBypassList}, Text("*")}},
       {},
       {"policy ProxyMode (user) ignored: not one of direct, system, fixed_servers, pac_script",
        "policy ProxyServer (machine) ignored: no valid ProxyMode is set",
        "policy ProxyBypassList (user) ignored: no valid ProxyMode is set"},
       true, "", 0},
      {"fixed servers without a server is ignored", {{{M, kProxyMode}, Text("fixed_servers")}}, {},
       {"policy ProxyMode fixed_servers (machine) ignored: ProxyServer is not set"}, true, "", 0},
      {"a password in a proxy policy is refused and never logged",
       {{{M, kProxyMode}, Text("pac_script")},
        {{M, kProxyServer}, Text("alice:s3cret@proxy:3128")},
        {{M, kProxyPacUrl}, Text("http://alice:s3cret@pac.corp.example/proxy.pac")}},
       {},
       {"policy ProxyServer (machine) ignored: holds a user name or password",
        "policy ProxyPacUrl (machine) ignored: holds a user name or password",
        "policy ProxyMode pac_script (machine) ignored: ProxyPacUrl is not set"},
       true, "", 0},
      {"pac script", {{{U, kProxyMode}, Text("pac_script")}, {{U, kProxyPacUrl}, Text("http://127.0.0.1:53080/p.pac")}},
       {"policy ProxyMode = pac_script (user)", "policy ProxyPacUrl = http://127.0.0.1:53080/p.pac (user)"}, {}, true,
       "", 0},
  };
}

TEST(PolicyTable, ValuesInForceNotesAndDecisions) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const Policies policies = Read(c.store);
    EXPECT_EQ(policies.DescribeInForce(), c.in_force);
    EXPECT_EQ(policies.notes, c.notes);
    EXPECT_EQ(policies.UpdatesEnabled(), c.updates_enabled);
    EXPECT_EQ(policies.VersionPrefix(), c.prefix);
    EXPECT_EQ(policies.DelayMaxSeconds(), c.delay_max);
  }
}

TEST(PolicyTable, TheBoxOfAnUnusableRestrictionNamesPolicyValueAndWhy) {
  EXPECT_EQ(Read({{{M, kUpdatesEnabled}, Number(0)}}).UpdatesOffMessage(),
            "Updates are turned off by your administrator.");
  EXPECT_EQ(Read({{{M, kTargetVersionPrefix}, Text("26.x")}}).UpdatesOffMessage(),
            "Updates are turned off because your administrator's policy TargetVersionPrefix cannot be used: not one "
            "to three dot-separated numbers, read as REG_SZ \"26.x\".");
  EXPECT_EQ(Read({{{M, kUpdatesEnabled}, Binary()}}).UpdatesOffMessage(),
            "Updates are turned off because your administrator's policy UpdatesEnabled cannot be used: wrong type "
            "REG_BINARY, a number is expected.");
  // Turned off on purpose: the plain message, whatever else is wrong.
  EXPECT_EQ(Read({{{M, kUpdatesEnabled}, Number(0)}, {{M, kTargetVersionPrefix}, Text("x")}}).UpdatesOffMessage(),
            "Updates are turned off by your administrator.");
  // The outcome's words for an unusable restriction; none when off on purpose or on.
  EXPECT_EQ(Read({{{U, kTargetVersionPrefix}, Text("26.x")}}).UnusableRestrictionText(),
            "policy TargetVersionPrefix (user) cannot be used: not one to three dot-separated numbers, read as "
            "REG_SZ \"26.x\"");
  EXPECT_EQ(Read({{{M, kUpdatesEnabled}, Binary()}}).UnusableRestrictionText(),
            "policy UpdatesEnabled (machine) cannot be used: wrong type REG_BINARY, a number is expected");
  EXPECT_EQ(Read({{{M, kUpdatesEnabled}, Number(0)}, {{M, kTargetVersionPrefix}, Text("x")}}).UnusableRestrictionText(),
            "");
  EXPECT_EQ(Read({{{M, kTargetVersionPrefix}, Text("26.43")}}).UnusableRestrictionText(), "");
}

TEST(PolicyTable, ProxyPolicyCarriesModeValuesAndScope) {
  EXPECT_FALSE(Read({}).ProxyPolicy());
  EXPECT_FALSE(Read({{{M, kProxyServer}, Text("proxy:3128")}}).ProxyPolicy()) << "no mode, no proxy policy";
  const auto fixed = Read({{{M, kProxyMode}, Text("fixed_servers")},
                           {{M, kProxyServer}, Text("https=p1:3128;http=p2:3128")},
                           {{M, kProxyBypassList}, Text("<local>")},
                           {{U, kProxyBypassList}, Text("*")}})
                         .ProxyPolicy();
  ASSERT_TRUE(fixed);
  EXPECT_EQ(fixed->mode, net::ProxyPolicy::Mode::kFixedServers);
  EXPECT_EQ(fixed->scope, net::ProxyPolicy::Scope::kMachine);
  EXPECT_EQ(fixed->server, "https=p1:3128;http=p2:3128");
  EXPECT_EQ(fixed->bypass_list, "<local>");
  const auto mixed = Read({{{M, kProxyMode}, Text("fixed_servers")},
                           {{M, kProxyServer}, Text("p1:3128")},
                           {{U, kProxyBypassList}, Text("*")}})
                         .ProxyPolicy();
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->bypass_list, "") << "the user's bypass list never joins the machine's servers";
  const auto direct = Read({{{U, kProxyMode}, Text("direct")}}).ProxyPolicy();
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->mode, net::ProxyPolicy::Mode::kDirect);
  EXPECT_EQ(direct->scope, net::ProxyPolicy::Scope::kUser);
  const auto system = Read({{{U, kProxyMode}, Text("system")}}).ProxyPolicy();
  ASSERT_TRUE(system);
  EXPECT_EQ(system->mode, net::ProxyPolicy::Mode::kSystem);
  const auto pac = Read({{{M, kProxyMode}, Text("pac_script")}, {{M, kProxyPacUrl}, Text("https://pac/x.pac")}})
                       .ProxyPolicy();
  ASSERT_TRUE(pac);
  EXPECT_EQ(pac->mode, net::ProxyPolicy::Mode::kPacScript);
  EXPECT_EQ(pac->pac_url, "https://pac/x.pac");
}

TEST(PolicyTable, PackageMirrors) {
  const Policies none = Read({});
  EXPECT_EQ(none.PackageMirrorList(), "");
  EXPECT_FALSE(none.PackageMirrorsOnly());
  const Policies set = Read({{{M, kPackageMirrors}, Text("https://mirror.corp.example/quarix/;\\\\fs\\pkgs\\")},
                             {{U, kPackageMirrors}, Text("http://other/")},
                             {{M, kPackageMirrorsOnly}, Number(1)}});
  EXPECT_EQ(set.PackageMirrorList(), "https://mirror.corp.example/quarix/;\\\\fs\\pkgs\\");
  EXPECT_TRUE(set.PackageMirrorsOnly());
  const std::vector<std::string> in_force = {
      "policy PackageMirrors = https://mirror.corp.example/quarix/;\\\\fs\\pkgs\\ (machine)",
      "policy PackageMirrorsOnly = 1 (machine)"};
  EXPECT_EQ(set.DescribeInForce(), in_force);
  const Policies refused = Read({{{M, kPackageMirrors}, Text("https://a/\nhttps://b/")},
                                 {{U, kPackageMirrors}, Text("\\\\fs\\q; https://alice:s3cret@m.example/q/")}});
  EXPECT_EQ(refused.PackageMirrorList(), "");
  EXPECT_FALSE(refused.PackageMirrorsOnly());
  const std::vector<std::string> notes = {
      "policy PackageMirrors (machine) ignored: not a list of mirrors",
      "policy PackageMirrors (user) ignored: holds a user name or password"};
  EXPECT_EQ(refused.notes, notes);
}

// Report-only is the machine's to set, and a value that cannot be read holds
// back (report only) rather than let the desktop install.
TEST(PolicyTable, ReportOnlyIsTheMachinesAndFailsClosed) {
  struct {
    const char* name;
    Store store;
    // Expected:
    bool report_only;
    std::vector<std::string> in_force;
    std::vector<std::string> notes;
  } cases[] = {
      {"not set", {}, false, {}, {}},
      {"on", {{{M, kReportOnly}, Number(1)}}, true, {"policy ReportOnly = 1 (machine)"}, {}},
      {"off", {{{M, kReportOnly}, Number(0)}}, false, {"policy ReportOnly = 0 (machine)"}, {}},
      {"the policy file's true", {{{M, kReportOnly}, Boolean(true)}}, true,
       {"policy ReportOnly = 1 (machine, read as boolean true)"}, {}},
      {"out of range", {{{M, kReportOnly}, Number(2)}}, true, {"policy ReportOnly = 1 (machine, read as 2)"},
       {"policy ReportOnly (machine) cannot be used: 2 is out of range (0 or 1), read as 2; taken as on: updates are only reported"}},
      {"a word", {{{M, kReportOnly}, Text("yes")}}, true, {"policy ReportOnly = 1 (machine, read as REG_SZ \"yes\")"},
       {"policy ReportOnly (machine) cannot be used: not a number, read as REG_SZ \"yes\"; taken as on: updates are only reported"}},
      {"binary", {{{M, kReportOnly}, Binary()}}, true, {"policy ReportOnly = 1 (machine, read as a REG_BINARY value)"},
       {"policy ReportOnly (machine) cannot be used: wrong type REG_BINARY, a number is expected; taken as on: updates are only reported"}},
      {"the user's value is never read", {{{U, kReportOnly}, Number(1)}}, false, {},
       {"policy ReportOnly (user) ignored: only a machine policy sets it"}},
      {"the machine's off, the user's noted", {{{M, kReportOnly}, Number(0)}, {{U, kReportOnly}, Number(1)}}, false,
       {"policy ReportOnly = 0 (machine)"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Policies policies = Read(c.store);
    EXPECT_EQ(policies.ReportOnly(), c.report_only);
    EXPECT_EQ(policies.DescribeInForce(), c.in_force);
    EXPECT_EQ(policies.notes, c.notes);
    EXPECT_TRUE(policies.UpdatesEnabled()) << "report-only still asks";
  }
}

// PackageMirrorsOnly set to a value that cannot be read keeps the package
// from the vendor all the same: it is taken as on, and the user's value does
// not stand in for the machine's.
TEST(PolicyTable, PackageMirrorsOnlyThatCannotBeReadIsOn) {
  struct Case {
    const char* name;
    Store store;
    std::string in_force, note;
  } cases[] = {
      {"out of range", {{{M, kPackageMirrorsOnly}, Number(2)}, {{U, kPackageMirrorsOnly}, Number(0)}},
       "policy PackageMirrorsOnly = 1 (machine, read as 2)",
       "policy PackageMirrorsOnly (machine) cannot be used: 2 is out of range (0 or 1), read as 2; taken as on: the "
       "package comes from the mirrors only"},
      {"a word as REG_SZ", {{{U, kPackageMirrorsOnly}, Text("yes")}},
       "policy PackageMirrorsOnly = 1 (user, read as REG_SZ \"yes\")",
       "policy PackageMirrorsOnly (user) cannot be used: not a number, read as REG_SZ \"yes\"; taken as on: the "
       "package comes from the mirrors only"},
      {"binary", {{{M, kPackageMirrorsOnly}, Binary()}},
       "policy PackageMirrorsOnly = 1 (machine, read as a REG_BINARY value)",
       "policy PackageMirrorsOnly (machine) cannot be used: wrong type REG_BINARY, a number is expected; taken as on: "
       "the package comes from the mirrors only"},
      {"an unexpandable text", {{{M, kPackageMirrorsOnly}, ExpandableText("%ON%")}},
       "policy PackageMirrorsOnly = 1 (machine, read as REG_EXPAND_SZ \"%ON%\")",
       "policy PackageMirrorsOnly (machine) cannot be used: not a number, read as REG_EXPAND_SZ \"%ON%\"; taken as "
       "on: the package comes from the mirrors only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Policies policies = Read(c.store);
    EXPECT_TRUE(policies.PackageMirrorsOnly());
    EXPECT_EQ(policies.DescribeInForce(), std::vector<std::string>{c.in_force});
    EXPECT_EQ(policies.notes, std::vector<std::string>{c.note});
  }
  // Readable values are taken as they are.
  EXPECT_FALSE(Read({{{M, kPackageMirrorsOnly}, Text("0")}}).PackageMirrorsOnly());
  EXPECT_FALSE(Read({{{M, kPackageMirrorsOnly}, Boolean(false)}}).PackageMirrorsOnly());
  EXPECT_TRUE(Read({{{U, kPackageMirrorsOnly}, Boolean(true)}}).PackageMirrorsOnly());
}

// UpdateSource names where the offer comes from instead of the vendor's
// service: the machine's to set, and a value that cannot be used turns
// updating off rather than let the vendor be asked. A user name or password
// in it is never shown.
TEST(PolicyTable, UpdateSourceIsTheMachinesAndFailsClosed) {
#ifdef _WIN32
  const std::string folder_source = R"(\\corp\dfs\vdi\offer.json)";
#else
  const std::string folder_source = "/srv/vdi/offer.json";
#endif
  const std::string url = "https://updates.example.corp/vdi/offer.json";
  struct {
    const char* name;
    Store store;
    // Expected:
    std::string source;  // the location in force; empty: none
    std::vector<std::string> in_force;
    std::vector<std::string> notes;
    std::string unusable;  // UnusableRestrictionText()
  } cases[] = {
      {"not set", {}, "", {}, {}, ""},
      {"an https file", {{{M, kUpdateSource}, Text(url)}}, url, {"policy UpdateSource = " + url + " (machine)"}, {}, ""},
      {"a file, blanks around it", {{{M, kUpdateSource}, Text(" " + folder_source + " ")}}, folder_source,
       {"policy UpdateSource = " + folder_source + " (machine, read as \" " + folder_source + " \")"}, {}, ""},
      {"the user's value is never read", {{{U, kUpdateSource}, Text(url)}}, "", {},
       {"policy UpdateSource (user) ignored: only a machine policy sets it"}, ""},
      {"plain http", {{{M, kUpdateSource}, Text("http://updates.example.corp/offer.json")}}, "", {},
       {"policy UpdateSource (machine) cannot be used: an http URL, not https, read as REG_SZ "
        "\"http://updates.example.corp/offer.json\"; updating is off for this run"},
       "policy UpdateSource (machine) cannot be used: an http URL, not https, read as REG_SZ "
       "\"http://updates.example.corp/offer.json\""},
      {"credentials, never shown", {{{M, kUpdateSource}, Text("https://alice:s3cret@updates.example.corp/o.json")}},
       "", {}, {"policy UpdateSource (machine) cannot be used: holds a user name or password; updating is off for this run"},
       "policy UpdateSource (machine) cannot be used: holds a user name or password"},
      {"empty", {{{M, kUpdateSource}, Text("  ")}}, "", {},
       {"policy UpdateSource (machine) cannot be used: empty, read as REG_SZ \"  \"; updating is off for this run"},
       "policy UpdateSource (machine) cannot be used: empty, read as REG_SZ \"  \""},
      {"a relative path", {{{M, kUpdateSource}, Text("vdi/offer.json")}, {{U, kUpdateSource}, Text(url)}}, "", {},
       {"policy UpdateSource (machine) cannot be used: not an https URL or an absolute path of a file, read as "
        "REG_SZ \"vdi/offer.json\"; updating is off for this run"},
       "policy UpdateSource (machine) cannot be used: not an https URL or an absolute path of a file, read as "
       "REG_SZ \"vdi/offer.json\""},
      {"a number", {{{M, kUpdateSource}, Number(1)}}, "", {},
       {"policy UpdateSource (machine) cannot be used: wrong type REG_DWORD, a text is expected, read as 1; "
        "updating is off for this run"},
       "policy UpdateSource (machine) cannot be used: wrong type REG_DWORD, a text is expected, read as 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Policies policies = Read(c.store);
    const std::optional<channels::UpdateSource> source = policies.UpdateSource();
    EXPECT_EQ(source ? source->location : "", c.source);
    EXPECT_EQ(policies.DescribeInForce(), c.in_force);
    EXPECT_EQ(policies.notes, c.notes);
    EXPECT_EQ(policies.UnusableRestrictionText(), c.unusable);
    EXPECT_EQ(policies.UpdatesEnabled(), c.unusable.empty());
  }
}

TEST(VersionAllowed, PrefixEndsAtADot) {
  struct {
    const char* prefix;
    const char* offered;
    bool allowed;
  } cases[] = {
      {"", "27.0.0", true},          {"26.43", "26.43", true},     {"26.43", "26.43.6000", true},
      {"26.4", "26.43.1", false},    {"26.43", "26.430.1", false}, {"26.43", "26.44.0", false},
      {"26", "26.1.0", true},        {"26", "260.0.0", false},     {"26.43.5829", "26.43.5829-rc.1", false},
      {"26.43", "v26.43.1", false},  {"26.43", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VersionAllowed(c.prefix, c.offered), c.allowed) << c.prefix << " / " << c.offered;
  }
}

TEST(Delay, UniformWithinBoundsAndFixedBySeed) {
  EXPECT_EQ(DelaySeconds(0, 12345), 0u);
  EXPECT_EQ(DelaySeconds(3600, 42), DelaySeconds(3600, 42));
  // Ten thousand consecutive seeds, as runs on one machine would give after
  // mixing: every draw within bounds, both ends reached, and each tenth of
  // the range holding about a tenth of the draws.
  constexpr int kDraws = 10000;
  int buckets[10] = {};
  std::uint32_t low = 3600, high = 0;
  for (int i = 0; i < kDraws; ++i) {
    const std::uint32_t d = DelaySeconds(3600, MixSeed({0x1234, static_cast<std::uint64_t>(i)}));
    ASSERT_LE(d, 3600u);
    low = std::min(low, d);
    high = std::max(high, d);
    ++buckets[std::min<std::uint32_t>(d / 360, 9)];
  }
  EXPECT_LT(low, 10u);
  EXPECT_GT(high, 3590u);
  for (int count : buckets) {
    EXPECT_GT(count, kDraws / 10 - 200);
    EXPECT_LT(count, kDraws / 10 + 200);
  }
}

TEST(Delay, SeedDiffersByMachineAndByRun) {
  // Two clones of one image started in the same tick differ by name alone.
  EXPECT_NE(MixSeed({HashText("vdi-0001"), 1000, 77}), MixSeed({HashText("vdi-0002"), 1000, 77}));
  EXPECT_NE(MixSeed({HashText("vdi-0001"), 1000, 77}), MixSeed({HashText("vdi-0001"), 1001, 77}));
  EXPECT_EQ(WaitingLine(1234), "waiting 1234 s before the update check (policy)");
}

}  // namespace
}  // namespace policy
