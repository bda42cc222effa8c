// Generated corpora for the benchmarks: word-like text that compresses about as well as prose
// or source code, the same for a given seed on every run. Benchmark code only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>

namespace tarnex::bench {

inline std::string MixedText(size_t size, uint32_t seed) {
  static const char* const kWords[] = {
      "archive", "entry", "header", "deflate", "the", "of",   "central", "local",  "directory",
      "data",    "zip",   "stream", "block",   "crc", "a",    "disk",    "volume", "and",
      "to",      "is",    "file",   "name",    "in",  "with", "for",     "that",   "by"};
  std::mt19937 random(seed);
  std::string text;
  text.reserve(size + 32);
  while (text.size() < size) {
    const auto pick = random() % 40;
    if (pick < std::size(kWords)) {
      text += kWords[pick];
    } else if (pick < 37) {
      text += std::to_string(random() % 100000);
    } else {
      text += ".\n";
    }
    text += ' ';
  }
  text.resize(size);
  return text;
}

}  // namespace tarnex::bench
