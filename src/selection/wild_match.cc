#include "selection/wild_match.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "storage/path_helpers.h"
#include "storage/platform_files.h"

namespace tarnex {
namespace {

// Working memory of one match: inline for up to N elements, which covers every pair of strings
// within the path limit without touching the heap; larger inputs use the heap.
template <typename T, size_t N>
class Scratch {
 public:
  // False when the heap cannot supply `count` elements.
  bool Allocate(size_t count) {
    if (count <= N) {
      data_ = inline_.data();
      return true;
    }
    try {
      heap_.resize(count);
    } catch (const std::bad_alloc&) {
      return false;
    }
    data_ = heap_.data();
    return true;
  }
  T& operator[](size_t i) { return data_[i]; }

 private:
  std::array<T, N> inline_;
  std::vector<T> heap_;
  T* data_ = nullptr;
};

bool CharMatches(char16_t patternChar, char16_t nameChar) {
  if (IsSeparator(patternChar)) return IsSeparator(nameChar);
  return nameChar == patternChar || ToUpper(nameChar) == patternChar ||
         nameChar == ToUpper(patternChar);
}

// The matcher walks both strings from their last character toward the first. A literal that
// stands left of a `*` (the star flag) may hand name characters to that star, which is where
// backtracking comes from. Done naively, patterns like "*a*a*a*a*b" against long names take
// exponential time, so two things keep the work at O(pattern x name):
//  - The star flag at a pattern position depends only on that position (a `*` sets it, a
//    literal clears it, a `?` keeps it), so a state is just (pattern position, name position).
//    Every state found to fail is remembered and never tried again.
//  - Backtracking uses an explicit stack with one frame per literal that may give characters
//    to a star, so hostile input cannot exhaust the call stack either.
class BackwardMatcher {
 public:
  BackwardMatcher(std::u16string_view name, std::u16string_view pattern)
      : name_(name), pattern_(pattern), firstSeparator_(name.size()) {
    for (size_t i = 0; i < name.size(); ++i) {
      if (IsSeparator(name[i])) {
        firstSeparator_ = i;
        break;
      }
    }
  }

  // False also when the heap cannot hold the working memory of very long strings.
  bool Run() {
    // Only a star makes the matcher backtrack: without one no state is reached twice, and
    // neither the record of failures nor frames are needed.
    if (pattern_.find(u'*') != std::u16string_view::npos) {
      columns_ = name_.size() + 1;
      if (pattern_.size() > SIZE_MAX / columns_) return false;
      const size_t bits = pattern_.size() * columns_;
      const size_t words = bits / 64 + 1;
      if (!failed_.Allocate(words) || !frames_.Allocate(pattern_.size())) return false;
      for (size_t i = 0; i < words; ++i) failed_[i] = 0;
    }

    // `p` and `n` count the characters still to match on the left of each string.
    size_t p = pattern_.size();
    size_t n = name_.size();
    bool star = false;
    for (;;) {
      // Go left from (p, n) over `*`, `?` and literals that cannot give characters to a star,
      // until the pattern is used up, a literal needs a frame, or the attempt fails.
      bool attemptFailed = false;
      for (;;) {
        if (p == 0) {
          if (n == 0 || (star && n <= firstSeparator_)) return true;
          attemptFailed = true;
          break;
        }
        const char16_t c = pattern_[p - 1];
        if (c == u'*') {
          star = true;
          --p;
        } else if (c == u'?') {
          if (n == 0 || IsSeparator(name_[n - 1])) {
            attemptFailed = true;
            break;
          }
          --p;
          --n;
        } else if (!star) {
          if (n == 0 || !CharMatches(c, name_[n - 1])) {
            attemptFailed = true;
            break;
          }
          --p;
          --n;
        } else {
          if (n == 0 || KnownToFail(p, n)) {
            attemptFailed = true;
            break;
          }
          frames_[depth_++] = Frame{p, n, n};
          break;
        }
      }

      // Resume the innermost frame: try its literal at its name position, or, when the attempt
      // beneath it failed, give that name character to the star and move one to the left.
      bool giveToStar = attemptFailed;
      for (;;) {
        if (depth_ == 0) return false;
        Frame& f = frames_[depth_ - 1];
        if (giveToStar) {
          const bool canGive = !IsSeparator(name_[f.n - 1]);
          if (canGive) --f.n;
          if (!canGive || f.n == 0 || KnownToFail(f.p, f.n)) {
            // Every name position this frame tried fails for its pattern position.
            for (size_t i = f.n; i <= f.first; ++i) MarkFailed(f.p, i);
            --depth_;
            continue;
          }
        }
        if (CharMatches(pattern_[f.p - 1], name_[f.n - 1])) {
          p = f.p - 1;
          n = f.n - 1;
          star = false;
          break;
        }
        giveToStar = true;
      }
    }
  }

 private:
  // A literal at pattern_[p - 1] with the star flag set, tried against name_[n - 1] and then,
  // character by character, further left; `first` is where it started.
  struct Frame {
    size_t p;
    size_t first;
    size_t n;
  };

  // Only for literals with the star flag set, which exist only when the pattern has a star.
  bool KnownToFail(size_t p, size_t n) {
    const size_t bit = (p - 1) * columns_ + n;
    return ((failed_[bit / 64] >> (bit % 64)) & 1u) != 0;
  }
  void MarkFailed(size_t p, size_t n) {
    const size_t bit = (p - 1) * columns_ + n;
    failed_[bit / 64] |= uint64_t{1} << (bit % 64);
  }

  static constexpr size_t kInlineFrames = kMaxPath;
  static constexpr size_t kInlineWords = kMaxPath * (kMaxPath + 1) / 64 + 1;

  std::u16string_view name_;
  std::u16string_view pattern_;
  size_t firstSeparator_;  // index of the name's first separator, or its length
  size_t columns_ = 0;
  Scratch<uint64_t, kInlineWords> failed_;
  Scratch<Frame, kInlineFrames> frames_;
  size_t depth_ = 0;
};

}  // namespace

bool WildMatch(std::u16string_view name, std::u16string_view pattern) {
  BackwardMatcher matcher(name, pattern);
  return matcher.Run();
}

bool FirstComponentMatches(std::u16string_view folderName, std::u16string_view wildFolder) {
  if (wildFolder.empty() || IsSeparator(wildFolder.front())) return true;
  size_t end = 0;
  while (end < wildFolder.size() && !IsSeparator(wildFolder[end])) ++end;
  return WildMatch(folderName, wildFolder.substr(0, end));
}

bool SameText(std::u16string_view a, std::u16string_view b) {
  return a == b;
}

bool SameTextAZ(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  auto fold = [](char16_t c) -> char16_t {
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
  };
  for (size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

}  // namespace tarnex
