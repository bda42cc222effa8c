// How the host shows the library's values to people and scripts: names and paths as UTF-8
// with `/` separators, local times as text, byte counts, and the code table's texts in the
// message forms the host prints. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/result_codes.h"
#include "storage/entry_time.h"

namespace tarnex::cli {

// A command-line argument (UTF-8) as the library's 16-bit text.
std::u16string FromArgument(std::string_view utf8);
// A name or path of the library in UTF-8, every `\` shown as `/`.
std::string DisplayName(std::u16string_view name);
// 16-bit text as UTF-8, unchanged otherwise (comments).
std::string DisplayText(std::u16string_view text);

// "YYYY-MM-DDTHH:MM:SS" (`separator` between date and time), local time.
std::string FormatTime(const EntryTime& time, char separator = 'T');
// "YYYY-MM-DD HH:MM", as listings show it.
std::string FormatShortTime(const EntryTime& time);
// 1536 -> "1.5 KiB"; below 1 KiB the plain number and " B".
std::string FormatBytes(uint64_t bytes);

// The description of `code` in `table`, or empty when the table has none.
std::string_view CodeDescription(CodeTable table, int32_t code);
// "CODE TEXT" for a code of `table` (just "CODE" and the host's hint when it has no text).
std::string CodeWithText(CodeTable table, int32_t code);
// The line printed for an operation's result other than 0: "tarnex: CODE TEXT".
std::string ResultLine(int32_t result);

}  // namespace tarnex::cli
