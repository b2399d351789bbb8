/*
 * Runs short command lines through a FlagSet and checks the outcome, the final value and the
 * printed text. ParseArgs builds a new set and a new bool for each case, so no case sees flags
 * left by another. The tables cover accepted spellings, errors with their first line, and the help
 * listing.
 */
#include "updater/flags.h"

#include <gtest/gtest.h>

namespace updater {
namespace {

struct Parsed {
  FlagSet::Outcome outcome;
  bool verbose;
  std::string text;
};

Parsed ParseArgs(const std::vector<std::string>& args) {
  bool verbose = false;
  FlagSet flags("updater");
  // Both names write to one bool, so the cases can mix them and see which flag decided.
  flags.Bool(&verbose, "verbose", "Verbose output");
  flags.Bool(&verbose, "v", "Verbose output");
  FlagSet::Result result = flags.Parse(args);
  return {result.outcome, verbose, result.text};
}

TEST(FlagsTest, AcceptedForms) {
  using O = FlagSet::Outcome;
  struct Case {
    std::vector<std::string> args;
    bool verbose;
  } cases[] = {
      {{}, false},
      {{"-v"}, true},
      {{"--v"}, true},
      {{"-verbose"}, true},
      {{"--verbose"}, true},
      {{"-v=true"}, true},
      {{"-v=1"}, true},
      {{"-verbose=false"}, false},
      {{"-verbose", "-v=false"}, false},  // the last one given wins
      {{"-v=F", "-verbose=T"}, true},
      {{"-v", "false"}, true},               // a separate value is a non-flag: parsing stops
      {{"-v", "false", "-x"}, true},         // ...and everything after it is ignored
      {{"--", "-x"}, false},
      {{"-v", "--", "-verbose=false"}, true},
      {{"file", "-v"}, false},
      {{"-"}, false},  // a lone dash is not a flag
  };
  for (const auto& c : cases) {
    Parsed p = ParseArgs(c.args);
    EXPECT_EQ(p.outcome, O::kParsed) << ::testing::PrintToString(c.args);
    EXPECT_EQ(p.verbose, c.verbose) << ::testing::PrintToString(c.args);
  }
}

TEST(FlagsTest, ErrorsCarryTheLineAndTheUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  } cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"-v", "--unknown=1"}, "flag provided but not defined: -unknown"},
      {{"-v=yes"}, "invalid boolean value \"yes\" for -v: parse error"},
      {{"-verbose="}, "invalid boolean value \"\" for -verbose: parse error"},
      {{"---v"}, "bad flag syntax: ---v"},
      {{"-=v"}, "bad flag syntax: -=v"},
  };
  for (const auto& c : cases) {
    Parsed p = ParseArgs(c.args);
    EXPECT_EQ(p.outcome, FlagSet::Outcome::kError) << c.first_line;
    // Compares the text before the first newline; without a newline, find gives npos and substr
    // keeps the whole text.
    EXPECT_EQ(p.text.substr(0, p.text.find('\n')), c.first_line);
    EXPECT_NE(p.text.find("Usage of updater:\n"), std::string::npos);
  }
}

TEST(FlagsTest, HelpPrintsUsageListing) {
  for (std::string help : {"-h", "-help", "--help", "--h"}) {
    // The help flag stands between a valid flag and an undefined one: kHelp shows that parsing
    // ended there, before -x could be an error.
    Parsed p = ParseArgs({"-v", help, "-x"});
    EXPECT_EQ(p.outcome, FlagSet::Outcome::kHelp) << help;
    // -v is listed first although -verbose was registered first, and only the one-letter name
    // shares a line with its description.
    EXPECT_EQ(p.text,
              "Usage of updater:\n"
              "  -v\tVerbose output\n"
              "  -verbose\n"
              "    \tVerbose output\n");
  }
}

}  // namespace
}  // namespace updater
