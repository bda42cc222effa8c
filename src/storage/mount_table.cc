/*
 * Turns mountinfo text into records and answers questions about them by comparing strings, with no
 * system calls and no state kept between calls. Parsing cuts the text into lines and each line
 * into fields, and decodes escapes only after that, so a decoded space or newline cannot split a
 * field. The lookup then works on the decoded mount points, and its result points into the
 * caller's vector.
 */
#include "storage/mount_table.h"

#include <array>
#include <charconv>

namespace tarnex {
namespace {

// Splits one line at spaces.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  while (start < line.size()) {
    size_t end = line.find(' ', start);
    if (end == std::string_view::npos) end = line.size();
    // A run of spaces yields no empty field. The views point into the text of `line`, which must
    // outlive them.
    if (end > start) fields.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

int OctalDigit(char c) {
  return c >= '0' && c <= '7' ? c - '0' : -1;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The kernel writes a space, tab, newline and backslash in a mount point as "\040",
// "\011", "\012" and "\134".
std::string DecodeOctalEscapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a space. A backslash without three octal digits after
    // it is copied as it stands.
    if (text[i] == '\\' && i + 3 < text.size() && OctalDigit(text[i + 1]) >= 0 &&
        OctalDigit(text[i + 2]) >= 0 && OctalDigit(text[i + 3]) >= 0) {
      out += static_cast<char>(OctalDigit(text[i + 1]) * 64 + OctalDigit(text[i + 2]) * 8 +
                               OctalDigit(text[i + 3]));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool ParseDevice(std::string_view text, uint32_t& major, uint32_t& minor) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const char* begin = text.data();
  const char* middle = begin + colon;
  const char* end = begin + text.size();
  auto first = std::from_chars(begin, middle, major);
  auto second = std::from_chars(middle + 1, end, minor);
  // Both numbers must fill their side of the colon: "8:17" gives 8 and 17, while "8:", "8:17x" and
  // ":17" are refused.
  return first.ec == std::errc{} && first.ptr == middle && second.ec == std::errc{} &&
         second.ptr == end;
}

// True when `mountPoint` is `path` or a folder above it.
bool Holds(std::string_view mountPoint, std::string_view path) {
  // The root needs its own case: for "/home" the test below would look for a separator at index 1
  // and find 'h'.
  if (mountPoint == "/") return !path.empty() && path[0] == '/';
  if (path.substr(0, mountPoint.size()) != mountPoint) return false;
  // The match must end at a component boundary, so "/mnt/a" holds "/mnt/a/f" but not "/mnt/ab".
  return path.size() == mountPoint.size() || path[mountPoint.size()] == '/';
}

}  // namespace

std::vector<MountRecord> ParseMountInfo(std::string_view text) {
  // A line: id, parent id, major:minor, root, mount point, options, optional fields, "-",
  // file system type, source, super options.
  std::vector<MountRecord> mounts;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::vector<std::string_view> fields = Fields(text.substr(start, end - start));
    start = end + 1;
    if (fields.size() < 7) continue;
    // The number of optional fields varies, so the type is found from the "-": with "shared:1"
    // alone at index 6, the dash is at 7 and the type at 8.
    size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    // Also drops a line without a dash, where `dash` has reached the field count.
    if (dash + 1 >= fields.size()) continue;
    MountRecord record;
    if (!ParseDevice(fields[2], record.major, record.minor)) continue;
    record.mountPoint = DecodeOctalEscapes(fields[4]);
    if (record.mountPoint.empty() || record.mountPoint[0] != '/') continue;
    record.fileSystem = DecodeOctalEscapes(fields[dash + 1]);
    if (dash + 2 < fields.size()) record.source = DecodeOctalEscapes(fields[dash + 2]);
    mounts.push_back(std::move(record));
  }
  return mounts;
}

const MountRecord* MountHolding(const std::vector<MountRecord>& mounts,
                                std::string_view absolutePath) {
  // Stays valid only while `mounts` is neither changed nor destroyed.
  const MountRecord* best = nullptr;
  for (const MountRecord& mount : mounts) {
    if (!Holds(mount.mountPoint, absolutePath)) continue;
    // ">=": a later mount on the same point is mounted over the earlier one.
    if (best == nullptr || mount.mountPoint.size() >= best->mountPoint.size()) best = &mount;
  }
  return best;
}

bool IsNetworkFileSystem(std::string_view fileSystem) {
  // Matched whole and by case. The size must follow the list: unfilled elements would be empty
  // views, and an empty type would then match.
  static constexpr std::array<std::string_view, 22> kNetwork = {
      "nfs",         "nfs4",      "cifs",        "smb3",          "smbfs",          "ncpfs",
      "ncp",         "9p",        "afs",         "ceph",          "coda",           "lustre",
      "glusterfs",   "sshfs",     "davfs",       "fuse.sshfs",    "fuse.glusterfs", "fuse.davfs2",
      "fuse.rclone", "fuse.s3fs", "fuse.cephfs", "fuse.smbnetfs",
  };
  for (const std::string_view name : kNetwork) {
    if (fileSystem == name) return true;
  }
  return false;
}

std::string DecodeUdevName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' &&
        HexDigit(name[i + 2]) >= 0 && HexDigit(name[i + 3]) >= 0) {
      // One escape gives one byte, so a UTF-8 character escaped as several bytes comes back whole:
      // "\xc3\xa9" becomes the two bytes of "é".
      out += static_cast<char>(HexDigit(name[i + 2]) * 16 + HexDigit(name[i + 3]));
      i += 3;
    } else {
      out += name[i];
    }
  }
  return out;
}

}  // namespace tarnex
