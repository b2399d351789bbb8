// The POSIX policy file: who may own it and write it, what a malformed file
// gives, the values read from it, and that the template declares exactly the
// policies the program reads.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "policy/policy_source.h"

namespace policy {
namespace {

// Exercises ReadPolicyFile against real files whose text, mode and owner are set through the POSIX
// calls. The fixture gives a test an empty folder with a path in it; the test writes a file there,
// reads it with the user id to be trusted besides root, and compares the lines in force and the
// notes as exact text. Checks that need files of another owner run only as root. The last test
// stands apart from the fixture and compares the template's value names with KnownPolicyNames.
class PolicyFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folder.
    folder_ = ::testing::TempDir() + "/qx_policy_file_" + std::to_string(::getpid());
    ::mkdir(folder_.c_str(), 0755);
    path_ = folder_ + "/policies.json";
    ::unlink(path_.c_str());
  }
  // rmdir removes only an empty folder, so a test that makes anything besides path_ has to delete
  // it itself.
  void TearDown() override {
    ::unlink(path_.c_str());
    ::rmdir(folder_.c_str());
  }
  // The old file is unlinked first, so the new one belongs to the running user and an earlier mode
  // cannot hinder the write. The mode is set by chmod because the umask would strip bits such as
  // the last write bit of 0646 at creation. A failed ASSERT here leaves only this helper, not the
  // calling test.
  void Write(const std::string& text, mode_t mode = 0644) {
    ::unlink(path_.c_str());
    // The temporary stream closes at the end of this statement, so the text is written out before
    // the file is read.
    std::ofstream(path_) << text;
    ASSERT_EQ(::chmod(path_.c_str(), mode), 0);
  }
  std::string folder_, path_;
};

// Three valid values in their plain form: they give no note and no "read as", so a count of 3
// lines in force shows that the file was used.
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
  // The first row has valid text and a bad mode, the others a good mode and bad text, so a row has
  // one reason to be refused.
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
  // Giving a file to another user takes root. Without it, the running user's own file plays the
  // foreign one, by passing 0 as the trusted user, and the rest is skipped.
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
  // This mode stays through the next chown, so between the two reads only the group differs: 0 is
  // accepted, 4242 refused.
  ASSERT_EQ(::chmod(path_.c_str(), 0664), 0);
  EXPECT_EQ(internal::ReadPolicyFile(path_, 0).DescribeInForce().size(), 3u);
  // Writable by a group other than root's: refused.
  ASSERT_EQ(::chown(path_.c_str(), 0, 4242), 0);
  EXPECT_EQ(internal::ReadPolicyFile(path_, 0).notes,
            std::vector<std::string>{"policy file " + path_ + " not used: writable by others"});
}

TEST_F(PolicyFileTest, LinksAndFoldersAreRefused) {
  // The target is a valid file of the trusted user, so only the link itself can be the reason for
  // the refusal.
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

TEST_F(PolicyFileTest, OtherTypesAreReadAsTheirPolicyAllows) {
  Write(R"({"UpdatesEnabled": false, "UpdateDelayMaxSeconds": 1.5, "TargetVersionPrefix": 26,
            "ProxyMode": "direct", "ProxyBypassList": ["a"], "ProxyServer": -1})");
  // 1.5 has no number form, so the delay becomes 3600 and is described by its type name. The
  // number 26 is no text, so TargetVersionPrefix stores nothing and gets a note instead of a line
  // in force. "direct" needs neither server nor script, so ProxyMode stays although ProxyServer is
  // refused.
  const Policies policies = internal::ReadPolicyFile(path_, ::geteuid());
  EXPECT_EQ(policies.DescribeInForce(),
            (std::vector<std::string>{"policy UpdatesEnabled = 0 (machine, read as boolean false)",
                                      "policy UpdateDelayMaxSeconds = 3600 (machine, read as a fractional number "
                                      "value)",
                                      "policy ProxyMode = direct (machine)"}));
  // The notes follow the policy table, not the file, with the proxy group last because it is read
  // after the other policies.
  EXPECT_EQ(policies.notes,
            (std::vector<std::string>{
                "policy TargetVersionPrefix (machine) cannot be used: wrong type number, a text is expected, read as "
                "26; updating is off for this run",
                "policy UpdateDelayMaxSeconds (machine) cannot be used: wrong type fractional number, a number is "
                "expected; the longest wait, 3600 s, applies",
                "policy ProxyServer (machine) ignored: wrong type number out of 0 to 4294967295, a text is expected",
                "policy ProxyBypassList (machine) ignored: wrong type array, a text is expected",
            }));
  // Two things turn updating off here: UpdatesEnabled is 0, and the unusable prefix sets
  // unusable_restriction.
  EXPECT_FALSE(policies.UpdatesEnabled());
  // A number given as text is shown with its type, string "60", while a tidied text is shown only
  // in quotes, "26.43.*".
  Write(R"({"UpdatesEnabled": true, "UpdateDelayMaxSeconds": "60", "TargetVersionPrefix": "26.43.*"})");
  EXPECT_EQ(internal::ReadPolicyFile(path_, ::geteuid()).DescribeInForce(),
            (std::vector<std::string>{"policy UpdatesEnabled = 1 (machine, read as boolean true)",
                                      "policy TargetVersionPrefix = 26.43 (machine, read as \"26.43.*\")",
                                      "policy UpdateDelayMaxSeconds = 60 (machine, read as string \"60\")"}));
}

// Refusals name the real folder, so the expected text needs the temporary folder with its links
// resolved. A path that cannot be resolved comes back unchanged.
std::string RealPath(const std::string& path) {
  // With a null buffer realpath allocates the result, which must be freed; free accepts the null
  // of a failure.
  char* resolved = ::realpath(path.c_str(), nullptr);
  std::string result = resolved ? resolved : path;
  std::free(resolved);
  return result;
}

// Whoever may change a folder on the way may swap the file: each folder up to
// "/" must be root's (or the trusted user's) and written by nobody else,
// unless sticky. Links in the path are followed and the real folders checked.
TEST_F(PolicyFileTest, EveryFolderOnThePathMustBeTrusted) {
  const std::string inner = folder_ + "/inner";
  const std::string link = folder_ + "/link";
  ASSERT_EQ(::mkdir(inner.c_str(), 0755), 0);
  // The relative target is resolved from the link's own folder, so it leads to folder_/inner.
  ASSERT_EQ(::symlink("inner", link.c_str()), 0);
  const std::string file = inner + "/policies.json";
  std::ofstream(file) << kGood;
  const std::string real_folder = RealPath(folder_);
  struct {
    const char* name;
    // In a sticky folder (01777) only the owner of an entry, the folder's owner or root may rename
    // or delete it, so others cannot swap the file although they may write there.
    mode_t folder_mode;
    mode_t inner_mode;
    // The note repeats this path as it was given, but names the refused folder by its real path;
    // the row with the link shows both.
    std::string read_through;
    std::string refusal;  // "" when the file is used
  } cases[] = {
      {"both folders closed", 0755, 0755, file, ""},
      {"the file's folder writable by others", 0755, 0757, file, real_folder + "/inner is writable by others"},
      {"a folder further up writable by others", 0757, 0755, file, real_folder + " is writable by others"},
      {"a sticky folder open to all", 01777, 0755, file, ""},
      {"through a link to a folder writable by others", 0755, 0757, link + "/policies.json",
       real_folder + "/inner is writable by others"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both modes are set for each row, so no row depends on what the one before left.
    ASSERT_EQ(::chmod(folder_.c_str(), c.folder_mode), 0);
    ASSERT_EQ(::chmod(inner.c_str(), c.inner_mode), 0);
    const Policies policies = internal::ReadPolicyFile(c.read_through, ::geteuid());
    if (c.refusal.empty()) {
      EXPECT_EQ(policies.notes, std::vector<std::string>{});
      EXPECT_EQ(policies.DescribeInForce().size(), 3u);
    } else {
      EXPECT_EQ(policies.notes,
                std::vector<std::string>{"policy file " + c.read_through + " not used: folder " + c.refusal});
      EXPECT_TRUE(policies.DescribeInForce().empty());
    }
  }
  // The last row leaves inner at 0757; closing both folders again lets the root checks below fail
  // on owner or group alone.
  ASSERT_EQ(::chmod(folder_.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(inner.c_str(), 0755), 0);
  if (::geteuid() == 0) {
    // A folder of another user, or writable by a group other than root's.
    ASSERT_EQ(::chown(inner.c_str(), 4242, 0), 0);
    EXPECT_EQ(internal::ReadPolicyFile(file, 0).notes,
              std::vector<std::string>{"policy file " + file + " not used: folder " + real_folder +
                                       "/inner is owned by user 4242, not by root"});
    ASSERT_EQ(::chown(inner.c_str(), 0, 4242), 0);
    ASSERT_EQ(::chmod(inner.c_str(), 0775), 0);
    EXPECT_EQ(internal::ReadPolicyFile(file, 0).notes,
              std::vector<std::string>{"policy file " + file + " not used: folder " + real_folder +
                                       "/inner is writable by others"});
    // The mode is still 0775, so the change of group from 4242 to 0 is what makes the folder
    // acceptable.
    ASSERT_EQ(::chown(inner.c_str(), 0, 0), 0);
    EXPECT_EQ(internal::ReadPolicyFile(file, 0).notes, std::vector<std::string>{}) << "root's group may write";
  }
  ::unlink(file.c_str());
  ::unlink(link.c_str());
  ::rmdir(inner.c_str());
}

// Every registry value the template declares is one the program reads, and
// every policy the program reads is declared there.
TEST(PolicyTemplates, DeclareExactlyThePoliciesTheProgramReads) {
  std::ifstream file(QX_ADMX_PATH);
  ASSERT_TRUE(file) << QX_ADMX_PATH;
  std::stringstream text;
  text << file.rdbuf();
  const std::string admx = text.str();
  // As sets, the names compare without regard to order, and a name declared several times counts
  // once.
  std::set<std::string> declared;
  const std::string attribute = "valueName=\"";
  for (std::size_t at = admx.find(attribute); at != std::string::npos; at = admx.find(attribute, at)) {
    // Moves from the attribute to its value, which runs to the next quote. With a match at 100,
    // the 11 characters of the attribute put the value at 111; for ProxyMode the quote is at 120,
    // so 9 characters are taken. The next search starts from the value.
    at += attribute.size();
    declared.insert(admx.substr(at, admx.find('"', at) - at));
  }
  std::set<std::string> read;
  for (std::string_view name : KnownPolicyNames()) read.insert(std::string(name));
  // Equality checks both directions: a name found only in the template fails, and so does one
  // known only to the program.
  EXPECT_EQ(declared, read);
}

}  // namespace
}  // namespace policy
