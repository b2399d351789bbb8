#include "updater/launcher.h"

#include "base/strings.h"

namespace updater {

base::Error RefuseBatchArguments(const std::string& program, const std::vector<std::string>& arguments) {
  auto ends_with = [&program](std::string_view suffix) {
    return program.size() >= suffix.size() &&
           base::EqualsIgnoringAsciiCase(std::string_view(program).substr(program.size() - suffix.size()), suffix);
  };
  if (!ends_with(".bat") && !ends_with(".cmd")) return nullptr;
  for (const std::string& argument : arguments) {
    if (argument.find_first_of("%!&|<>()^\",;=\r\n") != std::string::npos) {
      return base::NewError("exec: \"" + program + "\": a batch file would reinterpret the argument " + argument);
    }
  }
  return nullptr;
}

std::string QuoteWindowsArgument(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) return argument;
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Backslashes before a quote are doubled, and the quote escaped.
      quoted.append(backslashes * 2 + 1, '\\');
    } else {
      quoted.append(backslashes, '\\');
    }
    backslashes = 0;
    quoted += c;
  }
  // Backslashes before the closing quote are doubled.
  quoted.append(backslashes * 2, '\\');
  return quoted + "\"";
}

}  // namespace updater
