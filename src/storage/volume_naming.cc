#include "storage/volume_naming.h"

#include "storage/path_helpers.h"
#include "storage/platform_files.h"

namespace tarnex {
namespace {

constexpr char16_t kLabelPrefix[] = u"PKBACK# ";
constexpr size_t kLabelPrefixLength = 8;

bool IsDigit(char16_t c) {
  return c >= u'0' && c <= u'9';
}

// Where the file name begins: after the last separator.
size_t NameStart(std::u16string_view path) {
  for (size_t i = path.size(); i > 0; --i) {
    if (IsSeparator(path[i - 1])) return i;
  }
  return 0;
}

char16_t UpperAZ(char16_t c) {
  return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
}

// The number formed by the trailing decimal digits of a name; 0 when it ends otherwise.
int64_t TrailingNumber(std::u16string_view name) {
  size_t start = name.size();
  while (start > 0 && IsDigit(name[start - 1])) --start;
  int64_t value = 0;
  for (size_t i = start; i < name.size(); ++i) {
    value = value * 10 + (name[i] - u'0');
    // No set has that many parts; stop before the number overflows.
    if (value > 0x7FFFFFFF) return 0x7FFFFFFF;
  }
  return value;
}

}  // namespace

std::u16string FormatDecimal(int32_t value, int minDigits) {
  const bool negative = value < 0;
  uint32_t magnitude = negative ? static_cast<uint32_t>(-(static_cast<int64_t>(value)))
                                : static_cast<uint32_t>(value);
  std::u16string digits;
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + magnitude % 10));
    magnitude /= 10;
  } while (magnitude > 0);
  std::u16string out;
  const int width = static_cast<int>(digits.size()) + (negative ? 1 : 0);
  for (int i = width; i < minDigits; ++i) out.push_back(u'0');
  if (negative) out.push_back(u'-');
  return out + digits;
}

bool CanNumberParts(std::u16string_view base) {
  const std::u16string_view name = base.substr(NameStart(base));
  const size_t dot = name.rfind(u'.');
  const std::u16string_view looked = dot == std::u16string_view::npos ? name : name.substr(dot + 1);
  for (char16_t c : looked) {
    if (IsDigit(c)) return false;
  }
  return true;
}

bool MakePartName(std::u16string& out, std::u16string_view base, int32_t disk) {
  out.assign(base);
  if (!CanNumberParts(base)) return false;
  if (disk == 0) return true;
  if (disk == -1) {
    // The last part is the one with the highest number: list base.z* and keep the largest
    // trailing number (backup.zip itself ends in no digit and counts 0).
    std::u16string mask;
    MakePartName(mask, base, 1);
    if (mask.size() < 2) return false;
    mask.resize(mask.size() - 2);
    mask.push_back(u'*');
    int64_t largest = 0;
    FindRecord record;
    const FileHandle search = FindFirst(mask, record);
    if (search != kInvalidHandle) {
      do {
        const int64_t number = TrailingNumber(record.name);
        if (number > largest) largest = number;
      } while (FindNext(search, record));
      FindClose(search);
    }
    if (largest == 0) return false;
    return MakePartName(out, base, static_cast<int32_t>(largest - 1));
  }
  if (out.empty() || disk < 0) return false;
  // The last dot of the file name that is not its first character; without one, the first
  // character stands for the dot. The number is written after the dot and one more
  // character, and the name ends there.
  const size_t nameStart = NameStart(out);
  size_t dot = nameStart;
  for (size_t i = out.size(); i > nameStart + 1; --i) {
    if (out[i - 1] == u'.') {
      dot = i - 1;
      break;
    }
  }
  const size_t keep = dot + 2 < out.size() ? dot + 2 : out.size();
  out.resize(keep);
  out += FormatDecimal(disk + 1, 2);
  return true;
}

std::u16string MakeDiskLabel(int32_t number) {
  return std::u16string(kLabelPrefix) + FormatDecimal(number, 3);
}

bool IsLabelOfAnotherDisk(std::u16string_view label, int32_t disk) {
  // Seven characters: the space after '#' is not compared, the number starts at the ninth.
  if (label.size() < kLabelPrefixLength - 1) return false;
  for (size_t i = 0; i + 1 < kLabelPrefixLength; ++i) {
    if (UpperAZ(label[i]) != kLabelPrefix[i]) return false;
  }
  const std::u16string_view number =
      label.size() > kLabelPrefixLength ? label.substr(kLabelPrefixLength) : std::u16string_view{};
  return number != FormatDecimal(disk + 1, 3);
}

}  // namespace tarnex
