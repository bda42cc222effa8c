// ArchiveBuilder: zip archives made in memory for tests, written byte by byte from the
// published layout (APPNOTE 4.3.7, 4.3.12, 4.3.16), independently of the library's own
// header code, so that the reader is tested against an outside picture of the format.
//
// An archive is a list of entries (stored, or deflated by zlib) with local headers, data,
// optional data descriptors, central headers and the end record, with an optional archive
// comment and optional bytes in front (a self-extractor stand-in). For damaged-archive tests
// every layout value can be overridden or shifted (counts, offsets, CRCs, sizes), junk can
// follow any entry, and the returned Layout tells where each record landed so that a test
// can flip bytes on its own.
//
// Split and spanned archives: BuildVolumes cuts the archive into volumes of a fixed size the
// way a writer does: headers and the end record are never divided (one that does not fit
// starts the next volume; one longer than a volume stays whole on a volume of its own),
// entry data runs on across volumes, and every disk number and offset is counted per
// volume. The test names the volume files (see ArchiveStream::PartName).
//
// Test code only; plain values, one thread.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnex {

class ArchiveBuilder {
 public:
  // DOS date and time of 1 June 2020 12:00:00.
  static constexpr uint16_t kDefaultDosDate = ((2020 - 1980) << 9) | (6 << 5) | 1;
  static constexpr uint16_t kDefaultDosTime = 12 << 11;

  struct Entry {
    std::string name;  // stored name bytes, `/` separators
    std::string data;  // the uncompressed contents
    bool deflate = false;
    int level = 6;                // zlib level when deflating
    uint16_t versionMadeBy = 20;  // host 0 (FAT), version 2.0
    uint16_t versionNeeded = 20;
    uint16_t flags = 0;  // bit 3 is added by dataDescriptor
    uint16_t dosTime = kDefaultDosTime;
    uint16_t dosDate = kDefaultDosDate;
    uint16_t internalAttributes = 0;
    uint32_t externalAttributes = 0x20;  // archive
    std::string localExtra;
    std::string centralExtra;
    std::string comment;
    // Flag bit 3: CRC and sizes zero in the local header, then a descriptor (with its
    // signature) after the data.
    bool dataDescriptor = false;

    // Damage. Each override replaces the computed value in both headers unless it names
    // one; shifts are added to the real offset.
    std::optional<uint32_t> crc;
    std::optional<uint32_t> compressedSize;
    std::optional<uint32_t> uncompressedSize;
    std::optional<uint16_t> centralMethod;
    int64_t localOffsetShift = 0;  // in the central header
    std::string junkAfter;         // bytes after the entry's data (and descriptor)
  };

  // Where the records of one entry landed (volume numbers from 0, offsets within them; the
  // absolute position counts from the first byte of the first volume, prefix included).
  struct EntryLayout {
    uint32_t disk = 0;
    uint32_t localOffset = 0;
    size_t localPosition = 0;
    size_t dataPosition = 0;
    size_t centralPosition = 0;
    uint32_t crc = 0;
    uint32_t compressedSize = 0;
    uint32_t uncompressedSize = 0;
  };
  struct Layout {
    std::vector<EntryLayout> entries;
    uint32_t directoryDisk = 0;
    uint32_t directoryOffset = 0;
    size_t directoryPosition = 0;
    uint32_t directorySize = 0;
    uint32_t endDisk = 0;
    size_t endPosition = 0;
    size_t size = 0;  // all volumes together
  };

  // A stored file (or, with `deflate`, a deflated one); returns the entry for further
  // settings. References stay valid until the next Add.
  Entry& Add(std::string name, std::string data, bool deflate = false) {
    Entry entry;
    entry.name = std::move(name);
    entry.data = std::move(data);
    entry.deflate = deflate;
    entries_.push_back(std::move(entry));
    return entries_.back();
  }
  // A folder entry: the name gets a trailing `/`, attributes 0x10, no data.
  Entry& AddFolder(std::string name) {
    if (name.empty() || name.back() != '/') name.push_back('/');
    Entry& entry = Add(std::move(name), std::string());
    entry.externalAttributes = 0x10;
    return entry;
  }
  std::vector<Entry>& Entries() { return entries_; }

  // ---- archive-level settings --------------------------------------------------------------
  ArchiveBuilder& Comment(std::string comment) {
    comment_ = std::move(comment);
    return *this;
  }
  // Bytes in front of the first entry. With `offsetsCounted` the archive's offsets include
  // them (a properly made self-extractor); without, they count from the first entry, as when
  // a program is put in front of a finished archive.
  ArchiveBuilder& Prefix(std::string bytes, bool offsetsCounted = true) {
    prefix_ = std::move(bytes);
    prefixCounted_ = offsetsCounted;
    return *this;
  }
  // Entry counts of the end record (on this disk, in total), in place of the real ones
  // (which are 0xFFFF, "not known", above 65535 entries).
  ArchiveBuilder& EntryCounts(std::optional<uint16_t> onDisk, std::optional<uint16_t> total) {
    diskEntries_ = onDisk;
    totalEntries_ = total;
    return *this;
  }
  // Added to the directory offset written in the end record.
  ArchiveBuilder& DirectoryOffsetShift(int64_t shift) {
    directoryShift_ = shift;
    return *this;
  }
  // In place of the computed directory size.
  ArchiveBuilder& DirectorySize(std::optional<uint32_t> size) {
    directorySize_ = size;
    return *this;
  }
  // Bytes between the last central header and the end record.
  ArchiveBuilder& JunkBeforeEnd(std::string bytes) {
    junkBeforeEnd_ = std::move(bytes);
    return *this;
  }
  // No end record at all (a truncated archive).
  ArchiveBuilder& OmitEndRecord(bool omit = true) {
    omitEnd_ = omit;
    return *this;
  }

  // ---- output ------------------------------------------------------------------------------
  // The archive as one file.
  std::vector<uint8_t> Build() {
    std::vector<std::vector<uint8_t>> volumes = BuildVolumes(0);
    return std::move(volumes.front());
  }
  std::string BuildString() {
    const std::vector<uint8_t> bytes = Build();
    return std::string(bytes.begin(), bytes.end());
  }
  // The archive cut into volumes of at most `volumeSize` bytes (0: one volume); the end
  // record's disk number is that of the last volume.
  std::vector<std::vector<uint8_t>> BuildVolumes(uint32_t volumeSize) {
    Writer out(volumeSize);
    layout_ = Layout{};
    out.Put(prefix_, true);
    const uint32_t uncounted = prefixCounted_ ? 0 : static_cast<uint32_t>(prefix_.size());

    struct Payload {
      std::string bytes;
      uint32_t crc = 0;
    };
    std::vector<Payload> payloads;
    for (const Entry& entry : entries_) {
      Payload payload;
      payload.crc = Crc(entry.data);
      payload.bytes = entry.deflate ? Deflate(entry.data, entry.level) : entry.data;
      payloads.push_back(std::move(payload));
    }

    for (size_t i = 0; i < entries_.size(); ++i) {
      const Entry& entry = entries_[i];
      EntryLayout placed;
      placed.crc = entry.crc.value_or(payloads[i].crc);
      placed.compressedSize =
          entry.compressedSize.value_or(static_cast<uint32_t>(payloads[i].bytes.size()));
      placed.uncompressedSize =
          entry.uncompressedSize.value_or(static_cast<uint32_t>(entry.data.size()));
      const uint16_t flags = static_cast<uint16_t>(entry.flags | (entry.dataDescriptor ? 8 : 0));

      std::string local;
      Put32(local, 0x04034B50);
      Put16(local, entry.versionNeeded);
      Put16(local, flags);
      Put16(local, entry.deflate ? 8 : 0);
      Put16(local, entry.dosTime);
      Put16(local, entry.dosDate);
      Put32(local, entry.dataDescriptor ? 0 : placed.crc);
      Put32(local, entry.dataDescriptor ? 0 : placed.compressedSize);
      Put32(local, entry.dataDescriptor ? 0 : placed.uncompressedSize);
      Put16(local, static_cast<uint16_t>(entry.name.size()));
      Put16(local, static_cast<uint16_t>(entry.localExtra.size()));
      local += entry.name;
      local += entry.localExtra;
      const Writer::Place at = out.Put(local, false);
      placed.disk = at.disk;
      placed.localOffset = at.offset - (at.disk == 0 ? uncounted : 0);
      placed.localPosition = at.position;
      placed.dataPosition = out.Position();
      out.Put(payloads[i].bytes, true);
      if (entry.dataDescriptor) {
        std::string descriptor;
        Put32(descriptor, 0x08074B50);
        Put32(descriptor, placed.crc);
        Put32(descriptor, placed.compressedSize);
        Put32(descriptor, placed.uncompressedSize);
        out.Put(descriptor, false);
      }
      out.Put(entry.junkAfter, true);
      layout_.entries.push_back(placed);
    }

    uint32_t directorySize = 0;
    uint16_t onEndDisk = 0;
    std::vector<uint32_t> centralDisks;
    for (size_t i = 0; i < entries_.size(); ++i) {
      const Entry& entry = entries_[i];
      EntryLayout& placed = layout_.entries[i];
      const uint16_t flags = static_cast<uint16_t>(entry.flags | (entry.dataDescriptor ? 8 : 0));
      std::string central;
      Put32(central, 0x02014B50);
      Put16(central, entry.versionMadeBy);
      Put16(central, entry.versionNeeded);
      Put16(central, flags);
      Put16(central, entry.centralMethod.value_or(entry.deflate ? 8 : 0));
      Put16(central, entry.dosTime);
      Put16(central, entry.dosDate);
      Put32(central, placed.crc);
      Put32(central, placed.compressedSize);
      Put32(central, placed.uncompressedSize);
      Put16(central, static_cast<uint16_t>(entry.name.size()));
      Put16(central, static_cast<uint16_t>(entry.centralExtra.size()));
      Put16(central, static_cast<uint16_t>(entry.comment.size()));
      Put16(central, static_cast<uint16_t>(placed.disk));
      Put16(central, entry.internalAttributes);
      Put32(central, entry.externalAttributes);
      Put32(central, static_cast<uint32_t>(int64_t{placed.localOffset} + entry.localOffsetShift));
      central += entry.name;
      central += entry.centralExtra;
      central += entry.comment;
      const Writer::Place at = out.Put(central, false);
      if (i == 0) {
        layout_.directoryDisk = at.disk;
        layout_.directoryOffset = at.offset - (at.disk == 0 ? uncounted : 0);
        layout_.directoryPosition = at.position;
      }
      placed.centralPosition = at.position;
      centralDisks.push_back(at.disk);
      directorySize += static_cast<uint32_t>(central.size());
    }
    if (entries_.empty()) {
      layout_.directoryDisk = out.Disk();
      layout_.directoryOffset = out.Offset() - (out.Disk() == 0 ? uncounted : 0);
      layout_.directoryPosition = out.Position();
    }
    layout_.directorySize = directorySize;
    out.Put(junkBeforeEnd_, true);

    if (!omitEnd_) {
      const size_t endSize = 22 + comment_.size();
      const uint32_t endDisk = out.DiskFor(endSize);
      size_t onDisk = 0;
      for (uint32_t disk : centralDisks) onDisk += disk == endDisk ? 1 : 0;
      onEndDisk = static_cast<uint16_t>(std::min<size_t>(onDisk, 0xFFFF));
      // Without ZIP64 a count above 65535 cannot be written; all ones stands for "not
      // known", as writers without ZIP64 leave it.
      const uint16_t count = static_cast<uint16_t>(std::min<size_t>(entries_.size(), 0xFFFF));
      std::string end;
      Put32(end, 0x06054B50);
      Put16(end, static_cast<uint16_t>(endDisk));
      Put16(end, static_cast<uint16_t>(layout_.directoryDisk));
      Put16(end, diskEntries_.value_or(onEndDisk));
      Put16(end, totalEntries_.value_or(count));
      Put32(end, directorySize_.value_or(directorySize));
      Put32(end, static_cast<uint32_t>(int64_t{layout_.directoryOffset} + directoryShift_));
      Put16(end, static_cast<uint16_t>(comment_.size()));
      end += comment_;
      const Writer::Place at = out.Put(end, false);
      layout_.endDisk = at.disk;
      layout_.endPosition = at.position;
    }
    layout_.size = out.Position();
    return out.Take();
  }

  // Where the records of the last build landed.
  const Layout& LastLayout() const { return layout_; }

  // ---- helpers -----------------------------------------------------------------------------
  static uint32_t Crc(std::string_view data) {
    return static_cast<uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  }
  // Raw deflate (no zlib header), as zip entries hold it.
  static std::string Deflate(std::string_view data, int level) {
    z_stream stream{};
    deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())) + 16, '\0');
    std::string input(data);  // zlib's input pointer is not const
    stream.next_in = reinterpret_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
  }
  static void Put16(std::string& out, uint32_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
  }
  static void Put32(std::string& out, uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
  }

 private:
  // Appends records to the volumes: unsplittable records move whole to a fresh volume when
  // they do not fit the rest of the current one.
  class Writer {
   public:
    struct Place {
      uint32_t disk = 0;
      uint32_t offset = 0;
      size_t position = 0;
    };

    explicit Writer(uint32_t volumeSize) : volumeSize_(volumeSize), volumes_(1) {}

    Place Put(std::string_view bytes, bool splittable) {
      if (!splittable && volumeSize_ != 0 && Room() < bytes.size() && Offset() != 0) NewVolume();
      if (volumeSize_ != 0 && Room() == 0 && !bytes.empty()) NewVolume();
      const Place at{Disk(), Offset(), position_};
      for (char c : bytes) {
        if (volumeSize_ != 0 && Room() == 0 && splittable) NewVolume();
        volumes_.back().push_back(static_cast<uint8_t>(c));
        ++position_;
      }
      return at;
    }
    // The volume an unsplittable record of `size` bytes would land on.
    uint32_t DiskFor(size_t size) const {
      if (volumeSize_ == 0) return Disk();
      return (Room() < size && Offset() != 0) || Room() == 0 ? Disk() + 1 : Disk();
    }
    uint32_t Disk() const { return static_cast<uint32_t>(volumes_.size() - 1); }
    uint32_t Offset() const { return static_cast<uint32_t>(volumes_.back().size()); }
    size_t Position() const { return position_; }
    std::vector<std::vector<uint8_t>> Take() { return std::move(volumes_); }

   private:
    size_t Room() const {
      return volumes_.back().size() >= volumeSize_ ? 0 : volumeSize_ - volumes_.back().size();
    }
    void NewVolume() { volumes_.emplace_back(); }

    uint32_t volumeSize_;
    std::vector<std::vector<uint8_t>> volumes_;
    size_t position_ = 0;
  };

  std::vector<Entry> entries_;
  std::string comment_;
  std::string prefix_;
  bool prefixCounted_ = true;
  std::optional<uint16_t> diskEntries_;
  std::optional<uint16_t> totalEntries_;
  int64_t directoryShift_ = 0;
  std::optional<uint32_t> directorySize_;
  std::string junkBeforeEnd_;
  bool omitEnd_ = false;
  Layout layout_;
};

}  // namespace tarnex
