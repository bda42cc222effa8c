#include "selection/file_mask_list.h"

#include <new>
#include <utility>
#include <vector>

#include "selection/wild_match.h"
#include "storage/path_helpers.h"

namespace tarnex {
namespace {

bool IsMaskSeparator(char16_t c) {
  return c == u'\r' || c == u'\n' || c == u'|';
}

// Room for one more element, growing geometrically; may throw std::bad_alloc.
template <typename T>
void MakeRoom(std::vector<T>& list) {
  if (list.size() == list.capacity()) list.reserve(list.empty() ? 4 : list.size() * 2);
}

}  // namespace

MaskSuffix SplitMaskSuffix(std::u16string_view mask) {
  MaskSuffix result;
  result.mask = mask;
  const size_t size = mask.size();
  if (size >= 3 && mask[size - 1] == u'>' && mask[size - 3] == u'<') {
    result.mask = mask.substr(0, size - 3);
    result.present = true;
    result.kind = mask[size - 2];
  }
  return result;
}

bool FileMaskList::SetMasks(std::optional<std::u16string_view> text) {
  Clear();
  return AddMasks(text);
}

bool FileMaskList::AddMasks(std::optional<std::u16string_view> text) {
  if (!text) return true;
  const std::u16string_view all = *text;
  size_t pos = 0;
  while (pos < all.size()) {
    if (IsMaskSeparator(all[pos])) {
      ++pos;
      continue;
    }
    size_t end = pos;
    while (end < all.size() && !IsMaskSeparator(all[end])) ++end;
    const std::u16string_view mask = all.substr(pos, end - pos);
    pos = end;
    if (mask.size() > kMaxPath) continue;

    try {
      const MaskSuffix suffix = SplitMaskSuffix(mask);
      SplitMask split;
      SplitPath(suffix.mask, &split.root, &split.folder, &split.name);
      split.recursive = suffix.Recursive();
      std::u16string copy(mask);
      // Make room in both lists first so that the two appends below cannot fail halfway.
      MakeRoom(masks_);
      MakeRoom(split_);
      masks_.push_back(std::move(copy));
      split_.push_back(std::move(split));
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  return true;
}

void FileMaskList::Clear() {
  masks_.clear();
  split_.clear();
}

std::u16string FileMaskList::GetMasks() const {
  std::u16string joined;
  for (size_t i = 0; i < masks_.size(); ++i) {
    if (i != 0) joined += u"\r\n";
    joined += masks_[i];
  }
  return joined;
}

bool FileMaskList::Matches(std::u16string_view path, bool recurse, bool matchFolders,
                           bool folderNeedsName) const {
  if (masks_.empty() || path.size() > kMaxPath) return false;
  std::u16string pathRoot;
  std::u16string pathFolder;
  std::u16string pathName;
  try {
    SplitPath(path, &pathRoot, &pathFolder, &pathName);
  } catch (const std::bad_alloc&) {
    // Matching cannot fail by contract; without memory for the split nothing is selected.
    return false;
  }

  for (const SplitMask& mask : split_) {
    const bool recurseThis = recurse || mask.recursive;
    // A mask without a root accepts any root.
    if (!mask.root.empty() && !SameTextAZ(mask.root, pathRoot)) continue;
    const bool skipNameTest = pathName.empty() && matchFolders &&
                              (mask.name.empty() || (recurseThis && !folderNeedsName));
    if (!skipNameTest && !WildMatch(pathName, mask.name)) continue;
    if (FolderMatches(pathFolder, mask.folder, recurseThis)) return true;
  }
  return false;
}

// With recursion the mask's folder part may match the path's folder or any folder above it,
// down to the empty folder; so a mask without a folder part matches a name at any depth.
bool FileMaskList::FolderMatches(std::u16string_view pathFolder, std::u16string_view maskFolder,
                                 bool recursive) {
  for (;;) {
    if (WildMatch(pathFolder, maskFolder)) return true;
    if (!recursive || pathFolder.empty()) return false;
    // Drop the last component, keeping the separator that ends the one before it.
    size_t end = pathFolder.size();
    if (IsSeparator(pathFolder[end - 1])) --end;
    while (end > 0 && !IsSeparator(pathFolder[end - 1])) --end;
    pathFolder = pathFolder.substr(0, end);
  }
}

}  // namespace tarnex
