// Response headers as both backends keep them: lower-cased names, values
// trimmed, repeated names kept in order.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace net {

using HeaderMap = std::multimap<std::string, std::string>;

// Adds one "Name: value" line; a line without a colon is ignored.
void AddHeaderLine(HeaderMap& headers, std::string_view line);

// The values of `name` (any case) joined with ", ", if present.
std::optional<std::string> FindHeader(const HeaderMap& headers, const std::string& name);

// The Content-Length, or -1 when none is declared, it does not parse, or a
// Transfer-Encoding makes it meaningless.
std::int64_t DeclaredLength(const HeaderMap& headers);

}  // namespace net
