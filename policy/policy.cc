#include "policy/policy.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "base/strings.h"
#include "net/url.h"
#include "installer_utils/mirror_list.h"

namespace policy {
namespace {

enum class Kind { kNumber, kText };

// Checks a value of the right type; returns why it is refused, or "".
using NumberCheck = std::string (*)(std::uint32_t value);
using TextCheck = std::string (*)(std::string_view value);

bool HasControlOrBlank(std::string_view text) {
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f) return true;
  }
  return false;
}

bool HasControl(std::string_view text) {
  for (unsigned char c : text) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return true;
  }
  return false;
}

std::string AnyNumber(std::uint32_t) { return ""; }

std::string DelayInRange(std::uint32_t value) {
  if (value <= kMaxUpdateDelaySeconds) return "";
  return "out of range 0 to " + std::to_string(kMaxUpdateDelaySeconds);
}

// "26.43.*" and "26.43." are how people write a release line (the program
// itself prints "allows only 26.43.*"); both mean "26.43".
std::string TidyVersionPrefix(std::string_view value) {
  value = base::TrimBlanks(value);
  if (value.ends_with(".*")) {
    value.remove_suffix(2);
  } else if (value.ends_with(".")) {
    value.remove_suffix(1);
  }
  return std::string(value);
}

// One to three dot-separated decimal numbers: "26", "26.43", "26.43.5829".
std::string VersionPrefixForm(std::string_view value) {
  const std::vector<std::string_view> parts = base::Split(value, '.');
  const bool numbers = parts.size() <= 3 && std::all_of(parts.begin(), parts.end(), [](std::string_view part) {
    return !part.empty() && part.size() <= 9 && part.find_first_not_of("0123456789") == std::string_view::npos;
  });
  return numbers ? "" : "not one to three dot-separated numbers";
}

// A number written as text ("0", " 900 "), as Group Policy Preferences and
// `reg add /t REG_SZ` store it; nullopt when it is not one.
std::optional<std::uint32_t> DecimalNumber(std::string_view text) {
  text = base::TrimBlanks(text);
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > 0xffffffffULL) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::string ProxyModeName(std::string_view value) {
  if (value == "direct" || value == "system" || value == "fixed_servers" || value == "pac_script") return "";
  return "not one of direct, system, fixed_servers, pac_script";
}

// A value refused for naming a user or password is never shown: the log
// and the outcome would show it to everyone who reads them.
constexpr char kHoldsCredentials[] = "holds a user name or password";

// A proxy policy names servers, never credentials: a user name or password
// in it would be written to the log and shown to everyone who can read the
// policy.
std::string ProxyServerForm(std::string_view value) {
  if (value.empty() || value.size() > 1024 || HasControlOrBlank(value)) return "not a proxy server list";
  if (value.find('@') != std::string_view::npos) return kHoldsCredentials;
  return "";
}

// The script's URL is checked in full where it is fetched; here its form,
// with the scheme written in lower case.
std::string PacUrlForm(std::string_view value) {
  const std::optional<net::UrlPieces> url = net::SplitUrl(value);
  if (!url || (url->scheme != "http" && url->scheme != "https") || url->authority.empty() || value.size() > 2048 ||
      HasControlOrBlank(value)) {
    return "not an http or https URL";
  }
  if (url->authority.find('@') != std::string_view::npos) return kHoldsCredentials;
  return "";
}

std::string BypassListForm(std::string_view value) {
  if (value.size() > 4096 || HasControl(value)) return "not a bypass list";
  return "";
}

// Each entry is checked where the mirrors are used; here the whole text, and
// that no URL carries credentials, which the log would show.
std::string MirrorListForm(std::string_view value) {
  if (value.size() > 8192 || HasControl(value)) return "not a list of mirrors";
  if (installer_utils::ParseMirrorList(value).names_credentials) return kHoldsCredentials;
  return "";
}

std::string TrimmedText(std::string_view value) { return std::string(base::TrimBlanks(value)); }

std::string UpdateSourceForm(std::string_view value) {
  const channels::ParsedUpdateSource parsed = channels::ParseUpdateSource(value);
  return parsed.names_credentials ? kHoldsCredentials : parsed.refused;
}

std::string OffOrOn(std::uint32_t value) {
  if (value <= 1) return "";
  return std::to_string(value) + " is out of range (0 or 1)";
}

// What a value that is set but cannot be understood does.
enum class WhenUnusable {
  kIgnored,           // as if it were not set: the user's value may apply
  kTurnsUpdatingOff,  // a restriction: updating is off for the run
  kLongestDelay,      // the wait is the longest one
  kTakenAsOn,         // a switch that restricts when on: it is on
};

struct Definition {
  const char* name;
  Kind kind;
  NumberCheck check_number;
  TextCheck check_text;
  std::optional<Setting<std::uint32_t>> Policies::*number_member;
  std::optional<Setting<std::string>> Policies::*text_member;
  WhenUnusable when_unusable = WhenUnusable::kIgnored;
  // The policy file's true and false stand for 1 and 0.
  bool takes_boolean = false;
  // Turns the other plain forms of a text into its own ("26.43.*" into "26.43").
  std::string (*tidy_text)(std::string_view value) = nullptr;
  // One of the proxy policies, all taken from the scope of a valid ProxyMode.
  bool proxy_group = false;
  // Read from the machine only; a user's value is noted and ignored.
  bool machine_only = false;
  // kTakenAsOn: what "on" means, for the log.
  const char* when_on = "";
};

const std::vector<Definition>& Definitions() {
  static const std::vector<Definition> definitions = {
      {kUpdatesEnabled, Kind::kNumber, AnyNumber, nullptr, &Policies::updates_enabled, nullptr,
       WhenUnusable::kTurnsUpdatingOff, /*takes_boolean=*/true},
      {kTargetVersionPrefix, Kind::kText, nullptr, VersionPrefixForm, nullptr, &Policies::target_version_prefix,
       WhenUnusable::kTurnsUpdatingOff, false, TidyVersionPrefix},
      {kReportOnly, Kind::kNumber, OffOrOn, nullptr, &Policies::report_only, nullptr, WhenUnusable::kTakenAsOn,
       /*takes_boolean=*/true, nullptr, false, /*machine_only=*/true, "updates are only reported"},
      {kUpdateDelayMaxSeconds, Kind::kNumber, DelayInRange, nullptr, &Policies::update_delay_max_seconds, nullptr,
       WhenUnusable::kLongestDelay},
      {kProxyMode, Kind::kText, nullptr, ProxyModeName, nullptr, &Policies::proxy_mode, WhenUnusable::kIgnored, false,
       nullptr, /*proxy_group=*/true},
      {kProxyServer, Kind::kText, nullptr, ProxyServerForm, nullptr, &Policies::proxy_server, WhenUnusable::kIgnored,
       false, nullptr, true},
      {kProxyPacUrl, Kind::kText, nullptr, PacUrlForm, nullptr, &Policies::proxy_pac_url, WhenUnusable::kIgnored,
       false, nullptr, true},
      {kProxyBypassList, Kind::kText, nullptr, BypassListForm, nullptr, &Policies::proxy_bypass_list,
       WhenUnusable::kIgnored, false, nullptr, true},
      {kPackageMirrors, Kind::kText, nullptr, MirrorListForm, nullptr, &Policies::package_mirrors},
      // Set at all, it means the site wants no package from the vendor: a
      // value that cannot be read keeps the package off the Internet too.
      {kPackageMirrorsOnly, Kind::kNumber, OffOrOn, nullptr, &Policies::package_mirrors_only, nullptr,
       WhenUnusable::kTakenAsOn, /*takes_boolean=*/true, nullptr, false, false,
       "the package comes from the mirrors only"},
      // Names where the offer comes from instead of the vendor's service: a
      // value that cannot be used keeps the vendor out too.
      {kUpdateSource, Kind::kText, nullptr, UpdateSourceForm, nullptr, &Policies::update_source,
       WhenUnusable::kTurnsUpdatingOff, false, TrimmedText, false, /*machine_only=*/true},
  };
  return definitions;
}

constexpr Scope kScopes[] = {Scope::kMachine, Scope::kUser};

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// The value as the store held it, for the log; empty for a value of a type
// that has no text (the type's name says it all).
std::string AsRead(const RawValue& raw) {
  switch (raw.type) {
    case RawValue::Type::kNumber:
      return std::to_string(raw.number);
    case RawValue::Type::kText:
      return raw.type_name + " " + Quoted(raw.text);
    case RawValue::Type::kBoolean:
      return raw.type_name + " " + (raw.number ? "true" : "false");
    case RawValue::Type::kOther:
      break;
  }
  return "";
}

// A value as this program understands it, or why it cannot.
struct Understood {
  std::uint32_t number = 0;
  std::string text;
  std::string read_as;  // set when understood in a forgiving way
  std::string refused;  // empty when understood
};

Understood UnderstandNumber(const Definition& definition, const RawValue& raw) {
  Understood understood;
  if (raw.type == RawValue::Type::kNumber) {
    understood.number = raw.number;
  } else if (raw.type == RawValue::Type::kBoolean && definition.takes_boolean) {
    understood.number = raw.number;
    understood.read_as = AsRead(raw);
  } else if (raw.type == RawValue::Type::kText) {
    const std::optional<std::uint32_t> number = DecimalNumber(raw.text);
    if (!number) {
      understood.refused = "not a number";
      return understood;
    }
    understood.number = *number;
    understood.read_as = AsRead(raw);
  } else {
    understood.refused = "wrong type " + raw.type_name + ", a number is expected";
    return understood;
  }
  understood.refused = definition.check_number(understood.number);
  return understood;
}

Understood UnderstandText(const Definition& definition, const RawValue& raw) {
  Understood understood;
  // An unexpanded REG_EXPAND_SZ could hold %names% that mean something else.
  if (raw.type != RawValue::Type::kText || raw.expandable) {
    understood.refused = "wrong type " + raw.type_name + ", a text is expected";
    return understood;
  }
  understood.text = definition.tidy_text ? definition.tidy_text(raw.text) : raw.text;
  if (understood.text != raw.text) understood.read_as = Quoted(raw.text);
  understood.refused = definition.check_text(understood.text);
  return understood;
}

Understood Understand(const Definition& definition, const RawValue& raw) {
  return definition.kind == Kind::kNumber ? UnderstandNumber(definition, raw) : UnderstandText(definition, raw);
}

std::string Ignored(const Definition& definition, Scope scope, const std::string& why) {
  return std::string("policy ") + definition.name + " (" + std::string(ScopeName(scope)) + ") ignored: " + why;
}

std::string CannotBeUsed(const Definition& definition, Scope scope, const std::string& why, const std::string& value) {
  return std::string("policy ") + definition.name + " (" + std::string(ScopeName(scope)) +
         ") cannot be used: " + why + (value.empty() ? "" : ", read as " + value);
}

void Store(const Definition& definition, Scope scope, Understood understood, Policies& policies) {
  if (definition.kind == Kind::kNumber) {
    policies.*definition.number_member = Setting<std::uint32_t>{understood.number, scope, understood.read_as};
  } else {
    policies.*definition.text_member =
        Setting<std::string>{std::move(understood.text), scope, std::move(understood.read_as)};
  }
}

// Takes `raw` into `policies` when it is understood. Returns true when this
// scope decided the policy, so that no later scope is read: when the value
// was taken, and when it cannot be used and the policy allows no stand-in.
bool Take(const Definition& definition, Scope scope, const RawValue& raw, Policies& policies) {
  Understood understood = Understand(definition, raw);
  if (understood.refused.empty()) {
    Store(definition, scope, std::move(understood), policies);
    return true;
  }
  const std::string value = understood.refused == kHoldsCredentials ? "" : AsRead(raw);
  switch (definition.when_unusable) {
    case WhenUnusable::kIgnored:
      policies.notes.push_back(Ignored(definition, scope, understood.refused));
      return false;
    case WhenUnusable::kTurnsUpdatingOff:
      if (!policies.unusable_restriction) {
        policies.unusable_restriction = UnusableRestriction{definition.name, scope, value, understood.refused};
      }
      policies.notes.push_back(CannotBeUsed(definition, scope, understood.refused, value) +
                               "; updating is off for this run");
      return true;
    case WhenUnusable::kLongestDelay:
      policies.notes.push_back(CannotBeUsed(definition, scope, understood.refused, value) + "; the longest wait, " +
                               std::to_string(kMaxUpdateDelaySeconds) + " s, applies");
      understood.number = kMaxUpdateDelaySeconds;
      understood.read_as = value.empty() ? "a " + raw.type_name + " value" : value;
      Store(definition, scope, std::move(understood), policies);
      return true;
    case WhenUnusable::kTakenAsOn:
      policies.notes.push_back(CannotBeUsed(definition, scope, understood.refused, value) + "; taken as on: " +
                               definition.when_on);
      understood.number = 1;
      understood.read_as = value.empty() ? "a " + raw.type_name + " value" : value;
      Store(definition, scope, std::move(understood), policies);
      return true;
  }
  return false;
}

const Definition& DefinitionOf(std::string_view name) {
  for (const Definition& definition : Definitions()) {
    if (name == definition.name) return definition;
  }
  std::abort();  // only called with the names of the table above
}

// The proxy policies are one setting: a server, script or bypass list of
// one scope never mixes with the mode of the other. They come from the scope
// whose ProxyMode is valid, the machine's first.
void TakeProxyGroup(const ValueReader& read, Policies& policies) {
  const Definition& mode = DefinitionOf(kProxyMode);
  std::optional<Scope> chosen;
  for (Scope scope : kScopes) {
    const std::optional<RawValue> raw = read(scope, mode.name);
    if (raw && Take(mode, scope, *raw, policies)) {
      chosen = scope;
      break;
    }
  }
  const std::string elsewhere = chosen ? "the proxy policies are taken from the " +
                                             std::string(ScopeName(*chosen)) + " policy"
                                       : "no valid ProxyMode is set";
  for (const Definition& definition : Definitions()) {
    if (!definition.proxy_group) continue;
    for (Scope scope : kScopes) {
      // The mode was read above in every scope up to the chosen one.
      if (&definition == &mode && !(chosen == Scope::kMachine && scope == Scope::kUser)) continue;
      const std::optional<RawValue> raw = read(scope, definition.name);
      if (!raw) continue;
      if (scope == chosen) {
        Take(definition, scope, *raw, policies);
      } else {
        policies.notes.push_back(Ignored(definition, scope, elsewhere));
      }
    }
  }
}

std::uint64_t SplitMix64(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

}  // namespace

std::string_view ScopeName(Scope scope) { return scope == Scope::kMachine ? "machine" : "user"; }

const std::vector<std::string_view>& KnownPolicyNames() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> list;
    for (const Definition& definition : Definitions()) list.push_back(definition.name);
    return list;
  }();
  return names;
}

Policies ReadPolicies(const ValueReader& read, std::vector<std::string> source_notes) {
  Policies policies;
  policies.notes = std::move(source_notes);
  for (const Definition& definition : Definitions()) {
    if (definition.proxy_group) continue;
    for (Scope scope : kScopes) {
      const std::optional<RawValue> raw = read(scope, definition.name);
      if (raw && scope == Scope::kUser && definition.machine_only) {
        policies.notes.push_back(Ignored(definition, scope, "only a machine policy sets it"));
        break;
      }
      if (raw && Take(definition, scope, *raw, policies)) break;
    }
  }
  TakeProxyGroup(read, policies);
  // A mode that needs a server or a script is ignored without one: the
  // program then keeps its own route rather than guess one.
  if (policies.proxy_mode) {
    const std::string& mode = policies.proxy_mode->value;
    const char* missing = nullptr;
    if (mode == "fixed_servers" && !policies.proxy_server) missing = kProxyServer;
    if (mode == "pac_script" && !policies.proxy_pac_url) missing = kProxyPacUrl;
    if (missing) {
      policies.notes.push_back(std::string("policy ProxyMode ") + mode + " (" +
                               std::string(ScopeName(policies.proxy_mode->scope)) + ") ignored: " + missing +
                               " is not set");
      policies.proxy_mode.reset();
    }
  }
  return policies;
}

bool Policies::UpdatesEnabled() const {
  return !unusable_restriction && (!updates_enabled || updates_enabled->value != 0);
}

std::string Policies::UnusableRestrictionText() const {
  if (!unusable_restriction || (updates_enabled && updates_enabled->value == 0)) return "";
  const UnusableRestriction& unusable = *unusable_restriction;
  return "policy " + unusable.name + " (" + std::string(ScopeName(unusable.scope)) + ") cannot be used: " +
         unusable.why + (unusable.value.empty() ? "" : ", read as " + unusable.value);
}

std::string Policies::UpdatesOffMessage() const {
  if (!unusable_restriction || (updates_enabled && updates_enabled->value == 0)) {
    return "Updates are turned off by your administrator.";
  }
  const UnusableRestriction& unusable = *unusable_restriction;
  return "Updates are turned off because your administrator's policy " + unusable.name + " cannot be used: " +
         unusable.why + (unusable.value.empty() ? "" : ", read as " + unusable.value) + ".";
}

bool Policies::ReportOnly() const { return report_only && report_only->value != 0; }

std::string Policies::VersionPrefix() const { return target_version_prefix ? target_version_prefix->value : ""; }

std::uint32_t Policies::DelayMaxSeconds() const {
  return update_delay_max_seconds ? update_delay_max_seconds->value : 0;
}

std::optional<net::ProxyPolicy> Policies::ProxyPolicy() const {
  if (!proxy_mode) return std::nullopt;
  net::ProxyPolicy proxy;
  const std::string& mode = proxy_mode->value;
  if (mode == "direct") proxy.mode = net::ProxyPolicy::Mode::kDirect;
  if (mode == "system") proxy.mode = net::ProxyPolicy::Mode::kSystem;
  if (mode == "fixed_servers") proxy.mode = net::ProxyPolicy::Mode::kFixedServers;
  if (mode == "pac_script") proxy.mode = net::ProxyPolicy::Mode::kPacScript;
  proxy.scope = proxy_mode->scope == Scope::kMachine ? net::ProxyPolicy::Scope::kMachine
                                                     : net::ProxyPolicy::Scope::kUser;
  if (proxy_server) proxy.server = proxy_server->value;
  if (proxy_pac_url) proxy.pac_url = proxy_pac_url->value;
  if (proxy_bypass_list) proxy.bypass_list = proxy_bypass_list->value;
  return proxy;
}

std::string Policies::PackageMirrorList() const { return package_mirrors ? package_mirrors->value : ""; }

std::optional<channels::UpdateSource> Policies::UpdateSource() const {
  if (!update_source) return std::nullopt;
  return channels::ParseUpdateSource(update_source->value).source;
}

bool Policies::PackageMirrorsOnly() const { return package_mirrors_only && package_mirrors_only->value == 1; }

std::vector<std::string> Policies::DescribeInForce() const {
  std::vector<std::string> lines;
  for (const Definition& definition : Definitions()) {
    std::string value;
    Scope scope;
    std::string read_as;
    if (definition.kind == Kind::kNumber) {
      const auto& setting = this->*definition.number_member;
      if (!setting) continue;
      value = std::to_string(setting->value);
      scope = setting->scope;
      read_as = setting->read_as;
    } else {
      const auto& setting = this->*definition.text_member;
      if (!setting) continue;
      value = setting->value;
      scope = setting->scope;
      read_as = setting->read_as;
    }
    lines.push_back(std::string("policy ") + definition.name + " = " + value + " (" +
                    std::string(ScopeName(scope)) + (read_as.empty() ? "" : ", read as " + read_as) + ")");
  }
  return lines;
}

bool VersionAllowed(std::string_view prefix, std::string_view offered) {
  if (prefix.empty() || offered == prefix) return true;
  return offered.size() > prefix.size() && offered.substr(0, prefix.size()) == prefix && offered[prefix.size()] == '.';
}

std::uint32_t DelaySeconds(std::uint32_t max_seconds, std::uint64_t seed) {
  // The modulo's bias is below 2^-50 for ranges this small.
  return static_cast<std::uint32_t>(SplitMix64(seed) % (static_cast<std::uint64_t>(max_seconds) + 1));
}

std::uint64_t MixSeed(const std::vector<std::uint64_t>& material) {
  std::uint64_t seed = 0;
  for (std::uint64_t part : material) seed = SplitMix64(seed ^ part);
  return seed;
}

std::uint64_t HashText(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a
  for (unsigned char c : text) hash = (hash ^ c) * 0x100000001b3ULL;
  return hash;
}

std::string WaitingLine(std::uint32_t seconds) {
  return "waiting " + std::to_string(seconds) + " s before the update check (policy)";
}

}  // namespace policy
