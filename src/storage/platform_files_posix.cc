// The platform file services over POSIX calls. Handles are file descriptors; search
// handles point to a listing read whole by FindFirst.
//
// Names are converted once, here, from 16-bit strings to UTF-8 with `/` separators. The
// Windows form of this layer calls the 16-bit system call first and repeats it with 8-bit
// names when the system answers "not implemented"; Linux has only the one 8-bit form, which
// takes UTF-8, so there is no fallback and no second call anywhere in this file.

#include "storage/platform_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <locale.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwctype>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "selection/wild_match.h"
#include "storage/code_page.h"

namespace tarnex {
namespace {

thread_local uint32_t t_lastError = kErrorSuccess;

// Records errno; a missing name whose folder is missing too is "path not found", as the
// callers that tell a missing file from a missing folder expect.
void RecordErrno(int error, const std::string* path = nullptr) {
  uint32_t mapped = ErrorFromErrno(error);
  if (error == ENOENT && path != nullptr) {
    const size_t slash = path->find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
      struct stat st {};
      const std::string parent = path->substr(0, slash);
      if (stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) mapped = kErrorPathNotFound;
    }
  }
  t_lastError = mapped;
}

int FdOf(FileHandle handle) {
  return static_cast<int>(handle);
}

bool ValidFd(FileHandle handle) {
  return handle >= 0 && handle <= INT_MAX;
}

// ---- times ------------------------------------------------------------------------------

constexpr int64_t kUnixEpochInFileSeconds = 11644473600;  // 1601-01-01 to 1970-01-01

uint64_t FileTimeFromTimespec(const timespec& ts) {
  if (ts.tv_sec < -kUnixEpochInFileSeconds) return 0;  // before 1601: no file time
  return UnixTimeToFileTime(ts.tv_sec) + static_cast<uint64_t>(ts.tv_nsec / 100);
}

timespec TimespecFromFileTime(uint64_t fileTime) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(FileTimeToUnixTime(fileTime));
  ts.tv_nsec = static_cast<long>(fileTime % 10000000) * 100;
  return ts;
}

// ---- item status ------------------------------------------------------------------------

struct ItemStatus {
  mode_t mode = 0;
  uint64_t size = 0;
  uint64_t accessTime = 0;
  uint64_t writeTime = 0;
  uint64_t creationTime = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
};

// The status of `name` relative to `dirFd` (AT_FDCWD for a path; "" with AT_EMPTY_PATH for
// the descriptor itself). The creation time is the birth time where the file system keeps
// one, else the last-write time, the nearest time that a file certainly did not precede.
bool StatusAt(int dirFd, const char* name, int flags, ItemStatus& out) {
  struct statx sx {};
  if (statx(dirFd, name, flags | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &sx) ==
      0) {
    out.mode = sx.stx_mode;
    out.size = sx.stx_size;
    out.accessTime = FileTimeFromTimespec(
        {static_cast<time_t>(sx.stx_atime.tv_sec), static_cast<long>(sx.stx_atime.tv_nsec)});
    out.writeTime = FileTimeFromTimespec(
        {static_cast<time_t>(sx.stx_mtime.tv_sec), static_cast<long>(sx.stx_mtime.tv_nsec)});
    out.creationTime = (sx.stx_mask & STATX_BTIME) != 0
                           ? FileTimeFromTimespec({static_cast<time_t>(sx.stx_btime.tv_sec),
                                                   static_cast<long>(sx.stx_btime.tv_nsec)})
                           : out.writeTime;
    out.device = (uint64_t{sx.stx_dev_major} << 32) | sx.stx_dev_minor;
    out.inode = sx.stx_ino;
    return true;
  }
  if (errno != ENOSYS) return false;
  // Kernels (or sandboxes) without statx.
  struct stat st {};
  if (fstatat(dirFd, name, &st, flags) != 0) return false;
  out.mode = st.st_mode;
  out.size = static_cast<uint64_t>(st.st_size);
  out.accessTime = FileTimeFromTimespec(st.st_atim);
  out.writeTime = FileTimeFromTimespec(st.st_mtim);
  out.creationTime = out.writeTime;
  out.device = st.st_dev;
  out.inode = st.st_ino;
  return true;
}

// The status of a found item: the target of a symbolic link, or the link itself when it
// leads nowhere, so that a dangling link is still listed.
bool FoundStatusAt(int dirFd, const char* name, ItemStatus& out) {
  if (StatusAt(dirFd, name, 0, out)) return true;
  const int error = errno;
  if (error == ENOENT || error == ELOOP) {
    if (StatusAt(dirFd, name, AT_SYMLINK_NOFOLLOW, out)) return true;
  }
  errno = error;
  return false;
}

bool IsHiddenName(std::string_view ownName) {
  return !ownName.empty() && ownName[0] == '.' && ownName != "." && ownName != "..";
}

uint32_t AttributesOf(mode_t mode, std::string_view ownName) {
  uint32_t attributes = 0;
  if (S_ISDIR(mode)) attributes |= kAttrFolder;
  if ((mode & S_IWUSR) == 0) attributes |= kAttrReadOnly;
  if (IsHiddenName(ownName)) attributes |= kAttrHidden;
  if (S_ISREG(mode)) attributes |= kAttrArchive;
  return attributes == 0 ? kAttrNormal : attributes;
}

// The last component of the lexical full form of a system path: the name that decides
// "hidden" for paths such as "dir/." or ".".
std::string OwnName(const std::string& systemPath) {
  std::string full = ToSystemPath(GetFullPath(FromSystemPath(systemPath)));
  while (full.size() > 1 && full.back() == '/') full.pop_back();
  const size_t slash = full.find_last_of('/');
  return slash == std::string::npos ? full : full.substr(slash + 1);
}

void FillRecord(const ItemStatus& status, uint32_t attributes, std::u16string name,
                FindRecord& record) {
  record.attributes = attributes;
  record.creationTime = status.creationTime;
  record.lastAccessTime = status.accessTime;
  record.lastWriteTime = status.writeTime;
  // A folder has no size of its own (Linux reports the size of its listing), so folder
  // entries never carry one into an archive or a size filter.
  const uint64_t size = (attributes & kAttrFolder) != 0 ? 0 : status.size;
  record.sizeHigh = static_cast<uint32_t>(size >> 32);
  record.sizeLow = static_cast<uint32_t>(size);
  record.name = std::move(name);
  record.shortName.clear();
}

// ---- searches ---------------------------------------------------------------------------

struct Search {
  std::vector<FindRecord> items;
  size_t next = 0;
};

Search* SearchOf(FileHandle handle) {
  return handle == kInvalidHandle || handle == 0 ? nullptr : reinterpret_cast<Search*>(handle);
}

bool HasWildcard(std::u16string_view text) {
  return text.find_first_of(u"*?") != std::u16string_view::npos;
}

FileHandle FindOne(const std::string& systemPath, std::u16string name, FindRecord& record) {
  ItemStatus status;
  if (!FoundStatusAt(AT_FDCWD, systemPath.c_str(), status)) {
    RecordErrno(errno, &systemPath);
    return kInvalidHandle;
  }
  auto* search = new (std::nothrow) Search;
  if (search == nullptr) {
    t_lastError = kErrorNotEnoughMemory;
    return kInvalidHandle;
  }
  FillRecord(status, AttributesOf(status.mode, OwnName(systemPath)), std::move(name), record);
  search->next = 1;
  return reinterpret_cast<FileHandle>(search);
}

struct ListedItem {
  std::string systemName;
  FindRecord record;
};

// The folder behind `dirFd` and every folder above it, as device and inode pairs.
std::vector<std::pair<uint64_t, uint64_t>> FolderAndAncestors(int dirFd) {
  std::vector<std::pair<uint64_t, uint64_t>> chain;
  ItemStatus status;
  if (!StatusAt(dirFd, "", AT_EMPTY_PATH, status)) return chain;
  chain.emplace_back(status.device, status.inode);
  int fd = openat(dirFd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (fd >= 0 && StatusAt(fd, "", AT_EMPTY_PATH, status)) {
    const std::pair<uint64_t, uint64_t> id(status.device, status.inode);
    if (std::find(chain.begin(), chain.end(), id) != chain.end()) break;  // the root
    chain.push_back(id);
    const int parent = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    fd = parent;
  }
  if (fd >= 0) close(fd);
  return chain;
}

// A link that leads to the listed folder or to a folder above it would make every walk
// through the folders go round without end (two such links double the paths at each turn).
bool IsLinkToAncestor(int dirFd, const dirent& item, const ItemStatus& followed,
                      std::optional<std::vector<std::pair<uint64_t, uint64_t>>>& ancestors) {
  if (!S_ISDIR(followed.mode)) return false;
  if (item.d_type != DT_LNK) {
    if (item.d_type != DT_UNKNOWN) return false;
    ItemStatus own;
    if (!StatusAt(dirFd, item.d_name, AT_SYMLINK_NOFOLLOW, own) || !S_ISLNK(own.mode)) {
      return false;
    }
  }
  if (!ancestors) ancestors = FolderAndAncestors(dirFd);
  const std::pair<uint64_t, uint64_t> id(followed.device, followed.inode);
  return std::find(ancestors->begin(), ancestors->end(), id) != ancestors->end();
}

FileHandle FindInFolder(const std::string& folder, std::u16string_view pattern,
                        FindRecord& record) {
  const std::string folderPath = folder.empty() ? std::string(".") : folder;
  const int dirFd = open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) {
    // A folder that is missing, or is no folder, is a path that was not found.
    t_lastError = errno == ENOENT || errno == ENOTDIR ? kErrorPathNotFound : ErrorFromErrno(errno);
    return kInvalidHandle;
  }
  DIR* dir = fdopendir(dirFd);
  if (dir == nullptr) {
    RecordErrno(errno);
    close(dirFd);
    return kInvalidHandle;
  }
  std::vector<ListedItem> listed;
  std::optional<std::vector<std::pair<uint64_t, uint64_t>>> ancestors;
  errno = 0;
  while (dirent* item = readdir(dir)) {
    const std::string_view systemName = item->d_name;
    if (systemName == "." || systemName == "..") continue;
    // Names that this layer could not hand back are left out: a backslash is a separator to
    // every caller (a file named "..\x" would become a path that leaves the folder), and a
    // name that is not UTF-8 would come back as another name.
    if (systemName.find('\\') != std::string_view::npos) continue;
    std::u16string name = FromSystemPath(systemName);
    if (WideToUtf8(name) != systemName) continue;
    if (!WildMatch(name, pattern)) continue;
    ItemStatus status;
    // An item removed while the folder is read is simply not listed.
    if (!FoundStatusAt(dirFd, item->d_name, status)) continue;
    if (IsLinkToAncestor(dirFd, *item, status, ancestors)) continue;
    ListedItem entry;
    entry.systemName = systemName;
    FillRecord(status, AttributesOf(status.mode, systemName), std::move(name), entry.record);
    listed.push_back(std::move(entry));
  }
  // The order of a directory listing depends on the file system; byte order of the UTF-8
  // names (code point order) makes archives of the same files come out the same.
  std::sort(listed.begin(), listed.end(),
            [](const ListedItem& a, const ListedItem& b) { return a.systemName < b.systemName; });

  auto search = std::unique_ptr<Search>(new (std::nothrow) Search);
  if (search == nullptr) {
    closedir(dir);
    t_lastError = kErrorNotEnoughMemory;
    return kInvalidHandle;
  }
  ItemStatus folderStatus;
  if (WildMatch(u".", pattern) && StatusAt(dirFd, "", AT_EMPTY_PATH, folderStatus)) {
    FindRecord dot;
    FillRecord(folderStatus, AttributesOf(folderStatus.mode, OwnName(folderPath)), u".", dot);
    search->items.push_back(std::move(dot));
  }
  closedir(dir);
  for (ListedItem& entry : listed) search->items.push_back(std::move(entry.record));
  if (search->items.empty()) {
    t_lastError = kErrorFileNotFound;
    return kInvalidHandle;
  }
  record = search->items[0];
  search->next = 1;
  return reinterpret_cast<FileHandle>(search.release());
}

// ---- upper case -------------------------------------------------------------------------

locale_t UnicodeLocale() {
  // The "C" locale upper-cases only A to Z; C.UTF-8 has the full Unicode case table and
  // exists on every current glibc, so matching does not depend on the host's setlocale.
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  return locale;
}

// ---- moving across file systems ---------------------------------------------------------

bool CopyFileData(int from, int to) {
  std::vector<char> buffer(0x8000);
  for (;;) {
    const ssize_t got = read(from, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;
    size_t written = 0;
    while (written < static_cast<size_t>(got)) {
      const ssize_t put = write(to, buffer.data() + written, static_cast<size_t>(got) - written);
      if (put < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (put == 0) {
        errno = ENOSPC;
        return false;
      }
      written += static_cast<size_t>(put);
    }
  }
}

// Copies a regular file to a new name (never replacing one), keeps its permission bits and
// times, and deletes the source. A failed copy leaves no partial target behind.
bool CopyAcrossFileSystems(const std::string& from, const std::string& to) {
  const int source = open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (source < 0) {
    RecordErrno(errno, &from);
    return false;
  }
  struct stat st {};
  if (fstat(source, &st) != 0 || !S_ISREG(st.st_mode)) {
    // Folders and special files are not moved between file systems.
    t_lastError = S_ISDIR(st.st_mode) ? kErrorNotSameDevice : kErrorAccessDenied;
    close(source);
    return false;
  }
  const int target =
      open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, (st.st_mode & 07777) | S_IWUSR);
  if (target < 0) {
    RecordErrno(errno, &to);
    close(source);
    return false;
  }
  int error = 0;
  if (!CopyFileData(source, target)) error = errno;
  if (error == 0) {
    const timespec times[2] = {st.st_atim, st.st_mtim};
    futimens(target, times);
    // The write bit was added so that the copy could be written; put the source's bits back.
    fchmod(target, st.st_mode & 07777);
    if (fsync(target) != 0) error = errno;
  }
  if (close(target) != 0 && error == 0 && errno != EINTR) error = errno;
  close(source);
  if (error != 0) {
    unlink(to.c_str());
    RecordErrno(error);
    return false;
  }
  if (unlink(from.c_str()) != 0) {
    RecordErrno(errno, &from);
    unlink(to.c_str());
    return false;
  }
  return true;
}

}  // namespace

// ---- last error -------------------------------------------------------------------------

uint32_t GetLastError() {
  return t_lastError;
}

void SetLastError(uint32_t error) {
  t_lastError = error;
}

// The one place where errno values become the Windows-numbered errors that callers test.
uint32_t ErrorFromErrno(int errnoValue) {
  switch (errnoValue) {
    case 0:
      return kErrorSuccess;
    case ENOENT:
      return kErrorFileNotFound;
    case ENOTDIR:
    case ELOOP:  // a loop of symbolic links leads nowhere
      return kErrorPathNotFound;
    case EMFILE:
    case ENFILE:
      return kErrorTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:  // a folder opened as a file
      return kErrorAccessDenied;
    case EBADF:
      return kErrorInvalidHandle;
    case ENOMEM:
      return kErrorNotEnoughMemory;
    case EXDEV:
      return kErrorNotSameDevice;
    case EROFS:
      return kErrorWriteProtect;
    case ENOMEDIUM:
    case ENXIO:
    case ENODEV:
    case EIO:  // what reads and writes on a medium that was pulled out give
      return kErrorNotReady;
    case EBUSY:
    case ETXTBSY:
      return kErrorSharingViolation;
    case EINVAL:
      return kErrorInvalidParameter;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:  // past the largest file the file system takes (FAT's 4 GB)
      return kErrorDiskFull;
    case ENOSYS:
    case EOPNOTSUPP:
      return kErrorCallNotImplemented;
    case ENOTEMPTY:
      return kErrorDirNotEmpty;
    case EEXIST:
      return kErrorAlreadyExists;
    case ENAMETOOLONG:
      return kErrorFilenameTooLong;
    default:
      return kErrorGeneralFailure;
  }
}

// ---- handles ----------------------------------------------------------------------------

FileHandle OpenFileHandle(std::u16string_view path, uint32_t access, uint32_t /*sharing*/,
                          uint32_t disposition, uint32_t flagsAndAttributes) {
  t_lastError = kErrorSuccess;
  const std::string systemPath = ToSystemPath(path);
  if (systemPath.empty()) {
    t_lastError = kErrorPathNotFound;
    return kInvalidHandle;
  }
  const bool reading = (access & kAccessRead) != 0;
  const bool writing = (access & kAccessWrite) != 0;
  // O_NONBLOCK keeps open() of a pipe from waiting for a writer; it is cleared again below
  // and means nothing for regular files.
  int flags = O_CLOEXEC | O_NONBLOCK;
  flags |= writing ? (reading ? O_RDWR : O_WRONLY) : O_RDONLY;
  const mode_t mode = (flagsAndAttributes & kFlagPrivate) != 0 ? 0600 : 0666;
  const bool backup = (flagsAndAttributes & kFlagBackupSemantics) != 0;

  int fd = -1;
  bool existed = false;
  switch (disposition) {
    case kCreateNew:
      // O_EXCL with O_CREAT fails on any name that exists, a symbolic link included, so a
      // planted link cannot redirect the new file.
      fd = open(systemPath.c_str(), flags | O_CREAT | O_EXCL, mode);
      if (fd < 0) {
        t_lastError = errno == EEXIST ? kErrorFileExists : ErrorFromErrno(errno);
        if (errno == ENOENT) RecordErrno(errno, &systemPath);
        return kInvalidHandle;
      }
      break;
    case kCreateAlways:
    case kOpenAlways: {
      if (!writing && disposition == kCreateAlways) {
        t_lastError = kErrorInvalidParameter;
        return kInvalidHandle;
      }
      const int existing = flags | (disposition == kCreateAlways ? O_TRUNC : 0);
      // Create exclusively, else open what is there; a name that disappears in between is
      // tried again. A dangling link fails both ways and is not followed to create a file.
      int error = ENOENT;
      for (int attempt = 0; attempt < 4 && fd < 0; ++attempt) {
        fd = open(systemPath.c_str(), flags | O_CREAT | O_EXCL, mode);
        if (fd >= 0) break;
        if (errno != EEXIST) {
          error = errno;
          break;
        }
        fd = open(systemPath.c_str(), existing);
        if (fd >= 0) {
          existed = true;
          break;
        }
        error = errno;
        if (error != ENOENT) break;
      }
      if (fd < 0) {
        RecordErrno(error, &systemPath);
        return kInvalidHandle;
      }
      break;
    }
    case kOpenExisting:
    case kTruncateExisting:
      if (disposition == kTruncateExisting) {
        if (!writing) {
          t_lastError = kErrorInvalidParameter;
          return kInvalidHandle;
        }
        flags |= O_TRUNC;
      }
      fd = open(systemPath.c_str(), flags);
      if (fd < 0 && errno == EISDIR && backup) {
        fd = open(systemPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      }
      if (fd < 0 && errno == EACCES && access == 0) {
        // An open for attributes only needs no read permission.
        fd = open(systemPath.c_str(), O_PATH | O_CLOEXEC);
      }
      if (fd < 0) {
        RecordErrno(errno, &systemPath);
        return kInvalidHandle;
      }
      break;
    default:
      t_lastError = kErrorInvalidParameter;
      return kInvalidHandle;
  }

  struct stat st {};
  if (fstat(fd, &st) != 0) {
    RecordErrno(errno);
    close(fd);
    return kInvalidHandle;
  }
  if ((S_ISDIR(st.st_mode) && !backup) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
    close(fd);
    t_lastError = kErrorAccessDenied;
    return kInvalidHandle;
  }
  const int statusFlags = fcntl(fd, F_GETFL);
  if (statusFlags >= 0) fcntl(fd, F_SETFL, statusFlags & ~O_NONBLOCK);
  if ((flagsAndAttributes & kFlagSequentialScan) != 0 && S_ISREG(st.st_mode)) {
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  t_lastError = existed ? kErrorAlreadyExists : kErrorSuccess;
  return static_cast<FileHandle>(fd);
}

bool CloseFileHandle(FileHandle handle) {
  t_lastError = kErrorSuccess;
  if (!ValidFd(handle)) {
    t_lastError = kErrorInvalidHandle;
    return false;
  }
  // Linux frees the descriptor even when close() reports an error, so it is never retried;
  // the error (late write errors of network file systems) is still passed on.
  if (close(FdOf(handle)) != 0 && errno != EINTR) {
    RecordErrno(errno);
    return false;
  }
  return true;
}

bool ReadFileData(FileHandle handle, void* buffer, uint32_t length, uint32_t& done) {
  t_lastError = kErrorSuccess;
  done = 0;
  if (!ValidFd(handle)) {
    t_lastError = kErrorInvalidHandle;
    return false;
  }
  auto* bytes = static_cast<char*>(buffer);
  while (done < length) {
    const ssize_t got = read(FdOf(handle), bytes + done, length - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      RecordErrno(errno);
      return false;
    }
    if (got == 0) break;
    done += static_cast<uint32_t>(got);
  }
  return true;
}

bool WriteFileData(FileHandle handle, const void* buffer, uint32_t length, uint32_t& done) {
  t_lastError = kErrorSuccess;
  done = 0;
  if (!ValidFd(handle)) {
    t_lastError = kErrorInvalidHandle;
    return false;
  }
  const auto* bytes = static_cast<const char*>(buffer);
  while (done < length) {
    const ssize_t put = write(FdOf(handle), bytes + done, length - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      RecordErrno(errno);
      return false;
    }
    if (put == 0) {
      t_lastError = kErrorDiskFull;
      return false;
    }
    done += static_cast<uint32_t>(put);
  }
  return true;
}

bool SeekFile(FileHandle handle, int64_t offset, SeekFrom from, uint64_t* newPosition) {
  t_lastError = kErrorSuccess;
  if (!ValidFd(handle)) {
    t_lastError = kErrorInvalidHandle;
    return false;
  }
  const int whence = from == SeekFrom::Begin     ? SEEK_SET
                     : from == SeekFrom::Current ? SEEK_CUR
                                                 : SEEK_END;
  const off_t position = lseek(FdOf(handle), static_cast<off_t>(offset), whence);
  if (position < 0) {
    RecordErrno(errno);
    return false;
  }
  if (newPosition != nullptr) *newPosition = static_cast<uint64_t>(position);
  return true;
}

bool GetFileSizeOf(FileHandle handle, uint64_t& size) {
  t_lastError = kErrorSuccess;
  struct stat st {};
  if (!ValidFd(handle) || fstat(FdOf(handle), &st) != 0) {
    if (ValidFd(handle)) {
      RecordErrno(errno);
    } else {
      t_lastError = kErrorInvalidHandle;
    }
    return false;
  }
  size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool SetEndOfFileHere(FileHandle handle) {
  uint64_t position = 0;
  if (!SeekFile(handle, 0, SeekFrom::Current, &position)) return false;
  if (ftruncate(FdOf(handle), static_cast<off_t>(position)) != 0) {
    RecordErrno(errno);
    return false;
  }
  return true;
}

bool SetFileTimes(FileHandle handle, const uint64_t* /*creation*/, const uint64_t* lastAccess,
                  const uint64_t* lastWrite) {
  t_lastError = kErrorSuccess;
  if (!ValidFd(handle)) {
    t_lastError = kErrorInvalidHandle;
    return false;
  }
  timespec times[2];
  times[0] = lastAccess != nullptr ? TimespecFromFileTime(*lastAccess) : timespec{0, UTIME_OMIT};
  times[1] = lastWrite != nullptr ? TimespecFromFileTime(*lastWrite) : timespec{0, UTIME_OMIT};
  if (lastAccess == nullptr && lastWrite == nullptr) {
    // Nothing that Linux keeps: the call stands for "may this handle change the file".
    const int statusFlags = fcntl(FdOf(handle), F_GETFL);
    if (statusFlags < 0) {
      RecordErrno(errno);
      return false;
    }
    if ((statusFlags & O_ACCMODE) == O_RDONLY) {
      t_lastError = kErrorAccessDenied;
      return false;
    }
    return true;
  }
  if (futimens(FdOf(handle), times) != 0) {
    RecordErrno(errno);
    return false;
  }
  return true;
}

bool GetFileInformation(FileHandle handle, FileInformation& info) {
  t_lastError = kErrorSuccess;
  if (!ValidFd(handle)) {
    t_lastError = kErrorInvalidHandle;
    return false;
  }
  ItemStatus status;
  if (!StatusAt(FdOf(handle), "", AT_EMPTY_PATH, status)) {
    RecordErrno(errno);
    return false;
  }
  // The name decides "hidden"; the descriptor's current name comes from /proc.
  std::string ownName;
  char link[PATH_MAX];
  const std::string proc = "/proc/self/fd/" + std::to_string(FdOf(handle));
  const ssize_t length = readlink(proc.c_str(), link, sizeof link - 1);
  if (length > 0) {
    const std::string_view target(link, static_cast<size_t>(length));
    const size_t slash = target.find_last_of('/');
    ownName = std::string(slash == std::string_view::npos ? target : target.substr(slash + 1));
  }
  info.attributes = AttributesOf(status.mode, ownName);
  info.creationTime = status.creationTime;
  info.size = status.size;
  info.device = status.device;
  info.inode = status.inode;
  // The file system's id stands for the volume serial number; it changes with the medium
  // for file systems that derive it from the volume (FAT and others keep it in the boot
  // sector) and with the device otherwise.
  struct statfs fs {};
  uint32_t serial = 0;
  if (fstatfs(FdOf(handle), &fs) == 0) {
    int words[2];
    static_assert(sizeof words == sizeof fs.f_fsid);
    std::memcpy(words, &fs.f_fsid, sizeof words);
    serial = static_cast<uint32_t>(words[0]) ^ static_cast<uint32_t>(words[1]);
  }
  if (serial == 0) serial = static_cast<uint32_t>(status.device ^ (status.device >> 32));
  info.volumeSerial = serial;
  return true;
}

// ---- directory listing ------------------------------------------------------------------

FileHandle FindFirst(std::u16string_view pathOrMask, FindRecord& record) {
  if (pathOrMask.empty()) {
    t_lastError = kErrorFileNotFound;
    return kInvalidHandle;
  }
  size_t lastSeparator = std::u16string_view::npos;
  for (size_t i = pathOrMask.size(); i > 0; --i) {
    if (pathOrMask[i - 1] == u'\\' || pathOrMask[i - 1] == u'/') {
      lastSeparator = i - 1;
      break;
    }
  }
  const std::u16string_view last = lastSeparator == std::u16string_view::npos
                                       ? pathOrMask
                                       : pathOrMask.substr(lastSeparator + 1);
  if (last.empty()) {
    // As on Windows, a name is needed: "dir/" is neither a file nor a mask.
    t_lastError = kErrorFileNotFound;
    return kInvalidHandle;
  }
  if (HasWildcard(last)) {
    const std::u16string_view folder = lastSeparator == std::u16string_view::npos
                                           ? std::u16string_view{}
                                           : pathOrMask.substr(0, lastSeparator + 1);
    return FindInFolder(ToSystemPath(folder), last, record);
  }
  return FindOne(ToSystemPath(pathOrMask), std::u16string(last), record);
}

bool FindNext(FileHandle searchHandle, FindRecord& record) {
  Search* search = SearchOf(searchHandle);
  if (search == nullptr) {
    t_lastError = kErrorInvalidHandle;
    return false;
  }
  if (search->next >= search->items.size()) {
    t_lastError = kErrorNoMoreFiles;
    return false;
  }
  record = search->items[search->next++];
  return true;
}

bool FindClose(FileHandle searchHandle) {
  Search* search = SearchOf(searchHandle);
  if (search == nullptr) {
    t_lastError = kErrorInvalidHandle;
    return false;
  }
  delete search;
  return true;
}

// ---- files and folders ------------------------------------------------------------------

bool CreateFolder(std::u16string_view path) {
  t_lastError = kErrorSuccess;
  const std::string systemPath = ToSystemPath(path);
  if (mkdir(systemPath.c_str(), 0777) != 0) {
    std::string trimmed = systemPath;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    RecordErrno(errno, &trimmed);
    return false;
  }
  return true;
}

bool RemoveFolder(std::u16string_view path) {
  t_lastError = kErrorSuccess;
  const std::string systemPath = ToSystemPath(path);
  if (rmdir(systemPath.c_str()) != 0) {
    RecordErrno(errno, &systemPath);
    return false;
  }
  return true;
}

bool RemoveFile(std::u16string_view path) {
  t_lastError = kErrorSuccess;
  const std::string systemPath = ToSystemPath(path);
  struct stat st {};
  if (lstat(systemPath.c_str(), &st) != 0) {
    RecordErrno(errno, &systemPath);
    return false;
  }
  if (S_ISDIR(st.st_mode) || (!S_ISLNK(st.st_mode) && (st.st_mode & S_IWUSR) == 0)) {
    t_lastError = kErrorAccessDenied;
    return false;
  }
  if (unlink(systemPath.c_str()) != 0) {
    RecordErrno(errno, &systemPath);
    return false;
  }
  return true;
}

bool MoveFileTo(std::u16string_view existing, std::u16string_view newName) {
  if (existing.empty() || newName.empty()) {
    t_lastError = kErrorInvalidParameter;
    return false;
  }
  t_lastError = kErrorSuccess;
  const std::string from = ToSystemPath(existing);
  const std::string to = ToSystemPath(newName);
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  int error = errno;
  if (error == EINVAL || error == ENOSYS) {
    // File systems without RENAME_NOREPLACE: the test and the rename are two steps there.
    struct stat st {};
    if (lstat(to.c_str(), &st) == 0) {
      t_lastError = kErrorAlreadyExists;
      return false;
    }
    if (rename(from.c_str(), to.c_str()) == 0) return true;
    error = errno;
  }
  if (error == EXDEV) return CopyAcrossFileSystems(from, to);
  if (error == ENOENT) {
    struct stat st {};
    RecordErrno(error, lstat(from.c_str(), &st) != 0 ? &from : &to);
    return false;
  }
  RecordErrno(error);
  return false;
}

bool ReplaceFileWith(std::u16string_view target, std::u16string_view source) {
  if (target.empty() || source.empty()) {
    t_lastError = kErrorInvalidParameter;
    return false;
  }
  t_lastError = kErrorSuccess;
  const uint32_t attributes = GetAttributes(target);
  if (attributes != kInvalidAttributes && (attributes & kAttrReadOnly) != 0) {
    t_lastError = kErrorAccessDenied;
    return false;
  }
  const std::string from = ToSystemPath(source);
  const std::string to = ToSystemPath(target);
  if (rename(from.c_str(), to.c_str()) == 0) return true;
  RecordErrno(errno);
  return false;
}

uint32_t GetAttributes(std::u16string_view path) {
  t_lastError = kErrorSuccess;
  const std::string systemPath = ToSystemPath(path);
  ItemStatus status;
  if (systemPath.empty() || !FoundStatusAt(AT_FDCWD, systemPath.c_str(), status)) {
    if (systemPath.empty()) {
      t_lastError = kErrorFileNotFound;
    } else {
      RecordErrno(errno, &systemPath);
    }
    return kInvalidAttributes;
  }
  return AttributesOf(status.mode, OwnName(systemPath));
}

bool SetAttributes(std::u16string_view path, uint32_t attributes) {
  t_lastError = kErrorSuccess;
  const std::string systemPath = ToSystemPath(path);
  struct stat st {};
  if (lstat(systemPath.c_str(), &st) != 0) {
    RecordErrno(errno, &systemPath);
    return false;
  }
  // A link has no bits of its own to set, and going through it would change another file:
  // a link planted where a file is extracted must not make its target writable.
  if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) return true;
  mode_t mode = st.st_mode & 07777;
  if ((attributes & kAttrReadOnly) != 0) {
    mode &= static_cast<mode_t>(~(S_IWUSR | S_IWGRP | S_IWOTH));
  } else {
    mode |= S_IWUSR;
  }
  if (mode == (st.st_mode & 07777)) return true;
  if (chmod(systemPath.c_str(), mode) != 0) {
    RecordErrno(errno, &systemPath);
    return false;
  }
  return true;
}

std::u16string GetFullPath(std::u16string_view path) {
  t_lastError = kErrorSuccess;
  std::string systemPath = ToSystemPath(path);
  if (systemPath.empty()) {
    t_lastError = kErrorPathNotFound;
    return {};
  }
  if (systemPath[0] != '/') {
    std::string cwd(PATH_MAX, '\0');
    if (getcwd(cwd.data(), cwd.size()) == nullptr) {
      RecordErrno(errno);
      return {};
    }
    cwd.resize(std::strlen(cwd.c_str()));
    systemPath = cwd + "/" + systemPath;
  }
  std::vector<std::string_view> parts;
  const std::string_view text = systemPath;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view part = text.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string full;
  for (const std::string_view part : parts) {
    full += '/';
    full += part;
  }
  if (full.empty() || text.back() == '/') full += '/';
  return FromSystemPath(full);
}

std::u16string GetTempFolder() {
  t_lastError = kErrorSuccess;
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  if (folder.back() != '/') folder += '/';
  return FromSystemPath(folder);
}

std::u16string GetModulePath() {
  t_lastError = kErrorSuccess;
  std::string buffer(PATH_MAX, '\0');
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (length <= 0) {
    RecordErrno(length < 0 ? errno : ENOENT);
    return {};
  }
  buffer.resize(static_cast<size_t>(length));
  return FromSystemPath(buffer);
}

char16_t ToUpper(char16_t c) {
  // Surrogate halves are no characters of their own.
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  const locale_t locale = UnicodeLocale();
  const wint_t upper = locale != locale_t{} ? towupper_l(c, locale) : towupper(c);
  return upper <= 0xFFFF ? static_cast<char16_t>(upper) : c;
}

uint32_t GetTickCount() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t ms =
      static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec / 1000000);
  return static_cast<uint32_t>(ms);
}

bool IsLockedForWriting(std::u16string_view path) {
  t_lastError = kErrorSuccess;
  const std::string systemPath = ToSystemPath(path);
  const int fd = open(systemPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    RecordErrno(errno, &systemPath);
    return false;
  }
  // Probing with a read lock: only a write lock held elsewhere conflicts with it, so the
  // answer is "someone holds a write lock", not "someone holds any lock".
  struct flock probe {};
  probe.l_type = F_RDLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 0;
  probe.l_len = 0;  // the whole file
  bool locked = false;
  if (fcntl(fd, F_GETLK, &probe) == 0) {
    locked = probe.l_type == F_WRLCK;
  } else {
    RecordErrno(errno);
  }
  close(fd);
  return locked;
}

// ---- name conversion --------------------------------------------------------------------

std::string ToSystemPath(std::u16string_view path) {
  std::string text = WideToUtf8(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

std::u16string FromSystemPath(std::string_view path) {
  return Utf8ToWide(path);
}

}  // namespace tarnex
