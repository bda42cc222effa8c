// The entry list's lookups must not scan the list: building a list of N entries and looking
// every name up once stays linear in N (compare the per-item times of the two sizes).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "format/zip_entry.h"
#include "format/zip_entry_list.h"

namespace tarnex {
namespace {

std::string NameOf(int64_t i) {
  return "folder" + std::to_string(i % 97) + "/file" + std::to_string(i) + ".txt";
}

void BM_AppendAndLookUpEveryName(benchmark::State& state) {
  const int64_t n = state.range(0);
  for (auto _ : state) {
    ZipEntryList list;
    for (int64_t i = 0; i < n; ++i) {
      auto entry = std::make_unique<ZipEntry>();
      entry->storedName = NameOf(i);
      list.Append(std::move(entry));
    }
    // As an update does: every new file is looked up among the existing entries.
    int64_t found = 0;
    for (int64_t i = 0; i < n; ++i) {
      found += list.FindByStoredName(NameOf(n - 1 - i), nullptr) != nullptr;
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_AppendAndLookUpEveryName)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_SkipReasonsChangeWhileLookingUp(benchmark::State& state) {
  const int64_t n = state.range(0);
  ZipEntryList list;
  for (int64_t i = 0; i < n; ++i) {
    auto entry = std::make_unique<ZipEntry>();
    entry->storedName = NameOf(i);
    list.Append(std::move(entry));
  }
  for (auto _ : state) {
    int64_t i = 0;
    for (auto& entry : list) {
      entry->skipReason = (i++ % 2) ? 12 : 0;
    }
    int64_t found = 0;
    for (int64_t k = 0; k < n; ++k) found += list.FindByStoredName(NameOf(k), nullptr) != nullptr;
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SkipReasonsChangeWhileLookingUp)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnex

BENCHMARK_MAIN();
