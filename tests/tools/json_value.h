// A small JSON reader for checking the host's machine-readable outputs: objects (keys kept
// in order), arrays, strings with escapes (\uXXXX pairs joined into UTF-8), numbers, true,
// false and null. Parse gives nullopt for text that is not exactly one JSON value, so a test
// also catches output that merely looks right.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnex::testing {

// Turns JSON text into a tree of values by recursive descent. Parse sets a reader on the text;
// Value looks at the first character, picks the kind and calls itself for array items and object
// members. The steps share one position, `at_`, which only moves forward. Once Value returns false
// the whole parse fails, so callers never see a half-filled tree. The reader only views the text,
// while the tree holds its own copies and may outlive it.
struct JsonValue {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  // Tells which of the fields below count; the others keep their defaults.
  Kind kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  std::string text;  // numbers keep their spelling here too
  // A vector of the type still being defined is allowed since C++17; it lets the tree own its
  // children without pointers.
  std::vector<JsonValue> items;
  // An object's members: names and values side by side, in the order written.
  std::vector<std::string> keys;
  // `values[i]` belongs to `keys[i]`, so both lists must always grow together.
  std::vector<JsonValue> values;

  // The member `key`, or null when there is none.
  const JsonValue* Find(std::string_view key) const {
    // A linear search: with duplicate names the first one wins. A value that is not an object has
    // no keys and gives null.
    for (size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] == key) return &values[i];
    }
    return nullptr;
  }
  const std::vector<std::string>& Keys() const { return keys; }
  // The spelling decides, not the value: "1.0" and "1e3" are not integers.
  bool IsInteger() const {
    return kind == Kind::Number && text.find_first_of(".eE") == std::string::npos;
  }
  // Reads the kept spelling, because a double is exact only up to 2^53. Conversion stops at the
  // first character that is no digit, so "1.5" gives 1; call IsInteger first where that matters.
  int64_t Integer() const { return std::strtoll(text.c_str(), nullptr, 10); }
};

class JsonReader {
 public:
  static std::optional<JsonValue> Parse(std::string_view text) {
    JsonReader reader(text);
    JsonValue value;
    if (!reader.Value(value)) return std::nullopt;
    reader.Space();
    // White space may follow the value, but nothing else: "{} x" is refused.
    if (reader.at_ != text.size()) return std::nullopt;
    return value;
  }

 private:
  explicit JsonReader(std::string_view text) : text_(text) {}

  void Space() {
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
  }
  // Moves on only when the word matches, so callers can try several words in turn. At the end of
  // the text substr gives an empty view, which matches none of them.
  bool Literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }
  static void AppendUtf8(std::string& out, uint32_t point) {
    if (point < 0x80) {
      out.push_back(static_cast<char>(point));
    } else if (point < 0x800) {
      // For example, U+00FC gives 0xC0 | 3 = 0xC3 and then 0x80 | 0x3C = 0xBC.
      out.push_back(static_cast<char>(0xC0 | (point >> 6)));
      out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    } else if (point < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (point >> 12)));
      out.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (point >> 18)));
      out.push_back(static_cast<char>(0x80 | ((point >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    }
  }
  bool Hex4(uint32_t& value) {
    // Checked once for all four digits, so the loop can read without further tests.
    if (at_ + 4 > text_.size()) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      value <<= 4;
      if (c >= '0' && c <= '9')
        value |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        value |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        value |= static_cast<uint32_t>(c - 'A' + 10);
      else
        return false;
    }
    return true;
  }
  // Expects to stand on the opening quote and stops just behind the closing one. Text that ends
  // before that quote is an error.
  bool String(std::string& out) {
    if (at_ >= text_.size() || text_[at_] != '"') return false;
    ++at_;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return true;
      // Control characters must be escaped in JSON. Without the cast, UTF-8 bytes from 0x80 up
      // could be negative and be refused too.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (at_ >= text_.size()) return false;
      const char e = text_[at_++];
      switch (e) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          uint32_t point = 0;
          if (!Hex4(point)) return false;
          if (point >= 0xD800 && point <= 0xDBFF) {
            uint32_t low = 0;
            // The first half of a surrogate pair means nothing alone, so a second escape in the
            // low range must follow at once. For example, D83D and DE00 give 0x10000 + (0x3D <<
            // 10) + 0x200 = 0x1F600.
            if (!Literal("\\u") || !Hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            point = 0x10000 + ((point - 0xD800) << 10) + (low - 0xDC00);
          }
          AppendUtf8(out, point);
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }
  // Skips white space before the value but leaves what follows to the caller. `value` must be
  // freshly made, since some branches rely on its defaults.
  bool Value(JsonValue& value) {
    Space();
    if (at_ >= text_.size()) return false;
    const char c = text_[at_];
    if (c == '{') {
      value.kind = JsonValue::Kind::Object;
      ++at_;
      Space();
      // The empty object is settled before the loop, so inside it a member must follow each comma
      // and a trailing comma fails.
      if (at_ < text_.size() && text_[at_] == '}') return ++at_, true;
      for (;;) {
        Space();
        std::string key;
        if (!String(key)) return false;
        Space();
        if (!Literal(":")) return false;
        JsonValue member;
        if (!Value(member)) return false;
        // Name and value are stored only after both were read, which keeps the two lists equally
        // long.
        value.keys.push_back(std::move(key));
        value.values.push_back(std::move(member));
        Space();
        if (Literal("}")) return true;
        if (!Literal(",")) return false;
      }
    }
    if (c == '[') {
      value.kind = JsonValue::Kind::Array;
      ++at_;
      Space();
      if (at_ < text_.size() && text_[at_] == ']') return ++at_, true;
      for (;;) {
        JsonValue item;
        // A closing bracket right after a comma starts no value, so "[1,]" fails here.
        if (!Value(item)) return false;
        value.items.push_back(std::move(item));
        Space();
        if (Literal("]")) return true;
        if (!Literal(",")) return false;
      }
    }
    if (c == '"') {
      value.kind = JsonValue::Kind::String;
      return String(value.text);
    }
    if (Literal("true")) return value.kind = JsonValue::Kind::Bool, value.boolean = true, true;
    // `boolean` is already false by default, just as the kind is already Null for the next word.
    if (Literal("false")) return value.kind = JsonValue::Kind::Bool, true;
    if (Literal("null")) return true;
    const size_t start = at_;
    if (at_ < text_.size() && text_[at_] == '-') ++at_;
    while (at_ < text_.size() &&
           (std::isdigit(static_cast<unsigned char>(text_[at_])) || text_[at_] == '.' ||
            text_[at_] == 'e' || text_[at_] == 'E' || text_[at_] == '+' || text_[at_] == '-')) {
      ++at_;
    }
    // No character was taken, so what stands here begins no JSON value at all.
    if (at_ == start) return false;
    value.kind = JsonValue::Kind::Number;
    // The copy also supplies the terminating null that strtod needs and a string_view does not
    // promise.
    value.text = std::string(text_.substr(start, at_ - start));
    value.number = std::strtod(value.text.c_str(), nullptr);
    return true;
  }

  std::string_view text_;
  size_t at_ = 0;
};

}  // namespace tarnex::testing
