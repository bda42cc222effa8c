/*
 * Tests an owning list of archive entries through its lookups by stored name, shown name and disk
 * path. Each test appends entries through one helper and keeps the raw pointers it returns, so
 * results are compared by identity and duplicates stay distinguishable. Several tests then change
 * an entry directly through its pointer, to see which changes a lookup notices by itself and which
 * need a Reindex call first.
 */
#include "format/zip_entry_list.h"

#include <gtest/gtest.h>

#include <memory>

#include "engine/result_codes.h"
#include "format/zip_entry.h"
#include "storage/code_page.h"

namespace tarnex {
namespace {

ZipEntry* Add(ZipEntryList& list, const char* stored, const char* path = "",
              uint32_t attributes = 32) {
  auto entry = std::make_unique<ZipEntry>();
  // With true, the shown name gets backslashes for slashes, which the FindByName checks rely on.
  entry->SetStoredName(stored, true);
  entry->diskPath = Widen(path);
  entry->externalAttributes = attributes;
  return list.Append(std::move(entry));
}

TEST(ZipEntryList, StoredNameLookupFindsTheFirstIncludedEntryInListOrder) {
  ZipEntryList list;
  ZipEntry* first = Add(list, "Docs/A.txt");
  ZipEntry* second = Add(list, "docs/a.TXT");
  Add(list, "docs/b.txt");

  EXPECT_EQ(list.FindByStoredName("DOCS/a.txt", nullptr), first);
  EXPECT_EQ(list.FindByStoredName("docs/a.txt", first), second);  // passed over
  // The field is written with no Reindex, so the lookup has to read the skip reason at call time.
  first->skipReason = tsrSkipUser;                                // changed after insertion
  EXPECT_EQ(list.FindByStoredName("docs/a.txt", nullptr), second);
  second->skipReason = tsrFilesToExclude;
  EXPECT_EQ(list.FindByStoredName("docs/a.txt", nullptr), nullptr);
  first->skipReason = 0;
  EXPECT_EQ(list.FindByStoredName("docs/a.txt", nullptr), first);
  EXPECT_EQ(list.FindByStoredName("docs/c.txt", nullptr), nullptr);
  // Only A to Z fold: other letters must match exactly.
  Add(list, "\x8E.txt");  // OEM capital A with diaeresis
  // 0x84 is the small form of 0x8E in the OEM page, yet the two bytes count as different.
  EXPECT_EQ(list.FindByStoredName("\x84.txt", nullptr), nullptr);
}

TEST(ZipEntryList, NameAndDiskPathLookups) {
  ZipEntryList list;
  ZipEntry* file = Add(list, "sub/x.txt", "/data/Sub/x.txt");
  ZipEntry* folder = Add(list, "sub/", "/data/Sub/", 16);
  ZipEntry* twin = Add(list, "sub2/", "/data/sub/", 16);

  EXPECT_EQ(list.FindByName(u"SUB\\X.TXT"), file);
  EXPECT_EQ(list.FindByName(u"sub/x.txt"), nullptr);  // the shown name uses backslashes
  EXPECT_EQ(list.FindByDiskPath(u"/data/Sub/x.txt", false, false), file);
  EXPECT_EQ(list.FindByDiskPath(u"/data/sub/x.txt", false, false), nullptr);
  EXPECT_EQ(list.FindByDiskPath(u"/data/sub/x.txt", true, false), file);
  EXPECT_EQ(list.FindByDiskPath(u"/data/sub/x.txt", true, true), nullptr);  // not a folder
  // With case respected, "/data/Sub/" differs from "/data/sub/", so the earlier folder is not a
  // match.
  EXPECT_EQ(list.FindByDiskPath(u"/data/sub/", false, true), twin);
  EXPECT_EQ(list.FindByDiskPath(u"/data/SUB/", true, true), folder);  // first in list order
}

TEST(ZipEntryList, RemoveReindexAndClear) {
  ZipEntryList list;
  ZipEntry* a = Add(list, "a.txt");
  ZipEntry* b = Add(list, "b.txt");
  ZipEntry* c = Add(list, "a.txt");

  // Remove hands ownership back; holding it in `removed` keeps `a` a valid pointer for the second
  // Remove below.
  std::unique_ptr<ZipEntry> removed = list.Remove(a);
  ASSERT_EQ(removed.get(), a);
  EXPECT_EQ(list.Count(), 2u);
  EXPECT_EQ(list.FindByStoredName("a.txt", nullptr), c);
  EXPECT_EQ(list.Remove(a), nullptr);  // no longer listed

  b->SetStoredName("renamed.txt", true);
  EXPECT_EQ(list.FindByStoredName("b.txt", nullptr), nullptr);  // a stale key never matches
  list.Reindex(b);
  EXPECT_EQ(list.FindByStoredName("renamed.txt", nullptr), b);
  EXPECT_EQ(list.FindByName(u"renamed.txt"), b);

  // Re-keying keeps list order: b comes before c.
  c->SetStoredName("renamed.txt", true);
  // Both entries now share one name, and `b` must still win although `c` was keyed later.
  list.Reindex(c);
  EXPECT_EQ(list.FindByStoredName("renamed.txt", nullptr), b);

  std::vector<ZipEntry*> order;
  for (auto& entry : list) order.push_back(entry.get());
  EXPECT_EQ(order, (std::vector<ZipEntry*>{b, c}));
  list.Clear();
  EXPECT_TRUE(list.Empty());
  EXPECT_EQ(list.FindByStoredName("renamed.txt", nullptr), nullptr);
}

}  // namespace
}  // namespace tarnex
