// Administrators' policies: the values a machine or user policy sets, read
// once at start-up through a small seam (policy_source.h), and the decisions
// they drive. Everything here is portable and unit-tested natively; the
// platform sources only hand over raw values.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "channels/update_source.h"
#include "net/proxy/policy.h"

namespace policy {

// Where a value was set. A machine value stands over the user's.
enum class Scope { kMachine, kUser };
std::string_view ScopeName(Scope scope);  // "machine", "user"

// One value as the store holds it, before any checking.
struct RawValue {
  enum class Type { kNumber, kText, kBoolean, kOther };
  Type type = Type::kOther;
  std::uint32_t number = 0;  // kNumber: a DWORD (registry) or an integer (policy file); kBoolean: 0 or 1
  std::string text;          // kText: UTF-8
  bool expandable = false;   // kText: a REG_EXPAND_SZ, left unexpanded
  std::string type_name;     // the store's name of the type, for the log ("REG_BINARY", "boolean")
};

// Reads the value called `name` in `scope`; nullopt when it is not set.
using ValueReader = std::function<std::optional<RawValue>(Scope scope, std::string_view name)>;

// The value names, as the registry and the policy file spell them.
inline constexpr char kUpdatesEnabled[] = "UpdatesEnabled";
inline constexpr char kTargetVersionPrefix[] = "TargetVersionPrefix";
inline constexpr char kReportOnly[] = "ReportOnly";
inline constexpr char kUpdateDelayMaxSeconds[] = "UpdateDelayMaxSeconds";
inline constexpr char kProxyMode[] = "ProxyMode";
inline constexpr char kProxyServer[] = "ProxyServer";
inline constexpr char kProxyPacUrl[] = "ProxyPacUrl";
inline constexpr char kProxyBypassList[] = "ProxyBypassList";
inline constexpr char kPackageMirrors[] = "PackageMirrors";
inline constexpr char kPackageMirrorsOnly[] = "PackageMirrorsOnly";
inline constexpr char kUpdateSource[] = "UpdateSource";
inline constexpr std::uint32_t kMaxUpdateDelaySeconds = 3600;

// Every policy the program reads, in the order the log lists them.
const std::vector<std::string_view>& KnownPolicyNames();

template <typename T>
struct Setting {
  T value{};
  Scope scope = Scope::kMachine;
  // The value as the store held it, when it was understood in a forgiving
  // way ("26.43.*", REG_SZ "0", boolean false); empty when taken as it was.
  std::string read_as;
};

// A restriction that is set but cannot be understood: updating is off for
// the run rather than less restricted than the administrator meant.
struct UnusableRestriction {
  std::string name;   // "TargetVersionPrefix"
  Scope scope = Scope::kMachine;
  std::string value;  // as read, for the log: "\"26.x\"", "a REG_BINARY value"
  std::string why;    // "not one to three dot-separated numbers"
};

// The policies in force for this run. An absent member is not set (or was
// set to a value that was ignored).
struct Policies {
  std::optional<Setting<std::uint32_t>> updates_enabled;
  std::optional<Setting<std::string>> target_version_prefix;
  std::optional<Setting<std::uint32_t>> report_only;
  std::optional<Setting<std::uint32_t>> update_delay_max_seconds;
  std::optional<Setting<std::string>> proxy_mode;
  std::optional<Setting<std::string>> proxy_server;
  std::optional<Setting<std::string>> proxy_pac_url;
  std::optional<Setting<std::string>> proxy_bypass_list;
  std::optional<Setting<std::string>> package_mirrors;
  std::optional<Setting<std::uint32_t>> package_mirrors_only;
  std::optional<Setting<std::string>> update_source;
  // Set when UpdatesEnabled, TargetVersionPrefix or UpdateSource holds a value that
  // cannot be understood: updating is off for the run.
  std::optional<UnusableRestriction> unusable_restriction;
  // Lines for the run's log: why the store or a value was not used.
  std::vector<std::string> notes;

  // Updating is on unless UpdatesEnabled is 0 or a restriction is unusable.
  bool UpdatesEnabled() const;
  // What a verbose run shows when updating is off.
  std::string UpdatesOffMessage() const;
  // Why updating is off when no administrator turned it off on purpose: "policy
  // TargetVersionPrefix (machine) cannot be used: <why>, read as <value>";
  // empty when it is on, or off by UpdatesEnabled 0.
  std::string UnusableRestrictionText() const;
  // Whether a newer offer is only reported, never installed (ReportOnly is
  // set on the machine and is not 0).
  bool ReportOnly() const;
  // The prefix an offered version must match; empty when any is allowed.
  std::string VersionPrefix() const;
  // The longest random wait before the update check, in seconds (0: none).
  std::uint32_t DelayMaxSeconds() const;
  // The administrator's proxy choice; empty when ProxyMode is not in force.
  std::optional<net::ProxyPolicy> ProxyPolicy() const;
  // The package mirrors as the policy names them (";"-separated, in order);
  // empty when none is set.
  std::string PackageMirrorList() const;
  // Whether the vendor's URL is never used (PackageMirrorsOnly is 1, or is
  // set to a value that cannot be understood).
  bool PackageMirrorsOnly() const;
  // The site's own source of the offer, asked instead of the vendor's
  // service; none when UpdateSource is not in force.
  std::optional<channels::UpdateSource> UpdateSource() const;
  // One log line per policy in force: "policy <Name> = <value> (<scope>)",
  // or "(<scope>, read as <value as read>)" when it was read in a forgiving
  // way. A proxy server or script URL is never logged with a user name or
  // password (such a value is refused).
  std::vector<std::string> DescribeInForce() const;
};

// Reads every known policy through `read`, the machine's value first; a
// valid machine value wins. A value that cannot be understood is noted and
//  - UpdatesEnabled, TargetVersionPrefix, UpdateSource: turns updating off
//    for the run (in either scope; a user value never stands in for the
//    machine's; UpdateSource is read from the machine only);
//  - UpdateDelayMaxSeconds: gives the longest wait (the user's value does
//    not stand in either);
//  - ReportOnly: is taken as on (nothing is installed rather than more than
//    the administrator meant); it is read from the machine only;
//  - PackageMirrorsOnly: is taken as on, the package from the mirrors only
//    (the user's value does not stand in either);
//  - any other: is ignored as if not set, so a valid user value applies.
// The proxy policies are one setting: all four come from the scope whose
// ProxyMode is valid (machine first); the other scope's are ignored, noted.
// `source_notes` (the store's own notes) are placed first.
Policies ReadPolicies(const ValueReader& read, std::vector<std::string> source_notes = {});

// True when `offered` equals `prefix` or begins with `prefix` followed by ".":
// the prefix "26.4" admits "26.4" and "26.4.1", never "26.43.1". An empty
// prefix admits every version.
bool VersionAllowed(std::string_view prefix, std::string_view offered);

// A whole number of seconds, uniform between 0 and `max_seconds` (both
// included), drawn from `seed`.
std::uint32_t DelaySeconds(std::uint32_t max_seconds, std::uint64_t seed);

// Mixes seed material (machine identity, process, clock, random device)
// into one seed, so that desktops cloned from one image and started at the
// same second still draw differently.
std::uint64_t MixSeed(const std::vector<std::uint64_t>& material);
std::uint64_t HashText(std::string_view text);

// The log line of a wait: "waiting 1234 s before the update check (policy)".
std::string WaitingLine(std::uint32_t seconds);

}  // namespace policy
