/*
 * Checks EncodeBase64 and the SHA-512 hasher against fixed vectors, then the hasher's behaviour
 * when its provider fails. NewSha512 makes a hasher, Update feeds it and Sum gives a digest, which
 * the tests turn into text with EncodeBase64. A broken encoder would therefore fail the hash tests
 * as well, and the Base64 tests tell the two cases apart.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installer_utils/base64.h"
#include "installer_utils/sha512.h"

namespace installer_utils {
namespace {

std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Base64Test, Rfc4648Vectors) {
  struct Case {
    std::string in, out;
  };
  // Lengths 0 to 6 cover each remainder of a division by 3: "f" leaves one byte and ends in two
  // "=", "fo" leaves two and ends in one, "foo" fills its group and needs none.
  const Case cases[] = {
      {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const Case& c : cases) EXPECT_EQ(EncodeBase64(Bytes(c.in)), c.out) << "input '" << c.in << "'";
}

TEST(Base64Test, UsesPlusAndSlashForTheTopOfTheAlphabet) {
  // The 24 bits split into the 6-bit values 62, 63, 62, 63, the last two places of the alphabet.
  const std::vector<std::uint8_t> high = {0xfb, 0xff, 0xbf};
  EXPECT_EQ(EncodeBase64(high), "+/+/");
}

// Digests of the well-known test messages, as padded base64 (88 characters).
TEST(Sha512Test, KnownVectors) {
  struct Case {
    std::string in, base64;
  };
  const Case cases[] = {
      {"", "z4PhNX7vuL3xVChQ1m2AB9Yg5AULVxXcg/SpIdNs6c5H0NE8XYXysP+DGNKHfuwvY7kxvUdBeoGlODJ6+SfaPg=="},
      {"abc", "3a81oZNherrMQXNJriBBMRLm+k6JqX6iCp7u5ktV05ohkpkqJ0/BqDa6PCOj/uu9RU1EI2Q86A4qmslPpUyknw=="},
  };
  for (const Case& c : cases) {
    NewSha512Result made = NewSha512();
    ASSERT_EQ(made.err, nullptr);
    // For the empty message this is an update of length 0, which must leave the state as it was.
    made.hasher->Update(c.in.data(), c.in.size());
    Sha512SumResult sum = made.hasher->Sum();
    ASSERT_EQ(sum.err, nullptr) << base::ErrorText(sum.err);
    std::string text = EncodeBase64(sum.digest);
    EXPECT_EQ(text, c.base64) << "input '" << c.in << "'";
    // A digest has 64 bytes: 63 of them make 84 characters, and the last one adds 4 more with its
    // padding.
    EXPECT_EQ(text.size(), 88u);
  }
}

TEST(Sha512Test, ChunkedFeedingEqualsOneShotAndSumDoesNotEndTheState) {
  // The two-block message of the standard test suite, fed in odd pieces.
  const std::string message =
      "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";
  NewSha512Result chunked = NewSha512();
  ASSERT_EQ(chunked.err, nullptr);
  // The message has 112 bytes, fed as 7 and 105. SHA-512 adds at least 17 bytes of padding and
  // length, which takes it past one 128-byte block.
  chunked.hasher->Update(message.data(), 7);
  Sha512Digest early = chunked.hasher->Sum().digest;  // must not disturb the running state
  chunked.hasher->Update(message.data() + 7, message.size() - 7);
  EXPECT_EQ(EncodeBase64(chunked.hasher->Sum().digest),
            "jpWbddrjE9qM9PcoFPwUP493ecbrn3+hcpmurbaIkBhQHSieSQD35DMbmd7EtUM6x9Mp7rbdJlReluVbh0vpCQ==");
  EXPECT_EQ(EncodeBase64(chunked.hasher->Sum().digest), EncodeBase64(chunked.hasher->Sum().digest))
      << "Sum is repeatable";

  // A fresh state given only the first 7 bytes shows that the early Sum was the true digest of
  // that prefix.
  NewSha512Result prefix = NewSha512();
  ASSERT_EQ(prefix.err, nullptr);
  prefix.hasher->Update(message.data(), 7);
  EXPECT_EQ(EncodeBase64(prefix.hasher->Sum().digest), EncodeBase64(early));
}

// A provider that cannot make or finish a state is an error, never a
// digest: not a null state, and not 64 zero bytes that a caller would take
// for a real (if mismatching) digest.
TEST(Sha512Test, ProviderFailuresAreErrorsNotDigests) {
  {
    ScopedSha512FaultForTesting fault(ScopedSha512FaultForTesting::Fault::kCreate);
    NewSha512Result made = NewSha512();
    EXPECT_EQ(made.hasher, nullptr);
    EXPECT_TRUE(base::Is(made.err, errDigestUnavailable)) << base::ErrorText(made.err);
    EXPECT_EQ(base::ErrorText(made.err), "sha512: cannot start a digest");
  }
  NewSha512Result made = NewSha512();
  ASSERT_EQ(made.err, nullptr) << "the fault ends with its scope";
  // Fed before the fault begins, so the Sum after the fault must still cover these three bytes and
  // give the known digest of "abc".
  made.hasher->Update("abc", 3);
  {
    ScopedSha512FaultForTesting fault(ScopedSha512FaultForTesting::Fault::kSum);
    Sha512SumResult sum = made.hasher->Sum();
    EXPECT_TRUE(base::Is(sum.err, errDigestUnavailable)) << base::ErrorText(sum.err);
    EXPECT_EQ(base::ErrorText(sum.err), "sha512: cannot finish the digest");
  }
  Sha512SumResult sum = made.hasher->Sum();
  ASSERT_EQ(sum.err, nullptr) << "a failed Sum leaves the state usable";
  EXPECT_EQ(EncodeBase64(sum.digest),
            "3a81oZNherrMQXNJriBBMRLm+k6JqX6iCp7u5ktV05ohkpkqJ0/BqDa6PCOj/uu9RU1EI2Q86A4qmslPpUyknw==");
}

}  // namespace
}  // namespace installer_utils
