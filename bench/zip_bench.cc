// The Zip operation against Info-ZIP `zip -6` on two generated corpora: a few large text files
// and many small files in nested folders. Each run is a process of its own (this program
// started again with --tarnex-zip, or zip), so that its wall time and its peak resident
// memory (the high-water mark read as it exits) are its own; both write a new archive of the whole
// corpus with their default extra fields at level 6. After the runs a table gives the time ratio,
// the output size ratio and the peak memory of both. Without zip on the PATH only this library's
// runs are made.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_corpus.h"
#include "engine/zip_engine.h"
#include "storage/code_page.h"

namespace tarnex {
namespace {

namespace fs = std::filesystem;

// ---- corpora ---------------------------------------------------------------------------------

using bench::MixedText;

void Write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct Corpus {
  const char* name;
  fs::path folder;
  uint64_t bytes = 0;
  size_t files = 0;
};

fs::path Scratch() {
  static const fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "tarnex-zip-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return fs::path(pattern);
  }();
  return folder;
}

// Four text files of 16 MB, and 4000 files of 100 bytes to 8 KB in 40 folders (text and, for
// one in eight, bytes that do not deflate).
std::vector<Corpus>& Corpora() {
  static std::vector<Corpus> corpora = [] {
    std::vector<Corpus> made;
    Corpus large{"large_text", Scratch() / "large_text"};
    for (uint32_t i = 0; i < 4; ++i) {
      const std::string text = MixedText(16u << 20, i + 1);
      Write(large.folder / ("book" + std::to_string(i) + ".txt"), text);
      large.bytes += text.size();
      ++large.files;
    }
    made.push_back(large);
    Corpus small{"many_small", Scratch() / "many_small"};
    std::mt19937 random(99);
    for (uint32_t i = 0; i < 4000; ++i) {
      const size_t size = 100 + random() % 8000;
      std::string bytes;
      if (i % 8 == 0) {
        bytes.resize(size);
        for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
      } else {
        bytes = MixedText(size, i + 100);
      }
      const fs::path path = small.folder / ("d" + std::to_string(i % 40)) /
                            ("sub" + std::to_string(i % 3)) / ("f" + std::to_string(i) + ".dat");
      Write(path, bytes);
      small.bytes += bytes.size();
      ++small.files;
    }
    made.push_back(small);
    return made;
  }();
  return corpora;
}

// ---- the runs --------------------------------------------------------------------------------

struct Outcome {
  bool ok = false;
  double seconds = 0;
  long peakKb = 0;  // ru_maxrss of the run
  uint64_t size = 0;
};

// The high-water mark of a process's resident memory, from /proc (0 when it cannot be read).
long PeakResidentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// Runs `args` in `folder`. The child stops at its exit (it is traced for that alone), when
// its memory's high-water mark can still be read: the rusage maximum would also count the
// pages it shared with this process between fork and exec.
Outcome RunChild(const std::vector<std::string>& args, const fs::path& folder,
                 const fs::path& archive) {
  Outcome outcome;
  fs::remove(archive);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child < 0) return outcome;
  if (child == 0) {
    if (chdir(folder.c_str()) != 0) _exit(126);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
    }
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  bool traced = false;
  for (;;) {
    if (wait4(child, &status, 0, &usage) != child) return outcome;
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    if (!WIFSTOPPED(status)) continue;
    int forward = 0;
    if (!traced && WSTOPSIG(status) == SIGTRAP) {
      // Stopped after its exec: ask to be stopped once more when it exits.
      ptrace(PTRACE_SETOPTIONS, child, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXIT));
      traced = true;
    } else if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      outcome.peakKb = PeakResidentKb(child);
    } else {
      forward = WSTOPSIG(status);
    }
    ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(forward)));
  }
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (outcome.peakKb == 0) outcome.peakKb = usage.ru_maxrss;
  std::error_code error;
  outcome.size = fs::file_size(archive, error);
  outcome.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && !error;
  return outcome;
}

std::string SelfPath() {
  return fs::read_symlink("/proc/self/exe").string();
}

bool HaveInfoZip() {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "";
  size_t start = 0;
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    if (end > start && access((folders.substr(start, end - start) + "/zip").c_str(), X_OK) == 0) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

// Best time, largest peak and the size of the last run, per corpus and program.
std::map<std::string, Outcome>& Results() {
  static std::map<std::string, Outcome> results;
  return results;
}

void Record(benchmark::State& state, const std::string& key, const Outcome& run) {
  Outcome& best = Results()[key];
  if (!best.ok || run.seconds < best.seconds) best.seconds = run.seconds;
  best.peakKb = std::max(best.peakKb, run.peakKb);
  best.size = run.size;
  best.ok = true;
  state.SetIterationTime(run.seconds);
  state.counters["archive_bytes"] = static_cast<double>(run.size);
  state.counters["peak_rss_kb"] = static_cast<double>(run.peakKb);
}

void BM_Zip(benchmark::State& state, size_t corpusIndex, bool infoZip) {
  const Corpus& corpus = Corpora()[corpusIndex];
  if (infoZip && !HaveInfoZip()) {
    state.SkipWithError("Info-ZIP zip is not installed");
    return;
  }
  const fs::path archive =
      Scratch() / (std::string(corpus.name) + (infoZip ? "-infozip.zip" : "-tarnex.zip"));
  const std::vector<std::string> args =
      infoZip ? std::vector<std::string>{"zip", "-6", "-r", "-q", archive.string(), "."}
              : std::vector<std::string>{SelfPath(), "--tarnex-zip", corpus.folder.string(),
                                         archive.string()};
  for (auto _ : state) {
    const Outcome run = RunChild(args, corpus.folder, archive);
    if (!run.ok) {
      state.SkipWithError("the zip run failed");
      return;
    }
    Record(state, std::string(corpus.name) + (infoZip ? "/zip" : "/tarnex"), run);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(corpus.bytes));
}

void PrintComparison() {
  std::printf("\n%-12s %10s %10s %7s %12s %12s %7s %10s %10s\n", "corpus", "tarnex s", "zip -6 s",
              "time", "tarnex bytes", "zip bytes", "size", "tarnex KB", "zip KB");
  for (const Corpus& corpus : Corpora()) {
    const Outcome& ours = Results()[std::string(corpus.name) + "/tarnex"];
    const Outcome& theirs = Results()[std::string(corpus.name) + "/zip"];
    if (!ours.ok) continue;
    if (!theirs.ok) {
      std::printf("%-12s %10.3f %10s %7s %12llu %12s %7s %10ld %10s\n", corpus.name, ours.seconds,
                  "-", "-", static_cast<unsigned long long>(ours.size), "-", "-", ours.peakKb, "-");
      continue;
    }
    std::printf("%-12s %10.3f %10.3f %7.2f %12llu %12llu %7.3f %10ld %10ld\n", corpus.name,
                ours.seconds, theirs.seconds, ours.seconds / theirs.seconds,
                static_cast<unsigned long long>(ours.size),
                static_cast<unsigned long long>(theirs.size),
                static_cast<double>(ours.size) / static_cast<double>(theirs.size), ours.peakKb,
                theirs.peakKb);
  }
  std::printf(
      "(time and size: this library divided by zip -6; best time of the runs, peak "
      "resident memory of the largest run)\n");
}

// The child run: a new archive of everything below `folder`.
int ZipFolder(const char* folder, const char* archive) {
  ZipEngine engine;
  engine.basePath = Utf8ToWide(std::string(folder) + "/");
  engine.filesToProcess.SetMasks(u"*");
  engine.processSubfolders = true;
  engine.compressionLevel = 6;
  engine.zipFilename = Utf8ToWide(archive);
  const int32_t result = engine.Zip();
  return result == 0 ? 0 : 1;
}

}  // namespace
}  // namespace tarnex

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--tarnex-zip") == 0) {
    return tarnex::ZipFolder(argv[2], argv[3]);
  }
  for (size_t i = 0; i < 2; ++i) {
    const std::string name = i == 0 ? "large_text" : "many_small";
    for (const bool infoZip : {false, true}) {
      benchmark::RegisterBenchmark(
          (std::string("Zip/") + name + (infoZip ? "/zip-6" : "/tarnex")).c_str(),
          [i, infoZip](benchmark::State& state) { tarnex::BM_Zip(state, i, infoZip); })
          ->UseManualTime()
          ->Iterations(3)
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  tarnex::PrintComparison();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(tarnex::Scratch(), ignored);
  return 0;
}
