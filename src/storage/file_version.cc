// Reads the fixed file version out of a PE file (Microsoft's "PE Format" document
// gives the headers, the section table and the resource directory; the version block is
// VS_VERSIONINFO with its VS_FIXEDFILEINFO). The file is read piece by piece at the
// offsets its headers give, and each piece is checked to lie inside the file, so damaged
// or hostile files only ever give "no version block".

#include "storage/file_version.h"

#include <array>
#include <cstring>
#include <vector>

#include "storage/platform_files.h"

namespace tarnex {
namespace {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads exactly `length` bytes at `offset`; false when they are not all there.
  virtual bool Read(uint64_t offset, void* out, size_t length) = 0;
};

class SpanSource final : public ByteSource {
 public:
  explicit SpanSource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  bool Read(uint64_t offset, void* out, size_t length) override {
    if (offset > bytes_.size() || length > bytes_.size() - offset) return false;
    if (length != 0) std::memcpy(out, bytes_.data() + offset, length);
    return true;
  }

 private:
  std::span<const uint8_t> bytes_;
};

class FileSource final : public ByteSource {
 public:
  explicit FileSource(FileHandle file) : file_(file) {
    if (!GetFileSizeOf(file, size_)) size_ = 0;
  }
  bool Read(uint64_t offset, void* out, size_t length) override {
    if (offset > size_ || length > size_ - offset || length > UINT32_MAX) return false;
    uint32_t done = 0;
    return SeekFile(file_, static_cast<int64_t>(offset), SeekFrom::Begin, nullptr) &&
           ReadFileData(file_, out, static_cast<uint32_t>(length), done) && done == length;
  }

 private:
  FileHandle file_;
  uint64_t size_ = 0;
};

uint16_t Le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

constexpr uint32_t kResourceTypeVersion = 16;  // RT_VERSION
constexpr uint32_t kVersionResourceId = 1;     // VS_VERSION_INFO
constexpr uint32_t kFixedInfoSignature = 0xFEEF04BD;
constexpr uint32_t kHighBit = 0x80000000;
constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kFixedInfoSize = 52;

struct Section {
  uint32_t virtualAddress;
  uint32_t virtualSize;
  uint32_t rawSize;
  uint32_t rawOffset;
};

class PeReader {
 public:
  explicit PeReader(ByteSource& source) : source_(source) {}

  bool ReadVersion(FileVersion& version) {
    uint32_t resourceRva = 0;
    if (!ReadHeaders(resourceRva)) return false;
    // Type, then name, then language: three levels of the resource tree.
    uint32_t entry = 0;
    if (!FindEntry(0, kResourceTypeVersion, entry) || (entry & kHighBit) == 0) return false;
    // The version block has the id 1 by convention; some linkers' resource scripts give it
    // another, and then the first block of the type is the one there is.
    const uint32_t names = entry & ~kHighBit;
    if (!FindEntry(names, kVersionResourceId, entry) && !FirstEntry(names, entry)) return false;
    if ((entry & kHighBit) == 0) return false;
    // Any language will do; the first is taken.
    if (!FirstEntry(entry & ~kHighBit, entry) || (entry & kHighBit) != 0) return false;
    uint8_t data[16];
    if (!ReadRva(uint64_t{resourceRva_} + entry, data, sizeof data)) return false;
    return ReadVersionBlock(Le32(data), Le32(data + 4), version);
  }

 private:
  bool ReadHeaders(uint32_t& resourceRva) {
    uint8_t dos[64];
    if (!source_.Read(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return false;
    const uint64_t pe = Le32(dos + 0x3C);
    uint8_t header[24];  // "PE\0\0" and the COFF file header
    if (!source_.Read(pe, header, sizeof header) || std::memcmp(header, "PE\0\0", 4) != 0) {
      return false;
    }
    const uint16_t sectionCount = Le16(header + 6);
    const uint16_t optionalSize = Le16(header + 20);
    const uint64_t optional = pe + sizeof header;
    uint8_t magic[2];
    if (!source_.Read(optional, magic, sizeof magic)) return false;
    // PE32 and PE32+ differ in where the count of data directories and the directories are.
    size_t countAt = 0;
    if (Le16(magic) == 0x10B) {
      countAt = 92;
    } else if (Le16(magic) == 0x20B) {
      countAt = 108;
    } else {
      return false;
    }
    const size_t resourceAt = countAt + 4 + 2 * 8;  // the third directory
    if (optionalSize < resourceAt + 8) return false;
    uint8_t count[4];
    uint8_t directory[8];
    if (!source_.Read(optional + countAt, count, sizeof count) || Le32(count) < 3 ||
        !source_.Read(optional + resourceAt, directory, sizeof directory)) {
      return false;
    }
    resourceRva = Le32(directory);
    if (resourceRva == 0 || Le32(directory + 4) == 0) return false;
    resourceRva_ = resourceRva;

    const uint64_t table = optional + optionalSize;
    sections_.reserve(sectionCount);
    for (uint16_t i = 0; i < sectionCount; ++i) {
      uint8_t raw[kSectionHeaderSize];
      if (!source_.Read(table + uint64_t{i} * kSectionHeaderSize, raw, sizeof raw)) return false;
      sections_.push_back({Le32(raw + 12), Le32(raw + 8), Le32(raw + 16), Le32(raw + 20)});
    }
    return true;
  }

  // Reads bytes by their address in the loaded image: from the section that holds them,
  // and only from the part of it that the file holds.
  bool ReadRva(uint64_t rva, void* out, size_t length) {
    for (const Section& s : sections_) {
      const uint64_t extent = s.virtualSize != 0 ? s.virtualSize : s.rawSize;
      if (rva < s.virtualAddress || rva - s.virtualAddress >= extent) continue;
      const uint64_t inSection = rva - s.virtualAddress;
      if (inSection > s.rawSize || length > s.rawSize - inSection) return false;
      return source_.Read(uint64_t{s.rawOffset} + inSection, out, length);
    }
    return false;
  }

  // The entries of the resource directory at `offset` (from the start of the resources).
  bool DirectoryCount(uint32_t offset, uint32_t& count) {
    uint8_t header[16];
    if (!ReadRva(uint64_t{resourceRva_} + offset, header, sizeof header)) return false;
    count = uint32_t{Le16(header + 12)} + Le16(header + 14);
    return true;
  }

  bool EntryAt(uint32_t directory, uint32_t index, uint32_t& name, uint32_t& target) {
    uint8_t entry[8];
    if (!ReadRva(uint64_t{resourceRva_} + directory + 16 + uint64_t{index} * 8, entry,
                 sizeof entry)) {
      return false;
    }
    name = Le32(entry);
    target = Le32(entry + 4);
    return true;
  }

  bool FindEntry(uint32_t directory, uint32_t id, uint32_t& target) {
    uint32_t count = 0;
    if (!DirectoryCount(directory, count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t name = 0;
      if (!EntryAt(directory, i, name, target)) return false;
      if (name == id) return true;  // a named entry has the high bit set and never matches
    }
    return false;
  }

  bool FirstEntry(uint32_t directory, uint32_t& target) {
    uint32_t count = 0;
    uint32_t name = 0;
    return DirectoryCount(directory, count) && count > 0 && EntryAt(directory, 0, name, target);
  }

  // VS_VERSIONINFO: length, value length, type, the key "VS_VERSION_INFO" in UTF-16 with its
  // terminator, padding to a 32-bit boundary, then VS_FIXEDFILEINFO as the value.
  bool ReadVersionBlock(uint32_t rva, uint32_t size, FileVersion& version) {
    static constexpr char kKey[] = "VS_VERSION_INFO";
    constexpr size_t keyAt = 6;
    constexpr size_t keySize = sizeof kKey * 2;  // with the terminator
    constexpr size_t valueAt = (keyAt + keySize + 3) & ~size_t{3};
    std::array<uint8_t, valueAt + kFixedInfoSize> block{};
    if (size < block.size() || !ReadRva(rva, block.data(), block.size())) return false;
    const uint16_t length = Le16(block.data());
    const uint16_t valueLength = Le16(block.data() + 2);
    if (length < block.size() || valueLength < kFixedInfoSize) return false;
    for (size_t i = 0; i < sizeof kKey; ++i) {
      if (Le16(block.data() + keyAt + 2 * i) != static_cast<uint8_t>(kKey[i])) return false;
    }
    const uint8_t* fixed = block.data() + valueAt;
    if (Le32(fixed) != kFixedInfoSignature) return false;
    const uint32_t high = Le32(fixed + 8);  // dwFileVersionMS
    const uint32_t low = Le32(fixed + 12);  // dwFileVersionLS
    version.major = static_cast<uint16_t>(high >> 16);
    version.minor = static_cast<uint16_t>(high);
    version.build = static_cast<uint16_t>(low >> 16);
    version.revision = static_cast<uint16_t>(low);
    return true;
  }

  ByteSource& source_;
  uint32_t resourceRva_ = 0;
  std::vector<Section> sections_;
};

bool ParseFrom(ByteSource& source, FileVersion& version) {
  version = FileVersion{};
  FileVersion found;
  if (!PeReader(source).ReadVersion(found)) return false;
  version = found;
  return true;
}

}  // namespace

bool ParseVersionResource(std::span<const uint8_t> image, FileVersion& version) {
  SpanSource source(image);
  return ParseFrom(source, version);
}

bool GetFileVersion(std::optional<std::u16string_view> path, FileVersion& version) {
  version = FileVersion{};
  if (!path) {
    version = kModuleVersion;
    return true;
  }
  const FileHandle file =
      OpenFileHandle(*path, kAccessRead, kShareRead | kShareWrite, kOpenExisting, 0);
  if (file == kInvalidHandle) return false;
  FileSource source(file);
  const bool found = ParseFrom(source, version);
  CloseFileHandle(file);
  return found;
}

}  // namespace tarnex
