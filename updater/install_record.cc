#include "updater/install_record.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace updater {
namespace {

constexpr std::array<InstallStartField, 6> kFields = {{
    {"Version", &InstallStart::version},
    {"Package", &InstallStart::package},
    {"Digest", &InstallStart::digest},
    {"Started", nullptr, &InstallStart::started},
    {"Starts", nullptr, &InstallStart::starts},
    {"From", &InstallStart::from_version},
}};

constexpr std::size_t kCountFields =
    std::count_if(kFields.begin(), kFields.end(), [](const InstallStartField& field) { return field.count; });

std::string OneLine(std::string_view value) {
  std::string line(value);
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return line;
}

std::optional<std::int64_t> ParseCount(std::string_view text) {
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

const InstallStartField* FieldNamed(std::string_view name) {
  for (const InstallStartField& field : kFields) {
    if (name == field.name) return &field;
  }
  return nullptr;
}

}  // namespace

std::string InstallStartField::Get(const InstallStart& start) const {
  return text ? OneLine(start.*text) : std::to_string(start.*count);
}

bool InstallStartField::Set(InstallStart& start, std::string_view value) const {
  if (text) {
    start.*text = value;
    return true;
  }
  std::optional<std::int64_t> number = ParseCount(value);
  if (!number) return false;
  start.*count = *number;
  return true;
}

std::span<const InstallStartField> InstallStartFields() { return kFields; }

bool IsWholeInstallStart(const InstallStart& start, std::size_t counts_read) {
  return !start.version.empty() && counts_read == kCountFields;
}

std::string FormatInstallStart(const InstallStart& start) {
  std::string text;
  for (const InstallStartField& field : kFields) text += std::string(field.name) + "=" + field.Get(start) + "\n";
  return text;
}

std::optional<InstallStart> ParseInstallStart(std::string_view text) {
  InstallStart start;
  std::array<bool, kFields.size()> read{};
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const InstallStartField* field = FieldNamed(line.substr(0, equals));
    if (!field) continue;
    if (!field->Set(start, line.substr(equals + 1))) return std::nullopt;
    read[field - kFields.data()] = field->count != nullptr;
  }
  if (!IsWholeInstallStart(start, std::count(read.begin(), read.end(), true))) return std::nullopt;
  return start;
}

}  // namespace updater
