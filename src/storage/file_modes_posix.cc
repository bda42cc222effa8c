#include "storage/file_modes_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "storage/platform_files.h"

namespace tarnex {
namespace {

constexpr uint32_t kPermissionMask = 0777;

// The umask can only be read by setting it; /proc tells it without that race where the
// kernel offers it (Linux 4.7 and later).
bool UmaskFromProc(mode_t& mask) {
  FILE* file = std::fopen("/proc/self/status", "re");
  if (file == nullptr) return false;
  char line[256];
  bool found = false;
  while (std::fgets(line, sizeof line, file) != nullptr) {
    unsigned value = 0;
    if (std::sscanf(line, "Umask: %o", &value) == 1) {
      mask = static_cast<mode_t>(value);
      found = true;
      break;
    }
  }
  std::fclose(file);
  return found;
}

}  // namespace

bool GetPermissionBits(std::u16string_view path, uint32_t& bits) {
  const std::string systemPath = ToSystemPath(path);
  struct stat st {};
  if (lstat(systemPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  bits = static_cast<uint32_t>(st.st_mode) & kPermissionMask;
  return true;
}

uint32_t NewFilePermissionBits() {
  mode_t mask = 0;
  if (!UmaskFromProc(mask)) {
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    mask = umask(022);
    umask(mask);
  }
  return 0666u & ~static_cast<uint32_t>(mask) & kPermissionMask;
}

bool SetPermissionBits(std::u16string_view path, uint32_t bits) {
  const std::string systemPath = ToSystemPath(path);
  // Through a descriptor opened without following links, so that a link put at the name
  // cannot pass the change on to another file.
  const int fd = open(systemPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            fchmod(fd, static_cast<mode_t>(bits & kPermissionMask)) == 0;
  close(fd);
  return ok;
}

bool IsSymbolicLink(std::u16string_view path) {
  const std::string systemPath = ToSystemPath(path);
  struct stat st {};
  return lstat(systemPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace tarnex
