// A command-line parser for boolean flags with the usual one- or two-dash
// syntax: -v, --v, -verbose, -v=true, -verbose=false. Parsing stops at the
// first argument that is not a flag, or after "--". A value is taken only
// in the "=" form.
#pragma once

#include <string>
#include <vector>

namespace updater {

class FlagSet {
 public:
  explicit FlagSet(std::string program_name) : program_name_(std::move(program_name)) {}

  // Binds a boolean flag to `target`, which keeps its current value as the
  // default.
  void Bool(bool* target, std::string name, std::string usage);

  enum class Outcome { kParsed, kHelp, kError };
  struct Result {
    Outcome outcome = Outcome::kParsed;
    // For kHelp: the usage listing. For kError: the error line and the
    // usage listing. Both go to standard error.
    std::string text;
  };
  Result Parse(const std::vector<std::string>& arguments);

  std::string Usage() const;

 private:
  struct Flag {
    std::string name;
    std::string usage;
    bool* target;
  };
  const Flag* Find(const std::string& name) const;
  Result Fail(const std::string& line) const;

  std::string program_name_;
  std::vector<Flag> flags_;
};

}  // namespace updater
