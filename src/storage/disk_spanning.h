// The two enumerations that steer multi-volume archives: when an archive being written may
// spread over several removable disks (`tneDiskSpanning`, the values of SpanMultipleDisks),
// and what to do with a newly inserted disk that already holds files (`tneNotEmptyAction`).
// Plain values. The archive stream's interface carries them as int32_t, so this header is
// included only where the names are needed.
#pragma once

#include <cstdint>

namespace tarnex {

enum tneDiskSpanning : int32_t {
  tdsNever = 0,
  tdsAlways = 1,
  tdsRemovableDrivesOnly = 2,
};

enum tneNotEmptyAction : int32_t {
  tnaErase = 0,
  tnaAppend = 1,
  tnaAskAnother = 2,
  tnaAbort = 3,
};

}  // namespace tarnex
