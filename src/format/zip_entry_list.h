// ZipEntryList: an ordered list of entries (insertion order, append at the tail) that owns
// them, with three lookups that do not scan the list: by stored name, by name and by disk
// path. Each lookup keeps the list's meaning: the first entry in list order that fits.
//
// The lookups use an index built from an entry's names when it is appended. Skip reasons
// and attributes are read at lookup time, so they may change freely; the three names are
// keys, so code that changes `storedName`, `name` or `diskPath` of a listed entry calls
// Reindex afterwards. A lookup never returns an entry whose current name does not fit.
//
// Removing an entry unlinks it and hands it back to the caller; Clear destroys every entry.
// Used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tarnex {

class ZipEntry;

class ZipEntryList {
 public:
  using Entries = std::list<std::unique_ptr<ZipEntry>>;

  ZipEntryList();
  virtual ~ZipEntryList();
  ZipEntryList(const ZipEntryList&) = delete;
  ZipEntryList& operator=(const ZipEntryList&) = delete;

  // Takes ownership and appends at the tail; returns the entry.
  ZipEntry* Append(std::unique_ptr<ZipEntry> entry);
  // Unlinks `entry` and gives it back (null when it is not in the list).
  std::unique_ptr<ZipEntry> Remove(ZipEntry* entry);
  // Destroys every entry.
  void Clear();
  // Takes the entry's current names as its keys.
  void Reindex(ZipEntry* entry);

  size_t Count() const { return entries_.size(); }
  bool Empty() const { return entries_.empty(); }

  // In list order. Entries may be changed (then Reindex), not added or removed, while
  // iterating.
  Entries::iterator begin() { return entries_.begin(); }
  Entries::iterator end() { return entries_.end(); }
  Entries::const_iterator begin() const { return entries_.begin(); }
  Entries::const_iterator end() const { return entries_.end(); }
  ZipEntry* Front() const { return entries_.empty() ? nullptr : entries_.front().get(); }

  // The first entry with skip reason 0 whose stored name equals `storedName` without regard
  // to case (letters A to Z), other than `passOver`.
  ZipEntry* FindByStoredName(std::string_view storedName, const ZipEntry* passOver) const;
  // The first entry whose name equals `name` (letters A to Z folded).
  ZipEntry* FindByName(std::u16string_view name) const;
  // The first entry whose disk path equals `path`: exactly, or with `foldCase` with letters
  // A to Z folded; with `foldersOnly` only among folder entries.
  ZipEntry* FindByDiskPath(std::u16string_view path, bool foldCase, bool foldersOnly) const;

 private:
  struct Slot {
    Entries::iterator position;
    uint64_t sequence;
    std::string storedKey;
    std::u16string nameKey;
    std::u16string pathKey;
  };
  // Entries sharing a key, in list order (by sequence).
  using Bucket = std::map<uint64_t, ZipEntry*>;

  void AddKeys(ZipEntry* entry, Slot& slot);
  void DropKeys(ZipEntry* entry, const Slot& slot);

  Entries entries_;
  uint64_t nextSequence_ = 0;
  std::unordered_map<const ZipEntry*, Slot> slots_;
  std::unordered_map<std::string, Bucket> byStoredName_;
  std::unordered_map<std::u16string, Bucket> byName_;
  std::unordered_map<std::u16string, Bucket> byDiskPath_;
};

}  // namespace tarnex
