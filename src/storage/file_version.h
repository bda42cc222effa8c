// The fixed file version of a Windows executable or library (the version resource of a PE
// file), so the version skip rule works for the files people zip. Any other file has no
// version block. Without a path, the component's own version 5.0.3.0. The file is read, not
// loaded; the functions keep no state and may run on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tarnex {

struct FileVersion {
  uint16_t major = 0;
  uint16_t minor = 0;
  uint16_t build = 0;
  uint16_t revision = 0;
  friend auto operator<=>(const FileVersion&, const FileVersion&) = default;
};

// The component's own version, the answer for "no path".
inline constexpr FileVersion kModuleVersion{5, 0, 3, 0};

// False, with all four words 0, when the file has no version block.
bool GetFileVersion(std::optional<std::u16string_view> path, FileVersion& version);

// The same reading over the bytes of a whole file held in memory. Any input is safe: every
// offset and size of the file is checked against the bytes there are.
bool ParseVersionResource(std::span<const uint8_t> image, FileVersion& version);

}  // namespace tarnex
