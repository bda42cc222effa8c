// The two 8-bit code pages of the system: ANSI (Windows-1252) for names shown to hosts,
// entry comments, the archive comment and passwords; OEM (IBM 437) for names stored in
// archives. A character without a form in the target page becomes the default character
// `?`. All conversions between 8-bit and 16-bit text happen here. Pure functions.
#pragma once

#include <string>
#include <string_view>

namespace tarnex {

inline constexpr char kDefaultChar = '?';

std::string WideToAnsi(std::u16string_view text);
std::u16string AnsiToWide(std::string_view text);
std::string WideToOem(std::u16string_view text);
std::u16string OemToWide(std::string_view text);
std::string AnsiToOem(std::string_view text);
std::string OemToAnsi(std::string_view text);

// UTF-8 and UTF-16 (invalid sequences become U+FFFD).
std::string WideToUtf8(std::u16string_view text);
std::u16string Utf8ToWide(std::string_view text);

// Short conversions for literals and tests.
inline std::u16string Widen(std::string_view ascii) {
  return AnsiToWide(ascii);
}

}  // namespace tarnex
