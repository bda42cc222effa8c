// The few POSIX file facts the archive stream needs beyond the platform file services: the
// permission bits that a committed archive carries over from the one it replaces, the bits
// of a newly created file, and whether a path is a symbolic link (which an erase removes but
// never follows). Thin wrappers with no state; any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace tarnex {

// The permission bits (rwx for owner, group, others) of the file at `path`, following no
// link; false when there is no such regular file.
bool GetPermissionBits(std::u16string_view path, uint32_t& bits);
// The bits a newly created file gets: 0666 without the process's umask.
uint32_t NewFilePermissionBits();
// Sets the permission bits of the regular file at `path`; a link there is not followed.
bool SetPermissionBits(std::u16string_view path, uint32_t bits);
// True when `path` itself is a symbolic link.
bool IsSymbolicLink(std::u16string_view path);

}  // namespace tarnex
