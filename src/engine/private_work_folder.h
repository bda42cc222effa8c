// PrivateWorkFolder: a folder of this process's own in the system's temporary folder, for
// a file extracted ahead of its real destination (the version rule). Owns the folder and
// the file named in it; removes both when destroyed unless Keep() was called. One thread.
#pragma once

#include <string>
#include <string_view>

#include "storage/path_helpers.h"
#include "storage/platform_files.h"

namespace tarnex {

// A folder of our own, made fresh in the system's temporary folder, for a file extracted
// ahead of its real destination. The shared temporary folder is writable by everyone, and
// a file at a guessable name there could be replaced by a link between the moment the
// destination deletes what stands at the name and the moment it creates the file; inside a
// folder that only this process made, nobody else can put anything. The folder and what
// was extracted into it go when the object does, unless Keep() was called.
class PrivateWorkFolder {
 public:
  PrivateWorkFolder() = default;
  ~PrivateWorkFolder() {
    if (folder.empty()) return;
    if (!kept && !file.empty()) {
      SetAttributes(file, kAttrNormal);
      RemoveFile(file);
    }
    RemoveFolder(folder);  // fails harmlessly when a kept file is still inside
  }
  PrivateWorkFolder(const PrivateWorkFolder&) = delete;
  PrivateWorkFolder& operator=(const PrivateWorkFolder&) = delete;

  // Makes the folder (never over anything that stands at its name) and names a file in it
  // after the name part of `destination`. False when no folder could be made.
  bool Create(std::u16string_view destination) {
    for (int attempt = 0; attempt < 8 && folder.empty(); ++attempt) {
      std::u16string candidate = MakeTempFileName(u"");
      if (CreateFolder(candidate)) folder = std::move(candidate);
    }
    if (folder.empty()) return false;
    std::u16string name;
    SplitPath(destination, nullptr, nullptr, &name);
    if (name.empty()) name = u"extracted";
    file = folder + u'/' + name;
    return true;
  }
  const std::u16string& File() const { return file; }
  // Leaves the file where it is (it could not be moved to its destination).
  void Keep() { kept = true; }

 private:
  std::u16string folder;
  std::u16string file;
  bool kept = false;
};

}  // namespace tarnex
