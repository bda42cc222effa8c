// The wildcard matcher and the two text comparisons of the file selection. `*` matches any
// run of characters without a separator, `?` one character that is not a separator, a
// separator either separator; other characters match without regard to case (ToUpper).
// Pure functions, safe on any thread.
#pragma once

#include <string_view>

namespace tarnex {

// True when `pattern` matches the whole of `name`. The work grows with the product of the two
// lengths at most, whatever the pattern; strings far beyond kMaxPath take their working memory
// from the heap, and when it cannot be had the answer is false.
bool WildMatch(std::u16string_view name, std::u16string_view pattern);
// True when the wildcard folder part is empty or begins with a separator, else WildMatch of
// the folder name and the part's first component.
bool FirstComponentMatches(std::u16string_view folderName, std::u16string_view wildFolder);
// The same character codes in the same order.
bool SameText(std::u16string_view a, std::u16string_view b);
// Equal after folding only A-Z to a-z.
bool SameTextAZ(std::u16string_view a, std::u16string_view b);

}  // namespace tarnex
