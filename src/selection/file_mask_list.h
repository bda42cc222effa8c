// FileMaskList: the ordered list of file masks behind FilesToProcess and FilesToExclude, and
// the test that decides whether a path (a file found on disk, or an entry's name in an
// archive) is selected by the list.
//
// A mask is [root][folder part][name part][suffix]. The root (a drive or a server and share)
// and the parts are found by SplitPath; `*` and `?` may stand in the folder and name parts;
// `\` and `/` are equivalent. A trailing three-character suffix "<x>" is removed before use;
// x = R, S, r or s makes the mask recursive, so its folder part may match the path's folder or
// any folder above it. Masks keep the order in which they were added; duplicates are kept.
//
// Length limit: a mask, like every path in the system, holds at most kMaxPath (259)
// characters, suffix included. AddMasks refuses a longer mask: it is skipped, not cut (a cut
// mask would select something the host never asked for), and the masks around it are still
// added. Matches treats a path longer than kMaxPath as matching nothing; this also keeps the
// cost of one call bounded whatever the length of a name read from an archive.
//
// The list owns its masks. It is not synchronized: one thread changes it, and any number may
// call the const methods while nobody changes it. AddMasks reports a lack of memory by its
// result and Matches answers false; only GetMasks, which builds a new string, lets
// std::bad_alloc through.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnex {

// A mask split from its optional "<x>" suffix.
struct MaskSuffix {
  std::u16string_view mask;  // the mask without the suffix
  bool present = false;      // the mask ended in "<x>"
  char16_t kind = 0;         // x, when present

  // The suffix makes the mask recursive (R, S, r, s).
  bool Recursive() const {
    return present && (kind == u'R' || kind == u'S' || kind == u'r' || kind == u's');
  }
};

// Takes a trailing "<x>" off `mask`: it needs at least three characters, the last `>` and the
// third-last `<`. The view points into `mask`.
MaskSuffix SplitMaskSuffix(std::u16string_view mask);

class FileMaskList {
 public:
  // Empties the list, then AddMasks(text).
  bool SetMasks(std::optional<std::u16string_view> text);
  // Appends each mask of `text`. Masks end at CR, LF, `|` or the end of the text; runs of those
  // separators are skipped, so no mask is empty; spaces and tabs belong to the mask. Masks
  // longer than kMaxPath are skipped. Absent text: nothing happens. False only when memory for
  // a mask cannot be had; the masks appended before it stay.
  bool AddMasks(std::optional<std::u16string_view> text);
  void Clear();

  // All masks in order, joined by "\r\n"; empty for an empty list.
  std::u16string GetMasks() const;
  // The masks as added (suffixes included), in list order.
  const std::vector<std::u16string>& Masks() const { return masks_; }
  size_t Count() const { return masks_.size(); }
  bool Empty() const { return masks_.empty(); }

  // True when at least one mask selects `path`; always false for an empty list and for a path
  // longer than kMaxPath. `recurse` makes every mask recursive. A path that ends in a separator
  // names a folder: with `matchFolders` set its name test is skipped when the mask's name part
  // is empty, or when the mask is recursive and `folderNeedsName` is clear.
  bool Matches(std::u16string_view path, bool recurse, bool matchFolders,
               bool folderNeedsName) const;

 private:
  // A mask as Matches uses it: suffix removed, split into its parts.
  struct SplitMask {
    std::u16string root;
    std::u16string folder;
    std::u16string name;
    bool recursive = false;
  };

  static bool FolderMatches(std::u16string_view pathFolder, std::u16string_view maskFolder,
                            bool recursive);

  std::vector<std::u16string> masks_;
  std::vector<SplitMask> split_;  // parallel to masks_
};

}  // namespace tarnex
