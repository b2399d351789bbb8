// The manifest answer decoder and the request encoder on arbitrary bytes.
// Invariants: a failed decode leaves the zero answer; an accepted answer,
// written back as JSON, decodes to the same answer; an encoded request reads
// back as the six texts it was made of.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "channels/manifest.h"
#include "fuzz/fuzz_support.h"

namespace {

using channels::DesktopInstallerApp;
using channels::GetDesktopInstallerManifestResponse;

// Writes every field under its wire key, in a fixed order. SameAnswer compares two apps through
// this same JSON, so a field left out here drops out of both the text written back and that
// comparison.
nlohmann::ordered_json AppJson(const DesktopInstallerApp& a) {
  return {{"platform", a.Platform},
          {"appVersion", a.AppVersion},
          {"appIconURL", a.AppIconURL},
          {"launchUrl", a.LaunchURL},
          {"appId", a.AppId},
          {"appName", a.AppName},
          {"appByline", a.AppByline},
          {"architecture", a.Architecture},
          {"zipDownloadUrl", a.ZipDownloadUrl},
          {"zipSize", a.ZipSize},
          {"zipSha512", a.ZipSha512},
          {"exeDownloadUrl", a.ExeDownloadUrl},
          {"exeSize", a.ExeSize},
          {"exeSha512", a.ExeSha512},
          {"msiDownloadUrl", a.MsiDownloadUrl},
          {"msiSize", a.MsiSize},
          {"msiSha512", a.MsiSha512},
          {"msixDownloadUrl", a.MsixDownloadUrl},
          {"msixSize", a.MsixSize},
          {"msixSha512", a.MsixSha512}};
}

// Builds the text that FuzzDecode feeds to the decoder a second time. The list starts as an
// explicit array because a default-constructed JSON value is null: an answer without apps must
// come out as "apps": [], not as null.
std::string AnswerJson(const GetDesktopInstallerManifestResponse& answer) {
  nlohmann::ordered_json apps = nlohmann::ordered_json::array();
  for (const DesktopInstallerApp& app : answer.Apps) apps.push_back(AppJson(app));
  nlohmann::ordered_json json = {{"title", answer.Title}, {"type", answer.Type}, {"apps", apps}};
  return json.dump();  // the decoder let only valid UTF-8 through, so this cannot throw
}

// The sizes are compared before the loop, so one index is in range for both lists. Each pair of
// apps must agree both in its FormatApp text and in its JSON fields.
bool SameAnswer(const GetDesktopInstallerManifestResponse& a, const GetDesktopInstallerManifestResponse& b) {
  if (a.Title != b.Title || a.Type != b.Type || a.Apps.size() != b.Apps.size()) return false;
  for (std::size_t i = 0; i < a.Apps.size(); ++i) {
    if (channels::FormatApp(a.Apps[i]) != channels::FormatApp(b.Apps[i])) return false;
    if (AppJson(a.Apps[i]) != AppJson(b.Apps[i])) return false;
  }
  return true;
}

// The answer is filled with a title and one app before decoding, so a decoder that returns an
// error without clearing its output is caught. On success the answer goes through AnswerJson and
// back into a fresh object, which can hold nothing from the first decode.
void FuzzDecode(std::string_view body) {
  GetDesktopInstallerManifestResponse answer;
  answer.Title = "left over from an earlier answer";
  answer.Apps.emplace_back();
  if (base::Error err = channels::DecodeResponse(body, answer)) {
    fuzz::Check(answer.Title.empty() && answer.Type.empty() && answer.Apps.empty(),
                "a failed decode leaves the zero answer", body);
    fuzz::Check(!err->Message().empty(), "a failed decode says why", body);
    return;
  }
  // The text is dropped; the call only shows that formatting copes with whatever the decoder
  // accepted.
  for (const DesktopInstallerApp& app : answer.Apps) (void)channels::FormatApp(app);
  std::string again = AnswerJson(answer);
  GetDesktopInstallerManifestResponse reread;
  fuzz::Check(channels::DecodeResponse(again, reread) == nullptr, "a written-back answer decodes", body);
  fuzz::Check(SameAnswer(answer, reread), "a written-back answer decodes to the same answer", body);
}

void FuzzEncode(std::string_view input) {
  // Missing lines become empty texts, so parts[0] to parts[5] exist for any input: "a\nb" gives
  // "a", "b" and four empty fields. Lines after the sixth are ignored.
  std::vector<std::string> parts = fuzz::Split(input, '\n', 6);
  channels::GetDesktopInstallerManifestRequest request{parts[0], parts[1], parts[2],
                                                       parts[3], parts[4], parts[5]};
  channels::EncodeResult encoded = channels::EncodeRequest(request);
  if (encoded.err) {
    fuzz::Check(encoded.json.empty(), "a failed encode gives no text", input);
    return;
  }
  // Without exceptions a parse failure yields a discarded value, for which is_object() is false,
  // so bad output ends in the next check and not in a throw.
  nlohmann::json json = nlohmann::json::parse(encoded.json, nullptr, /*allow_exceptions=*/false);
  fuzz::Check(json.is_object() && json.size() == 6, "an encoded request is an object of six keys", input);
  // The object test above has to come first, since indexing a non-object by key throws. A missing
  // key would read as null, which equals no string.
  fuzz::Check(json["title"] == request.Title && json["platform"] == request.Platform &&
                  json["architecture"] == request.Architecture && json["osVersion"] == request.OsVersion &&
                  json["locale"] == request.Locale && json["installerVersion"] == request.InstallerVersion,
              "an encoded request reads back as its fields", input);
}

}  // namespace

// The same bytes drive both halves, which share no state.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = fuzz::AsText(data, size);
  FuzzDecode(input);
  FuzzEncode(input);
  return 0;
}
