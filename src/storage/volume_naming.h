// Volume naming: the file names of the parts of a split archive and the labels of the disks
// of a spanned one.
//
// Parts of backup.zip are backup.zip (disk 0), backup.z02, backup.z03, ... backup.z99,
// backup.z100: everything after the first character of the extension is replaced by the
// 1-based disk number with at least two digits (there is no part 01). A file name without a
// dot is numbered as if its first character were the dot (archive, ar02, ar03). A file name
// whose extension holds a digit (without a dot: any digit) cannot be numbered: every
// volume would get the base name itself. Only the file name is looked at, never the folder.
//
// The disks of a spanned set are labelled "PKBACK# " and the 1-based disk number with at
// least three digits. Pure functions, except that the last part is found by listing the
// folder. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnex {

// Decimal digits of `value` with leading zeros up to `minDigits` (a negative value gets its
// minus sign after the zeros).
std::u16string FormatDecimal(int32_t value, int minDigits);

// False when the file name of `base` has a digit in its extension (or, without a dot, any
// digit at all), so that no part names can be formed.
bool CanNumberParts(std::u16string_view base);

// The volume file name of `disk` (0-based; -1 = the last part found on disk). True when it
// is a numbered part name; false (and `out` = base) when the name cannot be numbered, or
// for disk -1 when no numbered part exists.
bool MakePartName(std::u16string& out, std::u16string_view base, int32_t disk);

// "PKBACK# " followed by `number` with at least three digits.
std::u16string MakeDiskLabel(int32_t number);

// True when `label` is a spanned-set label ("PKBACK#" in any case of A to Z) that names
// another disk than `disk` (0-based). Any other label names no disk and refuses none.
bool IsLabelOfAnotherDisk(std::u16string_view label, int32_t disk);

}  // namespace tarnex
