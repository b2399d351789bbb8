// The POSIX policy file: who may own it and write it, what a malformed file
// gives, the values read from it, and that the template declares exactly the
// policies the program reads.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "policy/policy_source.h"

namespace policy {
namespace {

class PolicyFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = ::testing::TempDir() + "/qx_policy_file_" + std::to_string(::getpid());
    ::mkdir(folder_.c_str(), 0755);
    path_ = folder_ + "/policies.json";
    ::unlink(path_.c_str());
  }
  void TearDown() override {
    ::unlink(path_.c_str());
    ::rmdir(folder_.c_str());
  }
  void Write(const std::string& text, mode_t mode = 0644) {
    ::unlink(path_.c_str());
    std::ofstream(path_) << text;
    ASSERT_EQ(::chmod(path_.c_str(), mode), 0);
  }
  std::string folder_, path_;
};

constexpr char kGood[] = R"({"UpdatesEnabled": 0, "TargetVersionPrefix": "26.43", "UpdateDelayMaxSeconds": 60})";

TEST_F(PolicyFileTest, AbsentFileIsNoPolicyWithoutANote) {
  const Policies policies = internal::ReadPolicyFile(path_, ::geteuid());
  EXPECT_TRUE(policies.DescribeInForce().empty());
  EXPECT_TRUE(policies.notes.empty());
}

TEST_F(PolicyFileTest, ValuesAreTheMachineScope) {
  Write(kGood);
  const Policies policies = internal::ReadPolicyFile(path_, ::geteuid());
  EXPECT_EQ(policies.notes, std::vector<std::string>{});
  EXPECT_EQ(policies.DescribeInForce(),
            (std::vector<std::string>{"policy UpdatesEnabled = 0 (machine)",
                                      "policy TargetVersionPrefix = 26.43 (machine)",
                                      "policy UpdateDelayMaxSeconds = 60 (machine)"}));
  EXPECT_FALSE(policies.UpdatesEnabled());
}

TEST_F(PolicyFileTest, RefusedFilesGiveNoPolicyAndSayWhy) {
  const std::string used = "policy file " + path_ + " not used: ";
  struct {
    const char* name;
    std::string text;
    mode_t mode;
    std::string note;
  } cases[] = {
      {"writable by others", kGood, 0646, used + "writable by others"},
      {"malformed JSON", R"({"UpdatesEnabled": 0,)", 0644, used + "not valid JSON"},
      {"not an object", R"([{"UpdatesEnabled": 0}])", 0644, used + "not a JSON object"},
      {"bytes that are not text", std::string("\xff\xfe{}", 4), 0644, used + "not valid JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.text, c.mode);
    const Policies policies = internal::ReadPolicyFile(path_, ::geteuid());
    EXPECT_TRUE(policies.DescribeInForce().empty());
    EXPECT_EQ(policies.notes, std::vector<std::string>{c.note});
  }
}

TEST_F(PolicyFileTest, OwnerMustBeRootOrTheTrustedUser) {
  Write(kGood);
  // Owned by the running user: trusted in a test build only.
  EXPECT_EQ(internal::ReadPolicyFile(path_, ::geteuid()).DescribeInForce().size(), 3u);
  if (::geteuid() != 0) {
    EXPECT_EQ(internal::ReadPolicyFile(path_, 0).notes,
              std::vector<std::string>{"policy file " + path_ + " not used: owned by user " +
                                       std::to_string(::geteuid()) + ", not by root"});
    GTEST_SKIP() << "files of other owners need root to make";
  }
  ASSERT_EQ(::chown(path_.c_str(), 4242, 0), 0);
  EXPECT_EQ(internal::ReadPolicyFile(path_, 0).notes,
            std::vector<std::string>{"policy file " + path_ + " not used: owned by user 4242, not by root"});
  // Root's own file, writable by root's group: used.
  ASSERT_EQ(::chown(path_.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(path_.c_str(), 0664), 0);
  EXPECT_EQ(internal::ReadPolicyFile(path_, 0).DescribeInForce().size(), 3u);
  // Writable by a group other than root's: refused.
  ASSERT_EQ(::chown(path_.c_str(), 0, 4242), 0);
  EXPECT_EQ(internal::ReadPolicyFile(path_, 0).notes,
            std::vector<std::string>{"policy file " + path_ + " not used: writable by others"});
}

TEST_F(PolicyFileTest, LinksAndFoldersAreRefused) {
  const std::string target = folder_ + "/target.json";
  std::ofstream(target) << kGood;
  ASSERT_EQ(::symlink(target.c_str(), path_.c_str()), 0);
  EXPECT_EQ(internal::ReadPolicyFile(path_, ::geteuid()).notes,
            std::vector<std::string>{"policy file " + path_ + " not used: it is a symbolic link"});
  ::unlink(path_.c_str());
  ::unlink(target.c_str());
  ASSERT_EQ(::mkdir(path_.c_str(), 0755), 0);
  EXPECT_EQ(internal::ReadPolicyFile(path_, ::geteuid()).notes,
            std::vector<std::string>{"policy file " + path_ + " not used: not a regular file"});
  ::rmdir(path_.c_str());
}

TEST_F(PolicyFileTest, WrongTypesAreIgnoredOneByOne) {
  Write(R"({"UpdatesEnabled": false, "UpdateDelayMaxSeconds": 1.5, "TargetVersionPrefix": 26,
            "ProxyMode": "direct", "ProxyBypassList": ["a"], "ProxyServer": -1})");
  const Policies policies = internal::ReadPolicyFile(path_, ::geteuid());
  EXPECT_EQ(policies.DescribeInForce(), std::vector<std::string>{"policy ProxyMode = direct (machine)"});
  EXPECT_EQ(policies.notes, (std::vector<std::string>{
                                "policy UpdatesEnabled (machine) ignored: wrong type boolean, a number is expected",
                                "policy TargetVersionPrefix (machine) ignored: wrong type number, a text is expected",
                                "policy UpdateDelayMaxSeconds (machine) ignored: wrong type fractional number, "
                                "a number is expected",
                                "policy ProxyServer (machine) ignored: wrong type number out of 0 to 4294967295, "
                                "a text is expected",
                                "policy ProxyBypassList (machine) ignored: wrong type array, a text is expected",
                            }));
}

// Every registry value the template declares is one the program reads, and
// every policy the program reads is declared there.
TEST(PolicyTemplates, DeclareExactlyThePoliciesTheProgramReads) {
  std::ifstream file(QX_ADMX_PATH);
  ASSERT_TRUE(file) << QX_ADMX_PATH;
  std::stringstream text;
  text << file.rdbuf();
  const std::string admx = text.str();
  std::set<std::string> declared;
  const std::string attribute = "valueName=\"";
  for (std::size_t at = admx.find(attribute); at != std::string::npos; at = admx.find(attribute, at)) {
    at += attribute.size();
    declared.insert(admx.substr(at, admx.find('"', at) - at));
  }
  std::set<std::string> read;
  for (std::string_view name : KnownPolicyNames()) read.insert(std::string(name));
  EXPECT_EQ(declared, read);
}

}  // namespace
}  // namespace policy
