// FakeVolumes: a stand-in for the volume services in which ordinary folders act as drives
// with swappable disks, for tests of split and spanned archives (and of hosts that write
// them). A drive is a folder declared with a drive kind (2, removable, by default); the disk
// in it has a capacity and a label. Its free space is the capacity less the sizes of the
// files in the folder, so it falls as files are written. Taking a disk out and putting
// another in (InsertDisk) swaps the folder's contents with the stored contents of the other
// disk, so a test's disk request can play the user at the drive.
//
// Paths outside every declared drive are answered by the services that were installed
// before. Constructing a FakeVolumes installs it; destroying it puts the previous services
// back. Test code only; one thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "storage/platform_files.h"
#include "storage/volume_services.h"

namespace tarnex {

class FakeVolumes : public VolumeServices {
 public:
  struct Disk {
    uint64_t capacity = 0;
    std::optional<std::u16string> label;  // nullopt: no label
  };

  FakeVolumes() : previous_(InstallVolumeServices(this)) {}
  ~FakeVolumes() override { InstallVolumeServices(previous_); }
  FakeVolumes(const FakeVolumes&) = delete;
  FakeVolumes& operator=(const FakeVolumes&) = delete;

  // Declares `folder` (created when missing) a drive of `kind` holding a first disk (number
  // 0) with `capacity` bytes and `label`. The disks that are out of the drive are kept in
  // `store` (created when missing; a sibling of the folder by default).
  void AddDrive(const std::filesystem::path& folder, uint64_t capacity,
                std::optional<std::u16string> label, int kind = kDriveRemovable,
                std::filesystem::path store = {}) {
    Drive drive;
    drive.mount = Normal(folder);
    drive.store =
        store.empty() ? std::filesystem::path(drive.mount.string() + ".disks") : Normal(store);
    drive.kind = kind;
    drive.disks.push_back(Disk{capacity, std::move(label)});
    std::filesystem::create_directories(drive.mount);
    std::filesystem::create_directories(drive.store);
    drives_[drive.mount.string()] = std::move(drive);
  }

  // A new blank disk for the drive, kept out of it; returns its number.
  int AddDisk(const std::filesystem::path& folder, uint64_t capacity,
              std::optional<std::u16string> label) {
    Drive& drive = DriveAt(folder);
    drive.disks.push_back(Disk{capacity, std::move(label)});
    const int number = static_cast<int>(drive.disks.size()) - 1;
    std::filesystem::create_directories(StoredContents(drive, number));
    return number;
  }

  // Takes the disk in the drive out (its files are kept) and puts disk `number` in.
  void InsertDisk(const std::filesystem::path& folder, int number) {
    Drive& drive = DriveAt(folder);
    if (number == drive.current) return;
    std::filesystem::rename(drive.mount, StoredContents(drive, drive.current));
    const std::filesystem::path incoming = StoredContents(drive, number);
    std::filesystem::create_directories(incoming);
    std::filesystem::rename(incoming, drive.mount);
    drive.current = number;
  }

  // Adds a blank disk and puts it in the drive; returns its number.
  int InsertNewDisk(const std::filesystem::path& folder, uint64_t capacity,
                    std::optional<std::u16string> label) {
    const int number = AddDisk(folder, capacity, std::move(label));
    InsertDisk(folder, number);
    return number;
  }

  int CurrentDisk(const std::filesystem::path& folder) { return DriveAt(folder).current; }
  Disk& DiskOf(const std::filesystem::path& folder, int number) {
    return DriveAt(folder).disks.at(static_cast<size_t>(number));
  }
  // Where the files of a disk that is out of the drive are kept.
  std::filesystem::path ContentsOf(const std::filesystem::path& folder, int number) {
    Drive& drive = DriveAt(folder);
    return number == drive.current ? drive.mount : StoredContents(drive, number);
  }
  // Bytes the files in the drive take up.
  uint64_t UsedBytes(const std::filesystem::path& folder) { return Usage(DriveAt(folder).mount); }

  // ---- VolumeServices ----------------------------------------------------------------------

  int DriveKind(std::u16string_view path) override {
    if (Drive* drive = DriveHolding(path)) return drive->kind;
    return previous_ != nullptr ? previous_->DriveKind(path) : kDriveFixed;
  }

  bool FreeSpace(std::u16string_view path, uint64_t& freeBytes) override {
    if (Drive* drive = DriveHolding(path)) {
      const uint64_t capacity = drive->disks[static_cast<size_t>(drive->current)].capacity;
      const uint64_t used = Usage(drive->mount);
      freeBytes = used >= capacity ? 0 : capacity - used;
      return true;
    }
    return previous_ != nullptr && previous_->FreeSpace(path, freeBytes);
  }

  bool GetLabel(std::u16string_view path, std::u16string& label) override {
    if (Drive* drive = DriveHolding(path)) {
      label = drive->disks[static_cast<size_t>(drive->current)].label.value_or(u"");
      return true;
    }
    return previous_ != nullptr && previous_->GetLabel(path, label);
  }

  bool SetLabel(std::u16string_view path, std::optional<std::u16string_view> label) override {
    if (Drive* drive = DriveHolding(path)) {
      auto& slot = drive->disks[static_cast<size_t>(drive->current)].label;
      if (label) {
        slot = std::u16string(*label);
      } else {
        slot.reset();
      }
      ++labelsSet;
      return true;
    }
    return previous_ != nullptr && previous_->SetLabel(path, label);
  }

  int labelsSet = 0;  // SetLabel calls answered for a declared drive

 private:
  struct Drive {
    std::filesystem::path mount;
    std::filesystem::path store;
    int kind = kDriveRemovable;
    int current = 0;
    std::vector<Disk> disks;
  };

  static std::filesystem::path Normal(const std::filesystem::path& path) {
    std::filesystem::path normal = std::filesystem::absolute(path).lexically_normal();
    std::string text = normal.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
  }

  static std::filesystem::path StoredContents(const Drive& drive, int number) {
    return drive.store / ("disk" + std::to_string(number));
  }

  static uint64_t Usage(const std::filesystem::path& folder) {
    uint64_t total = 0;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
      if (it->is_regular_file(error) && !it->is_symlink(error)) total += it->file_size(error);
    }
    return total;
  }

  Drive& DriveAt(const std::filesystem::path& folder) {
    return drives_.at(Normal(folder).string());
  }

  Drive* DriveHolding(std::u16string_view path) {
    const std::string text = Normal(ToSystemPath(path)).string();
    for (auto& [mount, drive] : drives_) {
      if (text == mount ||
          (text.size() > mount.size() && text.compare(0, mount.size(), mount) == 0 &&
           text[mount.size()] == '/')) {
        return &drive;
      }
    }
    return nullptr;
  }

  VolumeServices* previous_ = nullptr;
  std::map<std::string, Drive> drives_;
};

}  // namespace tarnex
