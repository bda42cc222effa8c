// The `tarnex` program with one folder standing in for a removable drive, for the tests of
// spanned archives and of the disk prompts. TARNEX_TEST_DRIVE names the folder and
// TARNEX_TEST_DISK_CAPACITY the size of every disk; the disk's label lives in the file
// "<folder>.label" beside it. The test plays the person at the drive: it swaps the folder
// (and its label file) for another disk's when the program asks, then answers the prompt.
// Everything else is the real host (tarnex::cli::Main).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "cli_main.h"
#include "storage/code_page.h"
#include "storage/platform_files.h"
#include "storage/volume_services.h"

namespace {

namespace fs = std::filesystem;

class FolderDrive : public tarnex::VolumeServices {
 public:
  FolderDrive(fs::path mount, uint64_t capacity)
      : mount_(Normal(mount)),
        capacity_(capacity),
        previous_(tarnex::InstallVolumeServices(this)) {}
  ~FolderDrive() override { tarnex::InstallVolumeServices(previous_); }

  int DriveKind(std::u16string_view path) override {
    return OnDrive(path) ? tarnex::kDriveRemovable : previous_->DriveKind(path);
  }
  bool FreeSpace(std::u16string_view path, uint64_t& freeBytes) override {
    if (!OnDrive(path)) return previous_->FreeSpace(path, freeBytes);
    uint64_t used = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator it(mount_, error), end; !error && it != end;
         it.increment(error)) {
      if (it->is_regular_file(error)) used += it->file_size(error);
    }
    freeBytes = used >= capacity_ ? 0 : capacity_ - used;
    return true;
  }
  bool GetLabel(std::u16string_view path, std::u16string& label) override {
    if (!OnDrive(path)) return previous_->GetLabel(path, label);
    std::ifstream in(LabelFile());
    label = tarnex::Utf8ToWide(
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    return true;
  }
  bool SetLabel(std::u16string_view path, std::optional<std::u16string_view> label) override {
    if (!OnDrive(path)) return previous_->SetLabel(path, label);
    std::error_code error;
    if (!label) return fs::remove(LabelFile(), error) || !error;
    std::ofstream(LabelFile()) << tarnex::WideToUtf8(*label);
    return true;
  }

 private:
  static fs::path Normal(const fs::path& path) {
    std::string text = fs::absolute(path).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
  }
  bool OnDrive(std::u16string_view path) const {
    const std::string text = Normal(tarnex::ToSystemPath(path)).string();
    const std::string mount = mount_.string();
    return text == mount || (text.starts_with(mount) && text[mount.size()] == '/');
  }
  fs::path LabelFile() const { return mount_.string() + ".label"; }

  fs::path mount_;
  uint64_t capacity_;
  tarnex::VolumeServices* previous_;
};

}  // namespace

int main(int argc, char** argv) {
  const char* drive = std::getenv("TARNEX_TEST_DRIVE");
  const char* capacity = std::getenv("TARNEX_TEST_DISK_CAPACITY");
  if (drive == nullptr || capacity == nullptr) return 70;
  FolderDrive folderDrive(drive, std::strtoull(capacity, nullptr, 10));
  return tarnex::cli::Main(argc, argv);
}
