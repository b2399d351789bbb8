#include "policy/policy.h"

#include <algorithm>
#include <utility>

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
  return std::to_string(value) + " is out of range (0 to " + std::to_string(kMaxUpdateDelaySeconds) + ")";
}

// One to three dot-separated decimal numbers: "26", "26.43", "26.43.5829".
std::string VersionPrefixForm(std::string_view value) {
  int numbers = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = value.find('.', start);
    const std::string_view part = value.substr(start, dot == std::string_view::npos ? dot : dot - start);
    bool digits = !part.empty() && part.size() <= 9;
    for (char c : part) digits = digits && c >= '0' && c <= '9';
    if (!digits || ++numbers > 3) return "not one to three dot-separated numbers";
    if (dot == std::string_view::npos) return "";
    start = dot + 1;
  }
}

std::string ProxyModeName(std::string_view value) {
  if (value == "direct" || value == "system" || value == "fixed_servers" || value == "pac_script") return "";
  return "not one of direct, system, fixed_servers, pac_script";
}

// A proxy policy names servers, never credentials: a user name or password
// in it would be written to the log and shown to everyone who can read the
// policy.
std::string ProxyServerForm(std::string_view value) {
  if (value.empty() || value.size() > 1024 || HasControlOrBlank(value)) return "not a proxy server list";
  if (value.find('@') != std::string_view::npos) return "holds a user name or password";
  return "";
}

std::string PacUrlForm(std::string_view value) {
  const bool http = value.rfind("http://", 0) == 0;
  const bool https = value.rfind("https://", 0) == 0;
  if (!(http || https) || value.size() > 2048 || HasControlOrBlank(value)) return "not an http or https URL";
  const std::string_view rest = value.substr(http ? 7 : 8);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty()) return "not an http or https URL";
  if (authority.find('@') != std::string_view::npos) return "holds a user name or password";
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
  for (std::size_t start = 0; start <= value.size();) {
    std::size_t end = std::min(value.find(';', start), value.size());
    std::string_view entry = value.substr(start, end - start);
    start = end + 1;
    entry.remove_prefix(std::min(entry.find_first_not_of(" \t"), entry.size()));
    const std::size_t scheme_end = entry.find("://");
    if (scheme_end == std::string_view::npos || entry.find_first_of("\\/") < scheme_end) continue;
    const std::string_view rest = entry.substr(scheme_end + 3);
    if (rest.substr(0, rest.find_first_of("/?#")).find('@') != std::string_view::npos) {
      return "holds a user name or password";
    }
  }
  return "";
}

std::string OffOrOn(std::uint32_t value) {
  if (value <= 1) return "";
  return std::to_string(value) + " is out of range (0 or 1)";
}

struct Definition {
  const char* name;
  Kind kind;
  NumberCheck check_number;
  TextCheck check_text;
  std::optional<Setting<std::uint32_t>> Policies::*number_member;
  std::optional<Setting<std::string>> Policies::*text_member;
};

const std::vector<Definition>& Definitions() {
  static const std::vector<Definition> definitions = {
      {kUpdatesEnabled, Kind::kNumber, AnyNumber, nullptr, &Policies::updates_enabled, nullptr},
      {kTargetVersionPrefix, Kind::kText, nullptr, VersionPrefixForm, nullptr, &Policies::target_version_prefix},
      {kUpdateDelayMaxSeconds, Kind::kNumber, DelayInRange, nullptr, &Policies::update_delay_max_seconds, nullptr},
      {kProxyMode, Kind::kText, nullptr, ProxyModeName, nullptr, &Policies::proxy_mode},
      {kProxyServer, Kind::kText, nullptr, ProxyServerForm, nullptr, &Policies::proxy_server},
      {kProxyPacUrl, Kind::kText, nullptr, PacUrlForm, nullptr, &Policies::proxy_pac_url},
      {kProxyBypassList, Kind::kText, nullptr, BypassListForm, nullptr, &Policies::proxy_bypass_list},
      {kPackageMirrors, Kind::kText, nullptr, MirrorListForm, nullptr, &Policies::package_mirrors},
      {kPackageMirrorsOnly, Kind::kNumber, OffOrOn, nullptr, &Policies::package_mirrors_only, nullptr},
  };
  return definitions;
}

std::string Ignored(const Definition& definition, Scope scope, const std::string& why) {
  return std::string("policy ") + definition.name + " (" + std::string(ScopeName(scope)) + ") ignored: " + why;
}

// Takes `raw` into `policies` when it is valid; otherwise notes why not.
bool Take(const Definition& definition, Scope scope, const RawValue& raw, Policies& policies) {
  const bool number = definition.kind == Kind::kNumber;
  const RawValue::Type wanted = number ? RawValue::Type::kNumber : RawValue::Type::kText;
  if (raw.type != wanted) {
    policies.notes.push_back(
        Ignored(definition, scope,
                "wrong type " + raw.type_name + ", " + (number ? "a number" : "a text") + " is expected"));
    return false;
  }
  const std::string refused = number ? definition.check_number(raw.number) : definition.check_text(raw.text);
  if (!refused.empty()) {
    policies.notes.push_back(Ignored(definition, scope, refused));
    return false;
  }
  if (number) {
    policies.*definition.number_member = Setting<std::uint32_t>{raw.number, scope};
  } else {
    policies.*definition.text_member = Setting<std::string>{raw.text, scope};
  }
  return true;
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
    for (Scope scope : {Scope::kMachine, Scope::kUser}) {
      const std::optional<RawValue> raw = read(scope, definition.name);
      if (raw && Take(definition, scope, *raw, policies)) break;
    }
  }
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

bool Policies::UpdatesEnabled() const { return !updates_enabled || updates_enabled->value != 0; }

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
  if (proxy_server) proxy.server = proxy_server->value;
  if (proxy_pac_url) proxy.pac_url = proxy_pac_url->value;
  if (proxy_bypass_list) proxy.bypass_list = proxy_bypass_list->value;
  return proxy;
}

std::string Policies::PackageMirrorList() const { return package_mirrors ? package_mirrors->value : ""; }

bool Policies::PackageMirrorsOnly() const { return package_mirrors_only && package_mirrors_only->value == 1; }

std::vector<std::string> Policies::DescribeInForce() const {
  std::vector<std::string> lines;
  for (const Definition& definition : Definitions()) {
    std::string value;
    Scope scope;
    if (definition.kind == Kind::kNumber) {
      const auto& setting = this->*definition.number_member;
      if (!setting) continue;
      value = std::to_string(setting->value);
      scope = setting->scope;
    } else {
      const auto& setting = this->*definition.text_member;
      if (!setting) continue;
      value = setting->value;
      scope = setting->scope;
    }
    lines.push_back(std::string("policy ") + definition.name + " = " + value + " (" +
                    std::string(ScopeName(scope)) + ")");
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
