// Fuzz target: the archive directory reader over arbitrary bytes. The bytes become a file
// (the reader works on files), the directory is read with no selection, and every entry's
// local header and data descriptor are looked up, as unzipping would.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/operation_status.h"
#include "format/zip_archive.h"
#include "format/zip_entry.h"
#include "selection/file_mask_list.h"
#include "storage/code_page.h"
#include "storage/disk_spanning.h"

namespace {

// The input lives alone in a folder of its own and has a name with an extension: the stream
// takes the files beside an archive whose name it can number as its part files, and in a
// shared temporary folder those would be whatever other runs left there.
struct InputFile {
  std::string folder;
  std::string path;
};

const InputFile& Input() {
  // Never destroyed: the exit handler below still needs the names.
  static const InputFile* input = [] {
    auto* made = new InputFile;
    made->folder = "/tmp/tarnex-fuzz-XXXXXX";
    if (mkdtemp(made->folder.data()) == nullptr) made->folder = ".";
    made->path = made->folder + "/input.zip";
    std::atexit([] {
      unlink(Input().path.c_str());
      rmdir(Input().folder.c_str());
    });
    return made;
  }();
  return *input;
}

const std::string& InputPath() {
  return Input().path;
}

bool WriteInput(const uint8_t* data, size_t size) {
  int fd = open(InputPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  return done == size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnex;
  if (!WriteInput(data, size)) return 0;
  ZipArchive archive(nullptr);
  OperationStatus status;
  const FileMaskList none;
  if (archive.Open(status, Utf8ToWide(InputPath()), false, u"", tdsRemovableDrivesOnly, 0) &&
      archive.OpenDirectory(status, none, none, true, nullptr, true, false)) {
    for (auto& entry : archive) {
      status.BeginStep(entry.get());
      if (archive.FindLocalHeader(status, *entry)) archive.FindDataDescriptor(status, *entry);
      if (status.LastStepWasError()) break;
    }
  }
  archive.Close(status, false);
  archive.Clear();
  return 0;
}
