/*
 * Checks the JSON forms of the manifest records without any network: the exact bytes of a request,
 * a round trip of an answer, and the accepted and refused shapes of answer bodies. Failure tests
 * also require that the output record comes back empty, even when values were stored before the
 * error. The last tests cover limits, namely deep nesting, the entry cap and, on Linux, the memory
 * used while a huge list is refused.
 */
#include "channels/manifest.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace channels {
namespace {

TEST(ManifestEncodeTest, CompactInTableOrder) {
  GetDesktopInstallerManifestRequest request{"", "win32", "x64", "1246560266.10.0.19045", "es-LA",
                                             "26.43.5829+vdiclient"};
  EncodeResult encoded = EncodeRequest(request);
  ASSERT_EQ(encoded.err, nullptr);
  EXPECT_EQ(encoded.json,
            R"({"title":"","platform":"win32","architecture":"x64","osVersion":"1246560266.10.0.19045",)"
            R"("locale":"es-LA","installerVersion":"26.43.5829+vdiclient"})");
  request.Title = "quote\" and \\ and \n";
  // The first 43 characters end exactly after the "platform" key, so the escaped title and the key
  // that follows it are compared without repeating the rest.
  EXPECT_EQ(EncodeRequest(request).json.substr(0, 43), R"({"title":"quote\" and \\ and \n","platform")");
}

// The byte 0xFF occurs nowhere in valid UTF-8, so the encoder must report an error instead of
// sending altered text.
TEST(ManifestEncodeTest, InvalidUtf8IsAMarshalFailure) {
  GetDesktopInstallerManifestRequest request;
  request.Locale = "\xFF";
  EXPECT_NE(EncodeRequest(request).err, nullptr);
}

TEST(ManifestEncodeTest, AnswerRoundTripsThroughTheDecoder) {
  GetDesktopInstallerManifestResponse answer;
  answer.Title = "site \"pilot\"";
  answer.Type = "supported";
  DesktopInstallerApp app;
  app.Platform = "win32";
  app.AppVersion = "27.1.0";
  app.Architecture = "x64";
  app.MsiDownloadUrl = "quarix-vdi-27.1.0.msi";
  // This is 2^53 + 1. A detour through a double would give ...992, so the last digit proves that
  // sizes stay integers in both directions.
  app.MsiSize = 9'007'199'254'740'993;  // past a double's exact range
  app.MsiSha512 = std::string(86, 'A') + "==";
  app.ExeSize = -1;
  // The second, default entry shows that zero values are written and read back as an entry, not
  // dropped.
  answer.Apps = {app, DesktopInstallerApp{}};

  EncodeResult encoded = EncodeResponse(answer);
  ASSERT_EQ(encoded.err, nullptr);
  GetDesktopInstallerManifestResponse decoded;
  ASSERT_EQ(DecodeResponse(encoded.json, decoded), nullptr) << encoded.json;
  EXPECT_EQ(decoded.Title, answer.Title);
  EXPECT_EQ(decoded.Type, answer.Type);
  ASSERT_EQ(decoded.Apps.size(), 2u);
  // The formatted line contains every field, so one comparison per entry covers all twenty.
  for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(FormatApp(decoded.Apps[i]), FormatApp(answer.Apps[i]));
  EXPECT_TRUE(encoded.json.starts_with(R"({"title":"site \"pilot\"","type":"supported","apps":[{"platform")"))
      << encoded.json;
}

TEST(ManifestEncodeTest, AnswerWithInvalidUtf8IsAnEncodingFailure) {
  GetDesktopInstallerManifestResponse answer;
  answer.Apps.resize(1);
  answer.Apps[0].MsiDownloadUrl = "\xFF.msi";
  EXPECT_NE(EncodeResponse(answer).err, nullptr);
}

// Nearly every field gets a different value, so a table row bound to the wrong member would show
// up as a misplaced word in the formatted line.
TEST(ManifestDecodeTest, FullEntryAndCaseInsensitiveKeys) {
  const char* body = R"({"TITLE":"t","Type":"supported","APPS":[
    {"platform":"win32","appVersion":"1.2.3","appIconURL":"i","launchUrl":"l","appId":"id",
     "appName":"n","appByline":"b","architecture":"x64","zipDownloadUrl":"z","zipSize":1,
     "zipSha512":"zs","exeDownloadUrl":"e","exeSize":2,"exeSha512":"es","MSIDOWNLOADURL":"m",
     "msiSize":9007199254740993,"msiSha512":"ms","msixDownloadUrl":"x","msixSize":-4,"msixSha512":"xs",
     "unknown":{"deep":[1,2,{"a":null}]}}, null]})";
  GetDesktopInstallerManifestResponse answer;
  ASSERT_EQ(DecodeResponse(body, answer), nullptr);
  EXPECT_EQ(answer.Title, "t");
  EXPECT_EQ(answer.Type, "supported");
  ASSERT_EQ(answer.Apps.size(), 2u);
  const DesktopInstallerApp& app = answer.Apps[0];
  EXPECT_EQ(app.MsiDownloadUrl, "m");
  EXPECT_EQ(app.MsiSize, 9007199254740993);
  EXPECT_EQ(app.MsixSize, -4);
  EXPECT_EQ(FormatApp(app), "{win32 1.2.3 i l id n b x64 z 1 zs e 2 es m 9007199254740993 ms x -4 xs}");
  // Nine empty texts precede the first size. Between two sizes stand an empty hash and an empty
  // URL, hence three blanks, and the last blank precedes the final empty hash.
  EXPECT_EQ(FormatApp(answer.Apps[1]), "{" + std::string(9, ' ') + "0   0   0   0 }") << "a null entry is an empty app";
}

// Unusual bodies that must still decode. They cover null in several places, repeated keys, and a
// known key name nested inside an ignored value, where its wrong kind must not matter.
TEST(ManifestDecodeTest, AcceptedShapes) {
  struct Case {
    const char* body;
    const char* type;
    size_t apps;
  } cases[] = {
      {"null", "", 0},
      {" \n{} \t", "", 0},
      {R"({"type":"supported"})", "supported", 0},
      {R"({"type":null,"apps":null})", "", 0},
      {R"({"type":"a","TYPE":"b"})", "b", 0},  // the later key wins
      {R"({"apps":[{}],"apps":[]})", "", 0},
      {R"({"apps":[{}],"apps":null})", "", 0},
      {R"({"apps":[{"msiSize":null,"appVersion":null}]})", "", 1},
      {R"({"x":[[[[[[[[[[[[]]]]]]]]]]]],"apps":[{"other":{"msiSize":"text"}}]})", "", 1},
      {R"({"apps":[{"msiSize":-0}]})", "", 1},
  };
  for (const auto& c : cases) {
    GetDesktopInstallerManifestResponse answer;
    EXPECT_EQ(DecodeResponse(c.body, answer), nullptr) << c.body;
    EXPECT_EQ(answer.Type, c.type) << c.body;
    EXPECT_EQ(answer.Apps.size(), c.apps) << c.body;
  }
}

// Besides broken syntax, these bodies hold valid JSON of the wrong kind. The two nineteen-digit
// sizes lie one step outside the signed 64-bit range on either side.
TEST(ManifestDecodeTest, Failures) {
  const char* cases[] = {
      "",
      "   ",
      "[]",
      "\"supported\"",
      "42",
      R"({"type":"supported"} x)",
      R"({"type":"supported"}{})",
      R"({"type":"supported")",
      R"({"type":1})",
      R"({"type":{"a":1}})",
      R"({"apps":{}})",
      R"({"apps":"x"})",
      R"({"apps":[1]})",
      R"({"apps":[[]]})",
      R"({"apps":[{"msiSize":"12"}]})",
      R"({"apps":[{"msiSize":1.0}]})",
      R"({"apps":[{"msiSize":1e3}]})",
      R"({"apps":[{"msiSize":9223372036854775808}]})",
      R"({"apps":[{"msiSize":-9223372036854775809}]})",
      R"({"apps":[{"msiSize":true}]})",
      R"({"apps":[{"msiDownloadUrl":5}]})",
      R"({"apps":[{"appVersion":["1"]}]})",
      "{\"title\":\"\xFF\"}",
      R"({"type":"sup)",
  };
  for (const char* body : cases) {
    GetDesktopInstallerManifestResponse answer;
    base::Error err = DecodeResponse(body, answer);
    EXPECT_NE(err, nullptr) << body;
    // In the row with "x" after the object, the type has been read before the error, so this check
    // fails if the record is not reset.
    EXPECT_TRUE(answer.Apps.empty() && answer.Type.empty()) << body;
  }
}

TEST(ManifestDecodeTest, DeepNestingIsNotACrash) {
  // The nesting sits under an unknown key, so the whole value is walked and skipped. A decoder
  // that recursed per level could exhaust the stack here.
  std::string body = R"({"ignored":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  GetDesktopInstallerManifestResponse answer;
  EXPECT_EQ(DecodeResponse(body, answer), nullptr);
  // Here the root itself is an array, so the decoder refuses it at the first bracket.
  body = std::string(100000, '[');
  EXPECT_NE(DecodeResponse(body, answer), nullptr);
}

// A list of entries, each "{}" or "null", with `count` entries.
std::string AnswerWithApps(std::size_t count, const char* entry = "{}") {
  std::string body = R"({"type":"supported","apps":[)";
  // The comma goes before each entry except the first, which keeps the list valid for any count,
  // including zero.
  for (std::size_t i = 0; i < count; ++i) body.append(i ? "," : "").append(entry);
  return body + "]}";
}

// Both entry forms are tried because they are added from different events, an object start and a
// null scalar, and the cap has to hold for each.
TEST(ManifestDecodeTest, AtMostTheCapOfAppEntries) {
  for (const char* entry : {"{}", "null"}) {
    SCOPED_TRACE(entry);
    GetDesktopInstallerManifestResponse answer;
    ASSERT_EQ(DecodeResponse(AnswerWithApps(kMaxManifestApps, entry), answer), nullptr);
    EXPECT_EQ(answer.Apps.size(), kMaxManifestApps);
    // Reuses the record that still holds 1000 entries, so the final check also shows that old
    // content is cleared.
    base::Error err = DecodeResponse(AnswerWithApps(kMaxManifestApps + 1, entry), answer);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(base::ErrorText(err), "more than 1000 app entries");
    EXPECT_TRUE(answer.Apps.empty());
  }
}

#ifdef __linux__
// A field of /proc/self/status in KiB, or -1.
long StatusKib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The colon keeps a longer name with the same beginning from matching. stol skips the blanks
    // before the number and stops at the unit after it.
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// An answer as large as the client accepts, made only of empty entries,
// fails cleanly and without holding much more than the body itself.
TEST(ManifestDecodeTest, LargestAnswerOfEmptyEntriesFailsInBoundedMemory) {
  // Each "{}" with its comma takes three bytes, so 2796202 entries fill about 8 MiB.
  const std::size_t entries = (8u << 20) / 3;
  const std::string body = AnswerWithApps(entries);
  ASSERT_GE(body.size(), (8u << 20) - 64);
  {
    // Resets the peak resident size to the current one.
    std::ofstream clear_refs("/proc/self/clear_refs");
    clear_refs << "5";
    // Flushing forces the write now, so a refusal by the kernel is visible in the stream state on
    // the next line and the test is skipped.
    clear_refs.flush();
    if (!clear_refs) GTEST_SKIP() << "cannot reset the peak resident size here";
  }
  // Taken after the body was built, so the body's own memory is part of the starting point and not
  // of the growth.
  const long before = StatusKib("VmRSS");
  GetDesktopInstallerManifestResponse answer;
  base::Error err = DecodeResponse(body, answer);
  const long peak = StatusKib("VmHWM");
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(base::ErrorText(err), "more than 1000 app entries");
  EXPECT_TRUE(answer.Apps.empty());
  // StatusKib gives -1 for a missing field, which would make the difference below meaningless.
  ASSERT_GT(before, 0);
  // The four 8-byte sizes of 2796202 stored entries would alone take about 85 MiB, so the 64 MiB
  // limit fails if the entries are kept before the cap is applied.
  EXPECT_LT(peak - before, 64 * 1024) << "peak grew by " << (peak - before) << " KiB";
}
#endif

}  // namespace
}  // namespace channels
