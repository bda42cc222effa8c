/*
 * Keeps entries in a linked list beside three hash maps, each leading from a case-folded text to a
 * bucket of entries sorted by sequence number. Appending files an entry under its three folded
 * names and saves those keys in its slot. Removal and reindexing go by the saved keys, so they
 * find the right buckets even after the entry's names have changed. A lookup folds its argument to
 * choose one bucket, then tests the current fields of its entries in sequence order.
 */
#include "format/zip_entry_list.h"

#include "format/zip_entry.h"
#include "selection/wild_match.h"

namespace tarnex {
namespace {

template <typename Char>
std::basic_string<Char> FoldAZ(std::basic_string_view<Char> text) {
  std::basic_string<Char> out(text);
  for (Char& c : out) {
    // Other characters pass unchanged, so "Ab_9" becomes "ab_9" whatever the locale.
    if (c >= Char('A') && c <= Char('Z')) c = static_cast<Char>(c - Char('A') + Char('a'));
  }
  return out;
}

bool SameBytesAZ(std::string_view a, std::string_view b) {
  return a.size() == b.size() && FoldAZ(a) == FoldAZ(b);
}

template <typename Map, typename Key>
const typename Map::mapped_type* BucketOf(const Map& map, const Key& key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

template <typename Map, typename Key>
void EraseFrom(Map& map, const Key& key, uint64_t sequence) {
  auto it = map.find(key);
  if (it == map.end()) return;
  it->second.erase(sequence);
  // Dropping an emptied bucket keeps names no longer in use from piling up in the map.
  if (it->second.empty()) map.erase(it);
}

}  // namespace

ZipEntryList::ZipEntryList() = default;

ZipEntryList::~ZipEntryList() {
  Clear();
}

ZipEntry* ZipEntryList::Append(std::unique_ptr<ZipEntry> entry) {
  ZipEntry* raw = entry.get();
  if (raw == nullptr) return nullptr;
  entries_.push_back(std::move(entry));
  Slot& slot = slots_[raw];
  slot.position = std::prev(entries_.end());
  // Numbers are not reused after a removal, so bucket order stays list order: with A at 0 and B at
  // 1, removing A and appending it again gives it 2, behind B.
  slot.sequence = nextSequence_++;
  AddKeys(raw, slot);
  return raw;
}

std::unique_ptr<ZipEntry> ZipEntryList::Remove(ZipEntry* entry) {
  auto it = slots_.find(entry);
  if (it == slots_.end()) return nullptr;
  DropKeys(entry, it->second);
  // Ownership moves out first, because erasing the node would otherwise destroy the entry.
  std::unique_ptr<ZipEntry> owned = std::move(*it->second.position);
  entries_.erase(it->second.position);
  slots_.erase(it);
  return owned;
}

void ZipEntryList::Clear() {
  byStoredName_.clear();
  byName_.clear();
  byDiskPath_.clear();
  slots_.clear();
  entries_.clear();
}

void ZipEntryList::Reindex(ZipEntry* entry) {
  auto it = slots_.find(entry);
  if (it == slots_.end()) return;
  // Must precede AddKeys, which overwrites the saved keys needed to find the old buckets. The
  // sequence stays, so the entry keeps its rank among equal names.
  DropKeys(entry, it->second);
  AddKeys(entry, it->second);
}

void ZipEntryList::AddKeys(ZipEntry* entry, Slot& slot) {
  slot.storedKey = FoldAZ(std::string_view(entry->storedName));
  slot.nameKey = FoldAZ(std::u16string_view(entry->name));
  slot.pathKey = FoldAZ(std::u16string_view(entry->diskPath));
  byStoredName_[slot.storedKey].emplace(slot.sequence, entry);
  byName_[slot.nameKey].emplace(slot.sequence, entry);
  byDiskPath_[slot.pathKey].emplace(slot.sequence, entry);
}

void ZipEntryList::DropKeys(ZipEntry*, const Slot& slot) {
  EraseFrom(byStoredName_, slot.storedKey, slot.sequence);
  EraseFrom(byName_, slot.nameKey, slot.sequence);
  EraseFrom(byDiskPath_, slot.pathKey, slot.sequence);
}

ZipEntry* ZipEntryList::FindByStoredName(std::string_view storedName,
                                         const ZipEntry* passOver) const {
  const Bucket* bucket = BucketOf(byStoredName_, FoldAZ(storedName));
  if (bucket == nullptr) return nullptr;
  for (const auto& item : *bucket) {
    ZipEntry* entry = item.second;
    // The name is compared again because it may have changed since the entry was indexed.
    if (entry != passOver && entry->skipReason == 0 && SameBytesAZ(entry->storedName, storedName)) {
      return entry;
    }
  }
  return nullptr;
}

ZipEntry* ZipEntryList::FindByName(std::u16string_view name) const {
  const Bucket* bucket = BucketOf(byName_, FoldAZ(name));
  if (bucket == nullptr) return nullptr;
  for (const auto& item : *bucket) {
    ZipEntry* entry = item.second;
    if (SameTextAZ(entry->name, name)) return entry;
  }
  return nullptr;
}

ZipEntry* ZipEntryList::FindByDiskPath(std::u16string_view path, bool foldCase,
                                       bool foldersOnly) const {
  const Bucket* bucket = BucketOf(byDiskPath_, FoldAZ(path));
  if (bucket == nullptr) return nullptr;
  for (const auto& item : *bucket) {
    ZipEntry* entry = item.second;
    if (foldersOnly && !entry->IsFolder()) continue;
    // Paths differing only in case share a bucket, so an exact search for "A.txt" passes over
    // "a.txt" here.
    if (foldCase ? SameTextAZ(entry->diskPath, path) : SameText(entry->diskPath, path)) {
      return entry;
    }
  }
  return nullptr;
}

}  // namespace tarnex
