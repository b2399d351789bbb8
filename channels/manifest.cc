/*
 * Converts manifest requests and answers to JSON, decodes answers, and prints an app entry as one
 * line. A single table pairs each app key with a pointer to its member; encoding an answer,
 * decoding one and printing an entry all use it, so they agree on names and order. Decoding is
 * driven by parser events: the decoder tracks the nesting depth and the last relevant key, and
 * writes values straight into the caller's record. DecodeResponse clears that record before it
 * starts and again on failure, so a half-filled answer does not get out.
 */
#include "channels/manifest.h"

#include "base/strings.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <limits>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <variant>

namespace channels {
namespace {

using StringField = std::string DesktopInstallerApp::*;
using SizeField = std::int64_t DesktopInstallerApp::*;
// The variant's alternative says whether a field is text or a size, and the code that uses the
// table branches on it. A new kind of field needs a branch in each of those places.
struct AppField {
  const char* key;
  std::variant<StringField, SizeField> member;
};

// Declaration order: also the order of the "App:" line.
const AppField kAppFields[] = {
    {"platform", &DesktopInstallerApp::Platform},
    {"appVersion", &DesktopInstallerApp::AppVersion},
    {"appIconURL", &DesktopInstallerApp::AppIconURL},
    {"launchUrl", &DesktopInstallerApp::LaunchURL},
    {"appId", &DesktopInstallerApp::AppId},
    {"appName", &DesktopInstallerApp::AppName},
    {"appByline", &DesktopInstallerApp::AppByline},
    {"architecture", &DesktopInstallerApp::Architecture},
    {"zipDownloadUrl", &DesktopInstallerApp::ZipDownloadUrl},
    {"zipSize", &DesktopInstallerApp::ZipSize},
    {"zipSha512", &DesktopInstallerApp::ZipSha512},
    {"exeDownloadUrl", &DesktopInstallerApp::ExeDownloadUrl},
    {"exeSize", &DesktopInstallerApp::ExeSize},
    {"exeSha512", &DesktopInstallerApp::ExeSha512},
    {"msiDownloadUrl", &DesktopInstallerApp::MsiDownloadUrl},
    {"msiSize", &DesktopInstallerApp::MsiSize},
    {"msiSha512", &DesktopInstallerApp::MsiSha512},
    {"msixDownloadUrl", &DesktopInstallerApp::MsixDownloadUrl},
    {"msixSize", &DesktopInstallerApp::MsixSize},
    {"msixSha512", &DesktopInstallerApp::MsixSha512},
};

// Finds the field for a key: the exact name first, then without regard to case.
template <typename Field, size_t N>
const Field* FindField(const Field (&fields)[N], std::string_view key) {
  // The exact pass must finish first. Otherwise an earlier row that differs just in letter case
  // could take a key that a later row matches exactly.
  for (const auto& f : fields)
    if (key == f.key) return &f;
  for (const auto& f : fields)
    if (base::EqualsIgnoringAsciiCase(key, f.key)) return &f;
  return nullptr;
}

enum class TopField { kTitle, kType, kApps };
struct ResponseField {
  const char* key;
  TopField field;
};
const ResponseField kResponseFields[] = {
    {"title", TopField::kTitle}, {"type", TopField::kType}, {"apps", TopField::kApps}};

// A streaming decoder over nlohmann's SAX events, so that keys are applied in
// document order (the later of two matching keys wins) and nesting depth
// costs no recursion.
class ResponseDecoder final : public nlohmann::json::json_sax_t {
 public:
  // Keeps a reference and fills the record during the parse, so the record must outlive the
  // decoder.
  explicit ResponseDecoder(GetDesktopInstallerManifestResponse& out) : out_(out) {}

  // Reason for the stop. It can be empty after a failed parse, in which case DecodeResponse
  // supplies a general text.
  std::string failure;

  bool null() override { return Scalar(Value{std::monostate{}}); }
  bool boolean(bool) override { return Scalar(Value{Kind::kOther}); }
  bool number_integer(number_integer_t v) override { return Scalar(Value{static_cast<std::int64_t>(v)}); }
  // The parser reports non-negative whole numbers here. 9223372036854775808 is one past the
  // largest signed value and is marked bad instead of wrapping to a negative size.
  bool number_unsigned(number_unsigned_t v) override {
    if (v > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max()))
      return Scalar(Value{Kind::kBadNumber});
    return Scalar(Value{static_cast<std::int64_t>(v)});
  }
  // Anything written with a fraction or exponent arrives here, so 1.0 and 1e3 are refused as sizes
  // although their values are whole. So is a negative number below the 64-bit range, which the
  // parser hands over as floating point.
  bool number_float(number_float_t, const string_t&) override { return Scalar(Value{Kind::kBadNumber}); }
  bool string(string_t& v) override { return Scalar(Value{std::move(v)}); }
  bool binary(binary_t&) override { return Scalar(Value{Kind::kOther}); }

  bool start_object(std::size_t) override {
    // Depth is raised before the checks, so it names the container being entered: 1 is the root, 2
    // the value of a root key, 3 an entry of the apps list.
    ++depth_;
    if (depth_ == 1) return true;
    if (depth_ == 2 && target_ == Target::kApps) return Fail("apps must be an array");
    if (depth_ == 3 && in_apps_) {
      if (!AddApp()) return false;
      in_app_ = true;
      return true;
    }
    return Container();
  }
  bool end_object() override {
    // Tested before the depth drops, while it still names the object being closed. Closing an
    // object nested inside an entry happens at depth 4 or more and leaves the entry open.
    if (depth_ == 3) in_app_ = false;
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    ++depth_;
    if (depth_ == 1) return Fail("the answer must be a JSON object");
    if (depth_ == 2 && target_ == Target::kApps) {
      in_apps_ = true;
      // A repeated apps key replaces the earlier list: {"apps":[{}],"apps":[]} ends with no
      // entries.
      out_.Apps.clear();
      return true;
    }
    return Container();
  }
  bool end_array() override {
    if (depth_ == 2) in_apps_ = false;
    --depth_;
    return true;
  }
  bool key(string_t& k) override {
    // Keys count at two levels only, the root and directly inside an app entry. For
    // {"apps":[{"other":{"msiSize":"text"}}]} the inner key is at depth 4, so it selects no field
    // and its text causes no error.
    if (depth_ == 1) {
      const ResponseField* f = FindField(kResponseFields, k);
      target_ = !f ? Target::kIgnored
                   : f->field == TopField::kTitle ? Target::kTitle
                   : f->field == TopField::kType  ? Target::kType
                                                  : Target::kApps;
    } else if (depth_ == 3 && in_app_) {
      app_field_ = FindField(kAppFields, k);
    }
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) override {
    // Returning false from an event ends the parse, and sax_parse then returns false as well.
    failure = e.what();
    (void)position;
    return false;
  }

  bool root_was_null() const { return root_null_; }

 private:
  // Marks for values that fit no field: kBadNumber for numbers outside the signed 64-bit range or
  // in floating form, kOther for booleans and binary. They fail only where a known field receives
  // them; under an ignored key they pass.
  enum class Kind { kOther, kBadNumber };
  using Value = std::variant<std::monostate, std::int64_t, std::string, Kind>;
  enum class Target { kIgnored, kTitle, kType, kApps };

  bool Fail(std::string why) {
    failure = std::move(why);
    return false;
  }

  // A body of a few MiB could otherwise list millions of empty entries, each
  // a record of twenty fields in memory.
  bool AddApp() {
    // Checked before the append, so entry 1000 is accepted and entry 1001 stops the parse without
    // being stored.
    if (out_.Apps.size() >= kMaxManifestApps) {
      return Fail("more than " + std::to_string(kMaxManifestApps) + " app entries");
    }
    out_.Apps.emplace_back();
    return true;
  }

  // A nested container where a scalar field is expected fails; anywhere else
  // (an ignored key, deeper inside an ignored value) it is skipped.
  bool Container() {
    // Runs after the depth was raised, so depth 2 is a container given to a root key, depth 3 one
    // standing in the apps list, and depth 4 one given to an app key.
    if (depth_ == 2 && (target_ == Target::kTitle || target_ == Target::kType))
      return Fail("a text field holds a container");
    if (depth_ == 3 && in_apps_ && !in_app_) return Fail("an app entry must be an object");
    if (depth_ == 4 && in_app_ && app_field_) return Fail("an app field holds a container");
    return true;
  }

  // Scalars do not change the depth, so here it is that of the enclosing container, one less than
  // in Container for the same position.
  bool Scalar(Value v) {
    if (depth_ == 0) {
      if (std::holds_alternative<std::monostate>(v)) {
        root_null_ = true;
        return true;
      }
      return Fail("the answer must be a JSON object");
    }
    if (depth_ == 1) return SetTop(std::move(v));
    if (depth_ == 2 && in_apps_) {
      if (std::holds_alternative<std::monostate>(v)) return AddApp();  // a null entry is an empty app
      return Fail("an app entry must be an object");
    }
    if (depth_ == 3 && in_app_ && app_field_) return SetAppField(std::move(v));
    return true;
  }

  // Null is handled before the switch, since it is accepted for each target.
  bool SetTop(Value v) {
    if (std::holds_alternative<std::monostate>(v)) {
      if (target_ == Target::kApps) out_.Apps.clear();  // a null list is an empty list
      return true;  // a null text leaves the zero value
    }
    switch (target_) {
      case Target::kIgnored:
        return true;
      case Target::kApps:
        return Fail("apps must be an array");
      case Target::kTitle:
      case Target::kType:
        if (auto* s = std::get_if<std::string>(&v)) {
          (target_ == Target::kTitle ? out_.Title : out_.Type) = std::move(*s);
          return true;
        }
        return Fail("a text field holds another kind of value");
    }
    return true;
  }

  // Needs a known current field and at least one entry, which Scalar ensures by its checks on
  // in_app_ and app_field_. Null writes nothing, so {"msiSize":5,"msiSize":null} keeps 5.
  bool SetAppField(Value v) {
    if (std::holds_alternative<std::monostate>(v)) return true;
    DesktopInstallerApp& app = out_.Apps.back();
    if (auto* member = std::get_if<StringField>(&app_field_->member)) {
      auto* s = std::get_if<std::string>(&v);
      if (!s) return Fail(std::string(app_field_->key) + " must be a text");
      app.*(*member) = std::move(*s);
      return true;
    }
    auto* n = std::get_if<std::int64_t>(&v);
    if (!n) return Fail(std::string(app_field_->key) + " must be a whole number in range");
    app.*std::get<SizeField>(app_field_->member) = *n;
    return true;
  }

  GetDesktopInstallerManifestResponse& out_;
  // Number of containers open at this moment; 0 means that the root value has not begun or has
  // ended.
  int depth_ = 0;
  // Meaning of the last key seen at the root. It stays set while that key's value is being read.
  Target target_ = Target::kIgnored;
  bool in_apps_ = false;
  bool in_app_ = false;
  // Points into the static table, or is null after an unknown key, which lets that key's value be
  // skipped.
  const AppField* app_field_ = nullptr;
  bool root_null_ = false;
};

}  // namespace

// The ordered JSON type keeps the keys as listed; the default type would sort them and change the
// bytes sent.
EncodeResult EncodeRequest(const GetDesktopInstallerManifestRequest& request) {
  nlohmann::ordered_json json = {
      {"title", request.Title},
      {"platform", request.Platform},
      {"architecture", request.Architecture},
      {"osVersion", request.OsVersion},
      {"locale", request.Locale},
      {"installerVersion", request.InstallerVersion},
  };
  // dump throws when a text is not valid UTF-8. The exception is turned into an error here, with
  // an empty json string beside it.
  try {
    return {json.dump(), nullptr};
  } catch (const nlohmann::json::exception& e) {
    return {"", base::NewError(e.what())};
  }
}

// Walks the table for each entry, so empty texts and zero sizes are written too and the key order
// matches the table.
EncodeResult EncodeResponse(const GetDesktopInstallerManifestResponse& response) {
  nlohmann::ordered_json apps = nlohmann::ordered_json::array();
  for (const DesktopInstallerApp& app : response.Apps) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    for (const auto& field : kAppFields) {
      if (auto* member = std::get_if<StringField>(&field.member)) {
        entry[field.key] = app.*(*member);
      } else {
        entry[field.key] = app.*std::get<SizeField>(field.member);
      }
    }
    apps.push_back(std::move(entry));
  }
  nlohmann::ordered_json json = {{"title", response.Title}, {"type", response.Type}, {"apps", std::move(apps)}};
  try {
    return {json.dump(), nullptr};
  } catch (const nlohmann::json::exception& e) {
    return {"", base::NewError(e.what())};
  }
}

base::Error DecodeResponse(std::string_view body, GetDesktopInstallerManifestResponse& out) {
  // Old content of the caller's record must not survive, because absent keys leave their fields
  // untouched.
  out = GetDesktopInstallerManifestResponse{};
  ResponseDecoder decoder(out);
  bool ok = false;
  try {
    // strict: anything but white space after the value is an error.
    ok = nlohmann::json::sax_parse(body.begin(), body.end(), &decoder,
                                   nlohmann::json::input_format_t::json, /*strict=*/true);
  } catch (const nlohmann::json::exception& e) {
    decoder.failure = e.what();
  } catch (const std::bad_alloc&) {
    decoder.failure = "out of memory while decoding";
  }
  if (ok) return nullptr;
  // Values are stored as they are read, so {"type":"supported"} followed by stray text has already
  // set the type when the error appears. This reset removes it.
  out = GetDesktopInstallerManifestResponse{};
  return base::NewError(decoder.failure.empty() ? "invalid JSON" : decoder.failure);
}

// Empty fields still get their separators, so positions can be counted. A default app has nine
// empty texts before its first size, which gives "{", nine blanks and then "0".
std::string FormatApp(const DesktopInstallerApp& app) {
  std::string line = "{";
  bool first = true;
  for (const auto& field : kAppFields) {
    if (!first) line += ' ';
    first = false;
    if (auto* member = std::get_if<StringField>(&field.member)) {
      line += app.*(*member);
    } else {
      line += std::to_string(app.*std::get<SizeField>(field.member));
    }
  }
  return line + "}";
}

}  // namespace channels
