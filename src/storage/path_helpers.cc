#include "storage/path_helpers.h"

#include <cstdio>
#include <mutex>

#include "storage/platform_files.h"

namespace tarnex {
namespace {

constexpr size_t kNone = std::u16string_view::npos;

size_t FindSeparator(std::u16string_view text, size_t from) {
  for (size_t i = from; i < text.size(); ++i) {
    if (IsSeparator(text[i])) return i;
  }
  return kNone;
}

// Length of the root of `path`: a server and share ("\\server\share\", or all of a path
// that has no separator after the share), a drive ("C:" or "C:\"), or on Linux the single
// separator that begins an absolute path. An absolute Linux path is the counterpart of a
// path on a drive: its root is what StripRoot takes away, so that names stored in archives
// never begin with a separator.
size_t RootLength(std::u16string_view path) {
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    const size_t afterServer = FindSeparator(path, 2);
    if (afterServer == kNone) return path.size();
    const size_t afterShare = FindSeparator(path, afterServer + 1);
    return afterShare == kNone ? path.size() : afterShare + 1;
  }
  if (path.size() >= 2 && path[1] == u':') {
    return path.size() >= 3 && IsSeparator(path[2]) ? 3 : 2;
  }
  if (!path.empty() && IsSeparator(path[0])) return 1;
  return 0;
}

size_t FirstWildcard(std::u16string_view mask) {
  return mask.find_first_of(u"*?");
}

// The last separator before `end`, or kNone.
size_t LastSeparatorBefore(std::u16string_view text, size_t end) {
  for (size_t i = end; i > 0; --i) {
    if (IsSeparator(text[i - 1])) return i - 1;
  }
  return kNone;
}

// After a create that failed with "already exists": true when what exists is a folder.
bool ExistsAsFolder(std::u16string_view path) {
  const uint32_t attributes = GetAttributes(path);
  SetLastError(kErrorAlreadyExists);
  return attributes != kInvalidAttributes && (attributes & kAttrFolder) != 0;
}

std::mutex& TempNameLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

void SplitPath(std::u16string_view path, std::u16string* root, std::u16string* folder,
               std::u16string* name) {
  const size_t rootLength = RootLength(path);
  const std::u16string_view rest = path.substr(rootLength);
  const size_t last = LastSeparatorBefore(rest, rest.size());
  const size_t folderLength = last == kNone ? 0 : last + 1;
  if (root != nullptr) root->assign(path.substr(0, rootLength));
  if (folder != nullptr) folder->assign(rest.substr(0, folderLength));
  if (name != nullptr) name->assign(rest.substr(folderLength));
}

void SplitFullPath(std::u16string_view path, std::u16string* root, std::u16string* folder,
                   std::u16string* name) {
  SplitPath(GetFullPath(path), root, folder, name);
}

std::u16string StripRoot(std::u16string_view path) {
  return std::u16string(path.substr(RootLength(path)));
}

std::u16string MaskFolder(std::u16string_view mask) {
  const size_t wildcard = FirstWildcard(mask);
  if (wildcard == kNone) return std::u16string(mask);
  const size_t separator = LastSeparatorBefore(mask, wildcard);
  return separator == kNone ? std::u16string() : std::u16string(mask.substr(0, separator + 1));
}

std::u16string MaskPattern(std::u16string_view mask) {
  const size_t wildcard = FirstWildcard(mask);
  if (wildcard == kNone) return {};
  const size_t separator = LastSeparatorBefore(mask, wildcard);
  return std::u16string(mask.substr(separator == kNone ? 0 : separator + 1));
}

std::u16string DropFirstComponent(std::u16string_view path) {
  const size_t separator = FindSeparator(path, 0);
  return separator == kNone ? std::u16string() : std::u16string(path.substr(separator + 1));
}

std::u16string MakeTempFileName(std::u16string_view folder) {
  std::u16string name;
  if (folder.empty()) {
    name = GetTempFolder();
  } else {
    name.assign(folder);
    if (!IsSeparator(name.back())) name += u'\\';
  }
  uint32_t tick = 0;
  {
    // Holding the lock until the tick has moved on means that no other call in this process
    // can read the same tick: each value is used once.
    std::lock_guard<std::mutex> guard(TempNameLock());
    tick = GetTickCount();
    while (GetTickCount() == tick) {
    }
  }
  char digits[16];
  std::snprintf(digits, sizeof digits, "_Z%06u", static_cast<unsigned>(tick % 999999));
  for (const char* c = digits; *c != '\0'; ++c) name += static_cast<char16_t>(*c);
  return name;
}

bool CreateFolderPath(std::u16string_view path) {
  if (CreateFolder(path)) return true;
  const uint32_t error = GetLastError();
  if (error == kErrorPathNotFound || error == kErrorFileNotFound) {
    // The parent: cut back from the second-last character (so a trailing separator is
    // passed over) to the separator before it, and that separator too.
    if (path.size() < 2) return false;
    const size_t separator = LastSeparatorBefore(path, path.size() - 1);
    if (separator == kNone || separator == 0) return false;
    if (!CreateFolderPath(path.substr(0, separator))) return false;
    if (CreateFolder(path)) return true;
    return GetLastError() == kErrorAlreadyExists && ExistsAsFolder(path);
  }
  // A file of that name is no folder, though creating one says "already exists".
  return error == kErrorAlreadyExists && ExistsAsFolder(path);
}

bool GetFileTimeLocal(EntryTime& time, std::u16string_view path, int which) {
  if (which < 0 || which > 2) return false;
  FindRecord record;
  const FileHandle search = FindFirst(path, record);
  if (search == kInvalidHandle) return false;
  FindClose(search);
  const uint64_t utc = which == 0   ? record.lastWriteTime
                       : which == 1 ? record.lastAccessTime
                                    : record.creationTime;
  const std::optional<CalendarTime> local = FileTimeToCalendar(FileTimeToLocalFileTime(utc));
  if (!local) return false;
  time = EntryTime::FromCalendar(*local);
  return true;
}

bool SetFileTimeLocal(const EntryTime& time, std::u16string_view path, int which) {
  const FileHandle file =
      OpenFileHandle(path, kAccessWrite, kShareRead | kShareWrite, kOpenExisting, 0);
  if (file == kInvalidHandle) return false;
  const uint64_t utc = LocalFileTimeToFileTime(CalendarToFileTime(time.time).value_or(0));
  bool ok = false;
  switch (which) {
    case 0:
      ok = SetFileTimes(file, nullptr, nullptr, &utc);
      break;
    case 1:
      ok = SetFileTimes(file, nullptr, &utc, nullptr);
      break;
    case 2:
      // Linux keeps the creation (birth) time of a file but offers no call to set it.
      SetLastError(kErrorCallNotImplemented);
      break;
    default:
      break;
  }
  const uint32_t error = GetLastError();
  CloseFileHandle(file);
  SetLastError(error);
  return ok;
}

std::u16string ContainedPath(std::u16string_view path) {
  const std::u16string rest = StripRoot(path);
  std::u16string out;
  size_t start = 0;
  while (start < rest.size()) {
    size_t end = start;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    const std::u16string_view component(rest.data() + start, end - start);
    if (!component.empty() && component != u"." && component != u"..") {
      if (!out.empty()) out.push_back(u'\\');
      out.append(component);
    }
    start = end + 1;
  }
  if (!out.empty() && !rest.empty() && IsSeparator(rest.back())) out.push_back(u'\\');
  return out;
}

}  // namespace tarnex
