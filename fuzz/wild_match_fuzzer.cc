// libFuzzer target for the wildcard matcher and the mask list.
//
// Input: one flag byte, then a name and a mask text separated by the first zero byte. Flag
// bit 0 reads both as UTF-16LE (odd trailing bytes dropped), otherwise each byte is one
// character, which keeps `*`, `?`, `\` and `/` easy for the fuzzer to reach; bits 1 to 3 are
// the `recurse`, `matchFolders` and `folderNeedsName` arguments of Matches.
//
// Besides finding crashes, the target checks a few facts that hold for every input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "selection/file_mask_list.h"
#include "selection/wild_match.h"
#include "storage/path_helpers.h"

namespace {

std::u16string Decode(const uint8_t* data, size_t size, bool wide) {
  std::u16string text;
  if (wide) {
    text.reserve(size / 2);
    for (size_t i = 0; i + 1 < size; i += 2) {
      text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    }
  } else {
    text.assign(data, data + size);
  }
  return text;
}

void Check(bool fact) {
  if (!fact) std::abort();
}

bool HasWildcard(std::u16string_view s) {
  return s.find_first_of(u"*?") != s.npos;
}

bool HasSeparator(std::u16string_view s) {
  for (char16_t c : s) {
    if (tarnex::IsSeparator(c)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  ++data;
  --size;
  size_t split = 0;
  while (split < size && data[split] != 0) ++split;
  const bool wide = (flags & 1) != 0;
  const std::u16string name = Decode(data, split, wide);
  const std::u16string pattern =
      split < size ? Decode(data + split + 1, size - split - 1, wide) : std::u16string();

  const bool matched = tarnex::WildMatch(name, pattern);
  tarnex::FirstComponentMatches(name, pattern);
  // A text without wildcards matches itself; "*" matches exactly the names without a separator.
  if (!HasWildcard(name)) Check(tarnex::WildMatch(name, name));
  Check(tarnex::WildMatch(name, u"*") == !HasSeparator(name));
  // An empty pattern matches only the empty name.
  if (pattern.empty()) Check(matched == name.empty());
  Check(tarnex::SameText(name, pattern) == (name == pattern));
  if (tarnex::SameText(name, pattern)) Check(tarnex::SameTextAZ(name, pattern));

  tarnex::FileMaskList list;
  if (!list.SetMasks(pattern)) return 0;
  for (const std::u16string& mask : list.Masks())
    Check(!mask.empty() && mask.size() <= tarnex::kMaxPath);
  const bool selected = list.Matches(name, (flags & 2) != 0, (flags & 4) != 0, (flags & 8) != 0);
  if (name.size() > tarnex::kMaxPath) Check(!selected);
  // Joining and splitting again gives the same masks.
  tarnex::FileMaskList again;
  again.SetMasks(list.GetMasks());
  Check(again.Masks() == list.Masks());
  return 0;
}
