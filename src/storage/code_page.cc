#include "storage/code_page.h"

#include <array>
#include <cstdint>

namespace tarnex {
namespace {

// Characters of the bytes 0x80 to 0xFF; the bytes below are ASCII in both pages.
//
// Windows-1252 leaves 0x81, 0x8D, 0x8F, 0x90 and 0x9D undefined; like the Windows
// conversion they stand for the C1 controls of the same value, so every byte survives a
// round trip.
constexpr std::array<char16_t, 128> kAnsiHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98
    0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,  // A0
    0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,  // A8
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF,  // B8
    0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,  // C0
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,  // C8
    0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7,  // D0
    0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF,  // D8
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,  // E0
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,  // E8
    0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7,  // F0
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,  // F8
};

// IBM 437. The bytes below 0x80 are the ASCII characters and controls (not the graphic
// symbols the PC showed for them), as the Windows conversion gives them.
constexpr std::array<char16_t, 128> kOemHigh = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// The reverse of a table: one byte for every character that has one, sorted by character
// for a binary search.
struct ReverseEntry {
  char16_t character;
  uint8_t byte;
};

template <size_t N>
constexpr std::array<ReverseEntry, N> Reverse(const std::array<char16_t, N>& high) {
  std::array<ReverseEntry, N> reverse{};
  for (size_t i = 0; i < N; ++i) {
    reverse[i] = {high[i], static_cast<uint8_t>(0x80 + i)};
  }
  // Insertion sort: constexpr and run once at compile time.
  for (size_t i = 1; i < N; ++i) {
    for (size_t j = i; j > 0 && reverse[j - 1].character > reverse[j].character; --j) {
      const ReverseEntry swap = reverse[j - 1];
      reverse[j - 1] = reverse[j];
      reverse[j] = swap;
    }
  }
  return reverse;
}

constexpr auto kAnsiReverse = Reverse(kAnsiHigh);
constexpr auto kOemReverse = Reverse(kOemHigh);

constexpr char32_t kReplacement = 0xFFFD;

template <size_t N>
char ByteOf(char32_t c, const std::array<ReverseEntry, N>& reverse) {
  if (c < 0x80) return static_cast<char>(c);
  size_t low = 0;
  size_t high = N;
  while (low < high) {
    const size_t middle = (low + high) / 2;
    if (reverse[middle].character < c) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  if (low < N && reverse[low].character == c) return static_cast<char>(reverse[low].byte);
  return kDefaultChar;
}

// Walks UTF-16 text one code point at a time; a lone surrogate is U+FFFD.
template <typename Visit>
void ForEachCodePoint(std::u16string_view text, Visit visit) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      visit(0x10000 + ((char32_t{unit} - 0xD800) << 10) + (char32_t{text[i + 1]} - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      visit(kReplacement);
    } else {
      visit(char32_t{unit});
    }
  }
}

template <size_t N>
std::string WideToPage(std::u16string_view text, const std::array<ReverseEntry, N>& reverse) {
  std::string out;
  out.reserve(text.size());
  ForEachCodePoint(text, [&](char32_t c) { out += ByteOf(c, reverse); });
  return out;
}

std::u16string PageToWide(std::string_view text, const std::array<char16_t, 128>& high) {
  std::u16string out;
  out.reserve(text.size());
  for (const char byte : text) {
    const auto b = static_cast<uint8_t>(byte);
    out += b < 0x80 ? char16_t{b} : high[b - 0x80u];
  }
  return out;
}

void AppendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  }
}

}  // namespace

std::string WideToAnsi(std::u16string_view text) {
  return WideToPage(text, kAnsiReverse);
}
std::u16string AnsiToWide(std::string_view text) {
  return PageToWide(text, kAnsiHigh);
}
std::string WideToOem(std::u16string_view text) {
  return WideToPage(text, kOemReverse);
}
std::u16string OemToWide(std::string_view text) {
  return PageToWide(text, kOemHigh);
}
std::string AnsiToOem(std::string_view text) {
  return WideToOem(AnsiToWide(text));
}
std::string OemToAnsi(std::string_view text) {
  return WideToAnsi(OemToWide(text));
}

std::string WideToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  ForEachCodePoint(text, [&](char32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  });
  return out;
}

// Well-formed sequences only (no overlong forms, no surrogates, nothing above U+10FFFF).
// Each maximal ill-formed part becomes one U+FFFD, the practice Unicode recommends.
std::u16string Utf8ToWide(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<uint8_t>(text[i]);
    if (lead < 0x80) {
      out += char16_t{lead};
      ++i;
      continue;
    }
    size_t length = 0;
    char32_t c = 0;
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      c = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      c = lead & 0x0Fu;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      c = lead & 0x07u;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      out += static_cast<char16_t>(kReplacement);
      ++i;
      continue;
    }
    size_t used = 1;
    bool complete = true;
    for (; used < length; ++used) {
      if (i + used >= text.size()) {
        complete = false;
        break;
      }
      const auto next = static_cast<uint8_t>(text[i + used]);
      const uint8_t min = used == 1 ? low : uint8_t{0x80};
      const uint8_t max = used == 1 ? high : uint8_t{0xBF};
      if (next < min || next > max) {
        complete = false;
        break;
      }
      c = (c << 6) | (next & 0x3Fu);
    }
    if (complete) {
      AppendUtf16(out, c);
    } else {
      out += static_cast<char16_t>(kReplacement);
    }
    i += used;
  }
  return out;
}

}  // namespace tarnex
