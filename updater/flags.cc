/*
 * Matches command-line arguments against registered boolean flags and writes the results straight
 * through the callers' pointers, which must still be valid when parsing runs. Arguments are taken
 * left to right, so a repeated flag keeps its last value, and flags read before an error or a help
 * request stay written.
 */
#include "updater/flags.h"

#include <algorithm>

namespace updater {
namespace {

// The boolean spellings accepted after "=".
bool ParseBool(const std::string& text, bool& value) {
  static const char* const kTrue[] = {"1", "t", "T", "true", "TRUE", "True"};
  static const char* const kFalse[] = {"0", "f", "F", "false", "FALSE", "False"};
  for (const char* t : kTrue)
    if (text == t) return value = true, true;
  for (const char* f : kFalse)
    if (text == f) return value = false, true;
  return false;
}

}  // namespace

void FlagSet::Bool(bool* target, std::string name, std::string usage) {
  flags_.push_back({std::move(name), std::move(usage), target});
}

// With duplicate names the first registered wins. The pointer goes into the vector, so a later
// registration may invalidate it.
const FlagSet::Flag* FlagSet::Find(const std::string& name) const {
  for (const Flag& flag : flags_)
    if (flag.name == name) return &flag;
  return nullptr;
}

std::string FlagSet::Usage() const {
  std::vector<const Flag*> sorted;
  for (const Flag& flag : flags_) sorted.push_back(&flag);
  // Sorts pointers, leaving the registration order that lookup relies on untouched.
  std::sort(sorted.begin(), sorted.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::string text = "Usage of " + program_name_ + ":\n";
  for (const Flag* flag : sorted) {
    // One-letter names keep their help on the same line.
    text += "  -" + flag->name + (flag->name.size() == 1 ? "\t" : "\n    \t") + flag->usage + "\n";
  }
  return text;
}

FlagSet::Result FlagSet::Fail(const std::string& line) const {
  return {Outcome::kError, line + "\n" + Usage()};
}

FlagSet::Result FlagSet::Parse(const std::vector<std::string>& arguments) {
  for (const std::string& arg : arguments) {
    // An empty argument or a lone "-" ends parsing without an error; the size check also makes
    // reading arg[1] below valid.
    if (arg.size() < 2 || arg[0] != '-') break;
    if (arg == "--") break;
    size_t dashes = arg[1] == '-' ? 2 : 1;
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return Fail("bad flag syntax: " + arg);

    bool has_value = false;
    std::string value;
    // Splits at the first "=": "-v=" gives an empty value, which is then rejected as not boolean.
    if (size_t eq = name.find('='); eq != std::string::npos) {
      has_value = true;
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    const Flag* flag = Find(name);
    if (!flag) {
      // Reached only when lookup fails, so a registered "h" or "help" replaces the built-in one.
      if (name == "help" || name == "h") return {Outcome::kHelp, Usage()};
      return Fail("flag provided but not defined: -" + name);
    }
    bool parsed = true;
    if (has_value && !ParseBool(value, parsed)) {
      return Fail("invalid boolean value \"" + value + "\" for -" + name + ": parse error");
    }
    *flag->target = parsed;
  }
  return {};
}

}  // namespace updater
