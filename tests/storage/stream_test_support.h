// Helpers of the archive stream tests: a fresh temporary folder, whole-file reads and writes,
// and TestStream, an ArchiveStream whose five volume questions are answered by the test
// (with the engine's default space rule built in).
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "engine/operation_status.h"
#include "engine/result_codes.h"
#include "storage/archive_stream.h"
#include "storage/platform_files.h"

namespace tarnex::testing {

// A folder of its own under the system's temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tarnex_stream_XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code error;
    // Read-only folders left by a test would stop the removal.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      if (!it->is_symlink(error)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, error);
      }
    }
    std::filesystem::remove_all(path_, error);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline std::u16string U16(const std::filesystem::path& path) {
  return FromSystemPath(path.string());
}

inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// `count` bytes of a pattern that does not repeat soon, starting at `seed`.
inline std::vector<uint8_t> Bytes(size_t count, uint32_t seed = 1) {
  std::vector<uint8_t> bytes(count);
  uint32_t x = seed * 2654435761u + 12345u;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return bytes;
}

inline uint32_t PermissionBits(const std::filesystem::path& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return 0xFFFFFFFF;
  return static_cast<uint32_t>(st.st_mode) & 07777;
}

class TestStream : public ArchiveStream {
 public:
  // Default answer to a request: the host declines, as the zip control does (517).
  std::function<bool(OperationStatus&, int32_t)> onRequest = [](OperationStatus& status, int32_t) {
    status.RecordError(terInsertDiskAbort);
    return false;
  };
  int32_t notEmptyAction = 1;  // tnaAppend
  uint32_t minDiskFreeSpace = 0;
  uint32_t firstDiskFreeSpace = 0;
  // ContinueProcessing answers false (518) once it has been asked this many times; -1: never.
  int64_t abortAfter = -1;

  std::vector<int32_t> requests;
  int confirms = 0;
  int notEmptyQuestions = 0;
  std::vector<int32_t> spaceChecks;
  std::vector<uint32_t> freeSeen;
  int64_t continues = 0;

  using ArchiveStream::CheckDiskNotEmpty;
  using ArchiveStream::CloseVolume;
  using ArchiveStream::OpenVolume;

 protected:
  bool RequestVolume(OperationStatus& status, int32_t disk) override {
    requests.push_back(disk);
    return onRequest(status, disk);
  }
  bool ConfirmVolume(OperationStatus& status) override {
    ++confirms;
    return ContinueProcessing(status);
  }
  bool ResolveNotEmpty(OperationStatus& status, int32_t& action) override {
    ++notEmptyQuestions;
    action = notEmptyAction;
    return ContinueProcessing(status);
  }
  // The engine's default rule: refuse a disk with less than the minimum free, else reserve
  // the first disk's share on disk 0 (or the not yet numbered first volume).
  bool CheckVolumeSpace(OperationStatus& status, int32_t disk, bool& askAnother) override {
    askAnother = false;
    spaceChecks.push_back(disk);
    const uint32_t free = FreeSpace(volumeName);
    freeSeen.push_back(free);
    if (free < minDiskFreeSpace) {
      askAnother = true;
    } else {
      reserveSpace = disk == 0 || disk == -1 ? firstDiskFreeSpace : 0;
    }
    return ContinueProcessing(status);
  }
  bool ContinueProcessing(OperationStatus& status) override {
    ++continues;
    if (abortAfter >= 0 && continues > abortAfter) {
      status.RecordError(terUserAbort);
      return false;
    }
    return true;
  }
};

}  // namespace tarnex::testing
