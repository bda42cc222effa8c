// Listing stays linear in the number of entries: ListZipContents over an archive of N
// entries, with the selection settings (a process mask and an exclude mask to match against
// every name) and without them (as GetZipFileInformation reads). Compare the per-item times
// of the two sizes. The bytes_per_entry counter is the heap held while the last entry is
// offered (every entry is in the list then) divided by the entries; it stays flat as N grows.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "engine/result_codes.h"
#include "engine/zip_engine.h"
#include "storage/code_page.h"
#include "support/archive_builder.h"

namespace tarnex {
namespace {

// An archive of N small stored entries in a fresh temporary folder, made once per size and
// removed when the program ends.
class ArchiveFile {
 public:
  explicit ArchiveFile(int64_t entries) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnex-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    folder_ = pattern;
    ArchiveBuilder builder;
    for (int64_t i = 0; i < entries; ++i) {
      builder.Add("folder" + std::to_string(i % 97) + "/file" + std::to_string(i) + ".txt",
                  "contents " + std::to_string(i));
    }
    const std::vector<uint8_t> bytes = builder.Build();
    std::ofstream(folder_ / "bench.zip", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  ~ArchiveFile() {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  std::u16string Name() const { return Utf8ToWide((folder_ / "bench.zip").string()); }

 private:
  std::filesystem::path folder_;
};

const ArchiveFile& ArchiveOf(int64_t entries) {
  static std::map<int64_t, std::unique_ptr<ArchiveFile>> archives;
  auto& archive = archives[entries];
  if (!archive) archive = std::make_unique<ArchiveFile>(entries);
  return *archive;
}

size_t HeapInUse() {
  return mallinfo2().uordblks;
}

// Counts the entries offered and notes the heap in use at the last one.
class CountingEngine : public ZipEngine {
 public:
  bool ProcessZippedEntry(OperationStatus& status, ZipEntry& entry) override {
    if (++seen == expected) heapAtLast = HeapInUse();
    return ZipEngine::ProcessZippedEntry(status, entry);
  }
  int64_t expected = 0;
  int64_t seen = 0;
  size_t heapAtLast = 0;
};

void RunListing(benchmark::State& state, bool applySelection) {
  const int64_t n = state.range(0);
  const ArchiveFile& file = ArchiveOf(n);
  size_t held = 0;
  for (auto _ : state) {
    CountingEngine engine;
    engine.zipFilename = file.Name();
    engine.expected = n;
    if (applySelection) {
      engine.filesToProcess.SetMasks(u"*.txt");
      engine.processSubfolders = true;
      engine.filesToExclude.SetMasks(u"folder1\\*");
    }
    bool spanned = false;
    const size_t before = HeapInUse();
    const int32_t result = engine.ListZipContents(applySelection, &spanned);
    held = engine.heapAtLast - before;
    if (result != terSuccess || engine.seen != n) {
      state.SkipWithError("the listing did not offer every entry");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["bytes_per_entry"] = static_cast<double>(held) / static_cast<double>(n);
}

void BM_ListWithSelection(benchmark::State& state) {
  RunListing(state, true);
}
BENCHMARK(BM_ListWithSelection)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ListForInformation(benchmark::State& state) {
  RunListing(state, false);
}
BENCHMARK(BM_ListForInformation)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnex

BENCHMARK_MAIN();
