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
      {"a wrong-type machine value is ignored and the user's applies",
       {{{M, kUpdatesEnabled}, Text("0")}, {{U, kUpdatesEnabled}, Number(0)}},
       {"policy UpdatesEnabled = 0 (user)"},
       {"policy UpdatesEnabled (machine) ignored: wrong type REG_SZ, a number is expected"}, false, "", 0},
      {"a binary value is the wrong type for a text", {{{M, kTargetVersionPrefix}, Binary()}}, {},
       {"policy TargetVersionPrefix (machine) ignored: wrong type REG_BINARY, a text is expected"}, true, "", 0},
      {"version prefix", {{{U, kTargetVersionPrefix}, Text("26.43")}}, {"policy TargetVersionPrefix = 26.43 (user)"},
       {}, true, "26.43", 0},
      {"malformed version prefixes are ignored",
       {{{M, kTargetVersionPrefix}, Text("26.43.")}, {{U, kTargetVersionPrefix}, Text("26.43.1.2")}},
       {},
       {"policy TargetVersionPrefix (machine) ignored: not one to three dot-separated numbers",
        "policy TargetVersionPrefix (user) ignored: not one to three dot-separated numbers"},
       true, "", 0},
      {"delay at its maximum", {{{M, kUpdateDelayMaxSeconds}, Number(3600)}},
       {"policy UpdateDelayMaxSeconds = 3600 (machine)"}, {}, true, "", 3600},
      {"delay out of range is ignored, the user's applies",
       {{{M, kUpdateDelayMaxSeconds}, Number(3601)}, {{U, kUpdateDelayMaxSeconds}, Number(30)}},
       {"policy UpdateDelayMaxSeconds = 30 (user)"},
       {"policy UpdateDelayMaxSeconds (machine) ignored: 3601 is out of range (0 to 3600)"}, true, "", 30},
      {"proxy through fixed servers",
       {{{M, kProxyMode}, Text("fixed_servers")},
        {{M, kProxyServer}, Text("proxy.corp.example:3128")},
        {{U, kProxyBypassList}, Text("<local>;*.corp.example")}},
       {"policy ProxyMode = fixed_servers (machine)", "policy ProxyServer = proxy.corp.example:3128 (machine)",
        "policy ProxyBypassList = <local>;*.corp.example (user)"},
       {}, true, "", 0},
      {"fixed servers without a server is ignored", {{{M, kProxyMode}, Text("fixed_servers")}}, {},
       {"policy ProxyMode fixed_servers (machine) ignored: ProxyServer is not set"}, true, "", 0},
      {"unknown proxy mode", {{{M, kProxyMode}, Text("auto")}}, {},
       {"policy ProxyMode (machine) ignored: not one of direct, system, fixed_servers, pac_script"}, true, "", 0},
      {"a password in a proxy policy is refused and never logged",
       {{{M, kProxyServer}, Text("alice:s3cret@proxy:3128")},
        {{M, kProxyPacUrl}, Text("http://alice:s3cret@pac.corp.example/proxy.pac")}},
       {},
       {"policy ProxyServer (machine) ignored: holds a user name or password",
        "policy ProxyPacUrl (machine) ignored: holds a user name or password"},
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

TEST(PolicyTable, ProxyPolicyCarriesModeAndValues) {
  EXPECT_FALSE(Read({}).ProxyPolicy());
  EXPECT_FALSE(Read({{{M, kProxyServer}, Text("proxy:3128")}}).ProxyPolicy()) << "no mode, no proxy policy";
  const auto fixed = Read({{{M, kProxyMode}, Text("fixed_servers")},
                           {{U, kProxyServer}, Text("https=p1:3128;http=p2:3128")},
                           {{M, kProxyBypassList}, Text("<local>")}})
                         .ProxyPolicy();
  ASSERT_TRUE(fixed);
  EXPECT_EQ(fixed->mode, net::ProxyPolicy::Mode::kFixedServers);
  EXPECT_EQ(fixed->server, "https=p1:3128;http=p2:3128");
  EXPECT_EQ(fixed->bypass_list, "<local>");
  const auto direct = Read({{{U, kProxyMode}, Text("direct")}}).ProxyPolicy();
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->mode, net::ProxyPolicy::Mode::kDirect);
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
                                 {{U, kPackageMirrors}, Text("\\\\fs\\q; https://alice:s3cret@m.example/q/")},
                                 {{M, kPackageMirrorsOnly}, Number(2)},
                                 {{U, kPackageMirrorsOnly}, Number(0)}});
  EXPECT_EQ(refused.PackageMirrorList(), "");
  EXPECT_FALSE(refused.PackageMirrorsOnly());
  const std::vector<std::string> notes = {
      "policy PackageMirrors (machine) ignored: not a list of mirrors",
      "policy PackageMirrors (user) ignored: holds a user name or password",
      "policy PackageMirrorsOnly (machine) ignored: 2 is out of range (0 or 1)"};
  EXPECT_EQ(refused.notes, notes);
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
