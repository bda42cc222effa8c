// JsonWriter: builds the host's machine-readable outputs (list --json, info --json) as text,
// with keys in the order they are written. Strings must be UTF-8; control characters, quotes
// and backslashes are escaped, bytes that are not UTF-8 become U+FFFD. One writer builds one
// document; not thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnex::cli {

class JsonWriter {
 public:
  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  // The key of the next value inside an object.
  void Key(std::string_view key);
  void String(std::string_view value);
  void Integer(int64_t value);
  void Unsigned(uint64_t value);
  void Bool(bool value);
  // Starts a new line before the next array element (for readable listings).
  void NewLine() { newLine_ = true; }

  const std::string& Text() const { return text_; }

 private:
  void BeforeValue();

  std::string text_;
  bool first_ = true;      // the next value is the first in its container
  bool afterKey_ = false;  // a key was just written
  bool newLine_ = false;
};

// `value` as a JSON string literal, quotes included.
std::string JsonQuote(std::string_view value);

}  // namespace tarnex::cli
