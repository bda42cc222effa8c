// The disk scan stays linear in the number of files: scanning a tree of N files (compare
// the per-item times of the two sizes), and the same with a second mask that finds every
// file again, so that each file is looked up among those already listed. The
// bytes_per_entry counter is the heap held by the finished list divided by its entries; it
// stays flat as N grows.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "engine/engine_scan.h"
#include "engine/zip_engine.h"
#include "selection/disk_scan.h"
#include "storage/code_page.h"

namespace tarnex {
namespace {

constexpr int64_t kFolders = 100;

// N small files in kFolders folders below a fresh temporary folder, made once per size and
// removed when the program ends.
class FileTree {
 public:
  explicit FileTree(int64_t files) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnex-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    root_ = pattern;
    for (int64_t i = 0; i < files; ++i) {
      const std::filesystem::path folder = root_ / ("folder" + std::to_string(i % kFolders));
      if (i < kFolders) std::filesystem::create_directories(folder);
      std::ofstream(folder / ("file" + std::to_string(i) + ".txt")) << "contents " << i;
    }
  }
  ~FileTree() {
    std::error_code ignored;
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
  }
  std::u16string Base() const { return Utf8ToWide(root_.string()); }

 private:
  std::filesystem::path root_;
};

const FileTree& TreeOf(int64_t files) {
  static std::map<int64_t, std::unique_ptr<FileTree>> trees;
  auto& tree = trees[files];
  if (!tree) tree = std::make_unique<FileTree>(files);
  return *tree;
}

size_t HeapInUse() {
  return mallinfo2().uordblks;
}

void RunScan(benchmark::State& state, const char16_t* masks) {
  const int64_t n = state.range(0);
  const FileTree& tree = TreeOf(n);
  size_t held = 0;
  size_t listed = 0;
  for (auto _ : state) {
    ZipEngine engine;
    engine.basePath = tree.Base();
    engine.filesToProcess.SetMasks(masks);
    engine.processSubfolders = true;
    OperationStatus status(&engine);
    const size_t before = HeapInUse();
    const bool scanned = ScanDisk(status, ScanSettingsOf(engine), engine.diskFiles, engine);
    held = HeapInUse() - before;
    listed = engine.diskFiles.Count();
    benchmark::DoNotOptimize(scanned);
  }
  if (listed != static_cast<size_t>(n)) state.SkipWithError("the scan did not list every file");
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["bytes_per_entry"] = static_cast<double>(held) / static_cast<double>(n);
}

void BM_ScanTree(benchmark::State& state) {
  RunScan(state, u"*.txt");
}
BENCHMARK(BM_ScanTree)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The second mask meets every file again; each is dropped after a lookup by disk path.
void BM_ScanTreeTwice(benchmark::State& state) {
  RunScan(state, u"*.txt|*.txt");
}
BENCHMARK(BM_ScanTreeTwice)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnex

BENCHMARK_MAIN();
