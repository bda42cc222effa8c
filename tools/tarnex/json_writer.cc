/*
 * Builds JSON text by appending to a single string, with three flags instead of a stack of open
 * containers deciding commas and line breaks. Each value and opening bracket first passes through
 * BeforeValue, which writes the separator that is due; Key writes its own and silences BeforeValue
 * for the value that follows. The caller must pair the Begin and End calls and write a Key before
 * each value in an object.
 */
#include "json_writer.h"

#include <cstdio>

namespace tarnex::cli {
namespace {

// Length of the valid UTF-8 sequence at `text[i]`, or 0 when the bytes there are not one.
size_t Utf8SequenceLength(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t length = 0;
  uint32_t minimum = 0;
  uint32_t point = 0;
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, minimum = 0x80, point = lead & 0x1Fu;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, minimum = 0x800, point = lead & 0x0Fu;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, minimum = 0x10000, point = lead & 0x07u;
  } else {
    return 0;
  }
  // Tested before the loop, so a sequence cut off by the end of the text is refused without
  // reading past it.
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
    point = (point << 6) | (byte(i + k) & 0x3Fu);
  }
  // Overlong forms, surrogates and values beyond Unicode are not valid UTF-8.
  if (point < minimum || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string JsonQuote(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < value.size();) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
      ++i;
    } else if (c < 0x20) {
      char escape[8];
      switch (c) {
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          std::snprintf(escape, sizeof escape, "\\u%04x", c);
          out += escape;
      }
      ++i;
    } else {
      const size_t length = Utf8SequenceLength(value, i);
      if (length == 0) {
        // Just one byte is consumed, so a valid character right after the bad byte survives; a
        // lone E2 82 gives two replacement characters.
        out += "\xEF\xBF\xBD";
        ++i;
      } else {
        out.append(value.substr(i, length));
        i += length;
      }
    }
  }
  out.push_back('"');
  return out;
}

void JsonWriter::BeforeValue() {
  // Key has already placed the comma. A pending newLine_ is left set here and takes effect at a
  // later element or at EndArray.
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!first_) text_ += newLine_ ? "," : ", ";
  if (newLine_) {
    text_ += "\n  ";
    newLine_ = false;
  }
  first_ = false;
}

void JsonWriter::BeginObject() {
  BeforeValue();
  text_ += '{';
  first_ = true;
}

void JsonWriter::EndObject() {
  text_ += '}';
  // The closed container is itself an element of its parent, so the next sibling gets a comma
  // without the parent's state having been saved.
  first_ = false;
}

void JsonWriter::BeginArray() {
  BeforeValue();
  text_ += '[';
  first_ = true;
}

void JsonWriter::EndArray() {
  // A break still pending after the last element puts the bracket on a line of its own.
  if (newLine_) {
    text_ += '\n';
    newLine_ = false;
  }
  text_ += ']';
  first_ = false;
}

void JsonWriter::Key(std::string_view key) {
  if (!first_) text_ += ", ";
  first_ = false;
  text_ += JsonQuote(key);
  text_ += ": ";
  afterKey_ = true;
}

void JsonWriter::String(std::string_view value) {
  BeforeValue();
  text_ += JsonQuote(value);
}

void JsonWriter::Integer(int64_t value) {
  BeforeValue();
  text_ += std::to_string(value);
}

void JsonWriter::Unsigned(uint64_t value) {
  BeforeValue();
  text_ += std::to_string(value);
}

void JsonWriter::Bool(bool value) {
  BeforeValue();
  text_ += value ? "true" : "false";
}

}  // namespace tarnex::cli
