// libFuzzer target of the PE version reader: any bytes, read as a whole file held in
// memory. Seeds in corpus/file_version_fuzzer/ (images made with tests/support/pe_builder.h:
// 32-bit and 64-bit with a version block, one without); the markers the reader looks for
// are in file_version_fuzzer.dict.

#include <cstddef>
#include <cstdint>
#include <span>

#include "storage/file_version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tarnex::FileVersion version;
  tarnex::ParseVersionResource(std::span<const uint8_t>(data, size), version);
  return 0;
}
