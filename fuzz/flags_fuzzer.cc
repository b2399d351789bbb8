// The command-line flag parser on arbitrary arguments, one per line.
// Invariants: parsing never throws; an error is one line that starts with a
// known prefix, followed by the usage listing; help gives the usage listing
// alone; a flag that no argument names keeps its default.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "updater/flags.h"

namespace {

bool StartsWithKnownError(std::string_view text) {
  for (std::string_view prefix :
       {"bad flag syntax: ", "flag provided but not defined: -", "invalid boolean value \""}) {
    if (text.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = fuzz::AsText(data, size);
  std::vector<std::string> arguments = fuzz::Split(input, '\n');
  if (input.empty()) arguments.clear();

  bool verbose = false, v = true, dry_run = false;
  updater::FlagSet flags("quarix-vdi-updater");
  flags.Bool(&verbose, "verbose", "report each outcome");
  flags.Bool(&v, "v", "short for -verbose");
  flags.Bool(&dry_run, "dry-run", "do not start the installer");

  updater::FlagSet::Result result;
  try {
    result = flags.Parse(arguments);
  } catch (...) {
    fuzz::Check(false, "parsing never throws", input);
  }
  const std::string usage = flags.Usage();
  switch (result.outcome) {
    case updater::FlagSet::Outcome::kParsed:
      fuzz::Check(result.text.empty(), "a successful parse has no text", input);
      if (input.find("dry-run") == std::string_view::npos) {
        fuzz::Check(!dry_run, "a flag that no argument names keeps its default", input);
      }
      if (input.find('v') == std::string_view::npos) {
        fuzz::Check(v && !verbose, "a flag that no argument names keeps its default", input);
      }
      break;
    case updater::FlagSet::Outcome::kHelp:
      fuzz::Check(result.text == usage, "help is the usage listing", input);
      break;
    case updater::FlagSet::Outcome::kError: {
      fuzz::Check(StartsWithKnownError(result.text), "an error starts with a known prefix", input);
      std::size_t line_end = result.text.find('\n');
      fuzz::Check(line_end != std::string::npos && result.text.substr(line_end + 1) == usage,
                  "an error is one line followed by the usage listing", input);
      break;
    }
  }
  return 0;
}
