// Path and time helpers shared by several layers: splitting a path into root, folder and
// name, stripping roots, the folder and pattern of a wildcard mask, temporary names, folder
// creation with parents, and one of a file's three times read or set as local time.
//
// Both `\` and `/` are separators. Roots are a drive ("C:" or "C:\"), a server and share
// ("\\server\share\"), and on Linux a path that begins with exactly one separator, whose
// root is that separator (the counterpart of a drive root): so StripRoot removes it and
// names stored in archives never begin with a separator.
#pragma once

#include <string>
#include <string_view>

#include "storage/entry_time.h"

namespace tarnex {

inline constexpr size_t kMaxPath = 259;  // characters of a path, without a terminator

inline constexpr bool IsSeparator(char16_t c) {
  return c == u'\\' || c == u'/';
}

// Splits `path` into root, folder (each component with its separator) and name. Any of the
// outputs may be null.
void SplitPath(std::u16string_view path, std::u16string* root, std::u16string* folder,
               std::u16string* name);
// SplitPath of GetFullPath(path).
void SplitFullPath(std::u16string_view path, std::u16string* root, std::u16string* folder,
                   std::u16string* name);
std::u16string StripRoot(std::u16string_view path);
// The mask cut just after the last separator before its first wildcard; unchanged when it
// holds none.
std::u16string MaskFolder(std::u16string_view mask);
// What follows the last separator before the first wildcard; empty without a wildcard.
std::u16string MaskPattern(std::u16string_view mask);
// The path as a relative path that cannot leave a folder it is joined to: without its root
// and without empty, "." and ".." components, joined with `\`; a trailing separator (a
// folder) stays.
std::u16string ContainedPath(std::u16string_view path);
// The path without its first component (empty when it has no separator).
std::u16string DropFirstComponent(std::u16string_view path);

// A fresh name "<folder>_Z%06d" (the tick count modulo 999999). An empty folder means the
// system's temporary folder; a folder without a trailing separator gets `\`. The file is
// not created. Two calls in one process never give the same name.
std::u16string MakeTempFileName(std::u16string_view folder);

// Creates the folder and its missing parents; true when it exists afterwards (a file of that
// name is no folder). A trailing separator is allowed.
bool CreateFolderPath(std::u16string_view path);

// `which`: 0 last write, 1 last access, 2 creation. False for any other value and when the
// file cannot be found (or opened), leaving `time` unchanged.
bool GetFileTimeLocal(EntryTime& time, std::u16string_view path, int which);
// Opens the file for writing (existing files only) and sets the chosen time from the local
// calendar time. Linux offers no way to set a creation time: `which` 2 fails with 120.
bool SetFileTimeLocal(const EntryTime& time, std::u16string_view path, int which);

}  // namespace tarnex
