#include "updater/launcher.h"

#include "base/strings.h"

namespace updater {
namespace {

// The first of `extensions` after `stem` that names a runnable file; "" when
// none does.
std::string FindRunnable(const std::string& stem, const std::vector<std::string>& extensions) {
  for (const std::string& extension : extensions) {
    if (internal::IsRunnable(stem + extension)) return stem + extension;
  }
  return "";
}

}  // namespace

LookPathResult LookPath(const std::string& program) {
  const internal::SearchPath search = internal::SearchPathFor(program);
  std::string found;
  for (std::string_view folder : base::Split(search.entries, search.separator)) {
    // Relative entries (and the empty entry, which means ".") would resolve
    // against the working directory.
    if (folder.empty() || !internal::IsAbsoluteFolder(folder)) continue;
    found = FindRunnable(internal::InFolder(folder, program), search.extensions);
    if (!found.empty()) break;
  }
  if (found.empty()) {
    return {"", base::NewError("exec: \"" + program + "\": executable file not found in " + search.name)};
  }
  // A program of the same name in the working directory must not be the one
  // that runs; refuse unless it is the very file found above.
  const std::string in_working_dir = FindRunnable(internal::InFolder(".", program), search.extensions);
  if (!in_working_dir.empty() && !internal::SameFile(in_working_dir, found)) {
    return {"", base::NewError("exec: \"" + program +
                               "\": a program of that name in the current directory shadows the search path")};
  }
  return {found, nullptr};
}

base::Error RefuseBatchArguments(const std::string& program, const std::vector<std::string>& arguments) {
  if (!base::EndsWithIgnoringAsciiCase(program, ".bat") && !base::EndsWithIgnoringAsciiCase(program, ".cmd")) {
    return nullptr;
  }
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
