// The temporary file that receives every write of an archive update or of each volume of a
// new multi-volume archive, and its commit onto the archive.
//
// The file is created exclusively: it never opens, follows or truncates a file or link that
// already stands at its name; a clash makes a fresh name in the same folder. It is readable
// and writable by its owner only while it is written. On commit it first joins the archive
// in the archive's folder under a fresh name (the slow copy across file systems, which may
// fail for lack of space, happens while the old archive is still there), then replaces the
// archive, and finally gets the permission bits of the archive it replaced, or those of a
// newly created file when there was none. Free functions over names; any thread.
#pragma once

#include <string>
#include <string_view>

#include "storage/platform_files.h"

namespace tarnex {

// The folder part of a temporary name ("./" when it has none): where fresh names are made.
std::u16string TempFolderOf(std::u16string_view tempName);

// Creates `name` exclusively for writing, owner-only. On a name clash `name` is replaced by
// a fresh one made in `folder` and the create is tried again (a bounded number of times).
// The invalid handle on failure, with the system's last error.
FileHandle CreateTempFileExclusive(std::u16string& name, std::u16string_view folder);

// Puts the closed temporary file `tempName` in the place of `archive`. False (with the last
// error) when the archive could not be replaced; `tempName` then names wherever the new
// data still is (it may have moved into the archive's folder), and an archive that was
// there has not been removed unless it was replaced.
bool CommitTempFile(std::u16string& tempName, std::u16string_view archive);

}  // namespace tarnex
