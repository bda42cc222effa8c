// Fuzz target: the extra-area parsers. The input is cut into a central and a local extra
// area (the first two bytes give the central area's length), both are read into a fresh
// entry as reading an archive would (central header first, then the local header), and the
// entry's headers are built again, from the entry itself and from a copy of it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/operation_status.h"
#include "format/header_central.h"
#include "format/header_local.h"
#include "format/zip_entry.h"

namespace {

template <typename Record>
void SetArea(Record& record, const uint8_t* data, size_t size) {
  record.extraLength = static_cast<uint16_t>(size);
  if (size != 0) std::memcpy(record.extra.data(), data, size);
}

void Build(tarnex::ZipEntry& entry) {
  tarnex::OperationStatus status;
  tarnex::CentralHeaderRecord central;
  tarnex::LocalHeaderRecord local;
  std::vector<uint8_t> bytes;
  if (entry.BuildCentral(status, &central)) central.Encode(status, bytes);
  if (entry.BuildLocal(status, &local, true)) local.Encode(status, true, bytes);
  if (entry.BuildLocal(status, &local, false)) local.Encode(status, false, bytes);

  // What was written reads back without harm, too.
  tarnex::ZipEntry again;
  tarnex::CentralHeaderRecord reread = central;
  if (again.FillFromCentral(status, &reread)) again.MergeLocal(status, &local);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnex;
  if (size < 2) return 0;
  size_t centralSize = static_cast<size_t>(data[0] | (data[1] << 8));
  data += 2;
  size -= 2;
  if (centralSize > size) centralSize = size;
  size_t localSize = size - centralSize;
  if (localSize > LocalHeaderRecord::kExtraCapacity) localSize = LocalHeaderRecord::kExtraCapacity;

  CentralHeaderRecord central;
  central.versionMadeBy = 0x0314;
  central.versionNeeded = 20;
  central.flags = 0x0008;
  central.dosDate = 0x5721;
  central.name = "dir/name.txt";
  central.nameLength = 12;
  central.comment = "comment";
  central.commentLength = 7;
  SetArea(central, data, centralSize);
  LocalHeaderRecord local;
  local.versionNeeded = central.versionNeeded;
  local.flags = central.flags;
  local.dosDate = central.dosDate;
  local.name = central.name;
  local.nameLength = central.nameLength;
  SetArea(local, data + centralSize, localSize);

  ZipEntry entry;
  OperationStatus status;
  if (entry.FillFromCentral(status, &central)) entry.MergeLocal(status, &local);
  entry.ApplyExtraFields(status);
  Build(entry);
  ZipEntry copy = entry;
  Build(copy);
  return 0;
}
