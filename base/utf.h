// Text is UTF-8 everywhere inside the program; UTF-16 appears only at the
// Win32 boundary, converted with these two functions. Invalid sequences
// become U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// The character at the start of non-empty UTF-8 `text`: its code point and
// the bytes it takes. A byte that does not begin a well-formed character
// (shortest form, no surrogate, at most U+10FFFF) reads as U+FFFD taking
// that one byte, with `valid` false, so a caller can show it byte by byte.
struct Utf8Character {
  char32_t code_point;
  std::size_t length;
  bool valid;
};
Utf8Character FirstUtf8Character(std::string_view text);

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

#ifdef _WIN32
// wchar_t is UTF-16 on Windows.
inline std::wstring Widen(std::string_view utf8) {
  std::u16string s = Utf8ToUtf16(utf8);
  return std::wstring(s.begin(), s.end());
}
inline std::string Narrow(std::wstring_view wide) {
  return Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}
#endif

}  // namespace base
