// Uses the installed headers and library: lists an archive that does not exist and prints
// the result with its text from the code table.
#include <cstdio>
#include <string>

#include "engine/result_codes.h"
#include "engine/zip_engine.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  tarnex::ZipEngine engine;
  const std::string name = argv[1];
  engine.zipFilename.assign(name.begin(), name.end());
  const int32_t result = engine.ListZipContents(true, nullptr);
  const tarnex::CodeInfo* info = tarnex::FindCode(tarnex::CodeTable::Error, result);
  std::printf("%d %s\n", result, info == nullptr ? "" : std::string(info->description).c_str());
  return 0;
}
