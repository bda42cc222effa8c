// Parsers for the values of the host's options: byte counts with k, M and G suffixes, the
// names of the common disk sizes, dates, compression levels and the extra-field list. Each
// gives nullopt for text it does not accept. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "storage/entry_time.h"

namespace tarnex::cli {

// A decimal byte count, optionally followed by k, M or G (powers of 1024, either case),
// that fits 32 bits.
std::optional<uint32_t> ParseByteCount(std::string_view text);
// A byte count, or the name of one of the common disk sizes (floppy-1.44, cd-r, ...; the
// names of tneCommonDiskSize are accepted as well).
std::optional<uint32_t> ParseSplitSize(std::string_view text);
// "YYYY-MM-DD", optionally followed by "T" or a space and "HH:MM" or "HH:MM:SS"; local time.
std::optional<EntryTime> ParseDate(std::string_view text);
// 0 to 9.
std::optional<int32_t> ParseLevel(std::string_view text);
// Comma-separated ut, ntfs, sd, unicode or none, as tneExtraHeader bits.
std::optional<int32_t> ParseExtraHeaders(std::string_view text);
// never, always or removable, as tneDiskSpanning.
std::optional<int32_t> ParseSpan(std::string_view text);
// A signed decimal number.
std::optional<int32_t> ParseInteger(std::string_view text);

// The disk size names with their sizes, for the help text.
struct DiskSizeName {
  std::string_view name;
  std::string_view enumerator;
  uint32_t bytes;
};
extern const DiskSizeName kDiskSizeNames[12];

}  // namespace tarnex::cli
