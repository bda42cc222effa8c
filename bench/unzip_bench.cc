// Extraction and test against Info-ZIP unzip on generated corpora: a few large text files
// and many small files, zipped by Info-ZIP `zip -6`. Every run is a fresh process (this
// program started again with a sub-command, or `unzip`), so that its wall time and its
// peak resident memory (the child's ru_maxrss) are its own. Each measurement is the best
// of a few runs; the table shows both times, their ratio (engine / unzip) and both peaks.
//
//   unzip_bench [runs]        the table (default 3 runs per measurement)
//
// Needs `zip` and `unzip` on the path; without them it says so and does nothing.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_corpus.h"
#include "engine/zip_engine.h"
#include "storage/code_page.h"

namespace tarnex {
namespace {

namespace fs = std::filesystem;

struct Measure {
  double seconds = 0;
  long peakKilobytes = 0;
  int exitCode = -1;
};

// Starts `args` with empty input and quiet output and waits for it.
Measure RunChild(const std::vector<std::string>& args) {
  Measure measure;
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child < 0) return measure;
  if (child == 0) {
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
    }
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) return measure;
  measure.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  measure.peakKilobytes = usage.ru_maxrss;
  measure.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return measure;
}

// The best time and the largest peak of `runs` runs; `clean` (when given) is removed before
// each, so every extraction starts from an empty folder.
Measure Best(int runs, const std::vector<std::string>& args, const fs::path& clean) {
  Measure best;
  for (int i = 0; i < runs; ++i) {
    std::error_code ignored;
    if (!clean.empty()) fs::remove_all(clean, ignored);
    const Measure run = RunChild(args);
    if (run.exitCode != 0) return run;
    if (i == 0 || run.seconds < best.seconds) best.seconds = run.seconds;
    best.peakKilobytes = std::max(best.peakKilobytes, run.peakKilobytes);
    best.exitCode = 0;
  }
  return best;
}

void WriteText(const fs::path& path, size_t size, uint32_t seed) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bench::MixedText(size, seed);
}

struct Corpus {
  const char* name;
  fs::path archive;
};

// A few large text files, and many small ones in a hundred folders, each zipped by
// `zip -6` into <root>/large.zip and <root>/small.zip.
void MakeCorpora(const fs::path& root) {
  for (int i = 0; i < 4; ++i) {
    WriteText(root / "large" / ("text" + std::to_string(i) + ".txt"), 16u << 20,
              static_cast<uint32_t>(i));
  }
  for (int i = 0; i < 5000; ++i) {
    WriteText(root / "small" / ("folder" + std::to_string(i % 100)) /
                  ("file" + std::to_string(i) + ".txt"),
              1024 + static_cast<size_t>(i % 8) * 1000, static_cast<uint32_t>(i));
  }
  for (const char* name : {"large", "small"}) {
    const fs::path archive = root / (std::string(name) + ".zip");
    const pid_t child = fork();
    if (child == 0) {
      if (chdir((root / name).c_str()) != 0) _exit(127);
      const int null = open("/dev/null", O_RDWR);
      if (null >= 0) dup2(null, STDOUT_FILENO);
      execlp("zip", "zip", "-6", "-q", "-r", archive.c_str(), ".", static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
  }
}

// The sub-commands, run in a child process.
int Child(const std::string& command, const std::string& archive, const std::string& folder) {
  ZipEngine engine;
  engine.zipFilename = Utf8ToWide(archive);
  if (command == "--unzip") {
    engine.unzipToFolder = Utf8ToWide(folder);
    return engine.Unzip() == 0 ? 0 : 1;
  }
  return engine.TestZipFile(true) == 0 ? 0 : 1;
}

bool OnPath(const char* program) {
  const std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

}  // namespace
}  // namespace tarnex

int main(int argc, char** argv) {
  using namespace tarnex;
  if (argc == 4) return Child(argv[1], argv[2], argv[3]);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  if (!OnPath("zip") || !OnPath("unzip")) {
    std::printf("unzip_bench: zip and unzip are needed\n");
    return 0;
  }
  std::string pattern = (fs::temp_directory_path() / "tarnex-unzip-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path root = pattern;
  const std::string self = fs::read_symlink("/proc/self/exe").string();

  // The corpora are written by a child of their own: a forked child starts with the resident
  // memory of its parent, which would then count in every peak measured below.
  std::vector<Corpus> corpora = {{"large text files", root / "large.zip"},
                                 {"many small files", root / "small.zip"}};
  const pid_t maker = fork();
  if (maker == 0) {
    MakeCorpora(root);
    _exit(0);
  }
  int made = 0;
  waitpid(maker, &made, 0);
  std::printf("%-18s %-8s %10s %10s %7s %12s %12s\n", "corpus", "work", "engine ms", "unzip ms",
              "ratio", "engine peak", "unzip peak");
  int failures = 0;
  for (const Corpus& corpus : corpora) {
    const std::string archive = corpus.archive.string();
    const fs::path ours = root / "out-engine";
    const fs::path theirs = root / "out-unzip";
    struct Row {
      const char* work;
      Measure engine;
      Measure unzip;
    };
    const Row rows[] = {
        {"extract", Best(runs, {self, "--unzip", archive, ours.string()}, ours),
         Best(runs, {"unzip", "-q", "-o", archive, "-d", theirs.string()}, theirs)},
        {"test", Best(runs, {self, "--test", archive, "-"}, {}),
         Best(runs, {"unzip", "-tqq", archive}, {})},
    };
    for (const Row& row : rows) {
      if (row.engine.exitCode != 0 || row.unzip.exitCode != 0) {
        std::printf("%-18s %-8s failed (engine %d, unzip %d)\n", corpus.name, row.work,
                    row.engine.exitCode, row.unzip.exitCode);
        ++failures;
        continue;
      }
      std::printf("%-18s %-8s %10.1f %10.1f %7.2f %9.1f MB %9.1f MB\n", corpus.name, row.work,
                  row.engine.seconds * 1000, row.unzip.seconds * 1000,
                  row.engine.seconds / row.unzip.seconds,
                  static_cast<double>(row.engine.peakKilobytes) / 1024.0,
                  static_cast<double>(row.unzip.peakKilobytes) / 1024.0);
    }
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return failures == 0 ? 0 : 1;
}
