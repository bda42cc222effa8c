/*
 * Checks the result-code table as a lookup keyed by table and number together, since one number
 * can stand in two tables with different texts. The rows are walked once for unique keys, texts
 * and name prefixes, then chosen keys are looked up for an exact text or null, and at last a
 * severity is mapped to the table it selects.
 */
#include "engine/result_codes.h"

#include <gtest/gtest.h>

#include <set>

#include "engine/operation_status.h"

namespace tarnex {
namespace {

TEST(ResultCodes, EveryRowIsUniqueAndNamedByItsTable) {
  std::set<std::pair<CodeTable, int32_t>> seen;
  for (const CodeInfo& row : AllCodes()) {
    EXPECT_TRUE(seen.insert({row.table, row.value}).second) << row.name;
    EXPECT_FALSE(row.description.empty()) << row.name;
    const char* prefix = row.table == CodeTable::Error            ? "ter"
                         : row.table == CodeTable::Warning        ? "twr"
                         : row.table == CodeTable::SkippingReason ? "tsr"
                                                                  : "tce";
    EXPECT_TRUE(row.name.starts_with(prefix)) << row.name;
  }
  // The set holds one element per distinct pair, 101 in all, so adding or removing a row means
  // changing this sum.
  EXPECT_EQ(seen.size(), 34u + 21u + 38u + 8u);
}

TEST(ResultCodes, LooksUpTextsExactly) {
  struct Case {
    CodeTable table;
    int32_t value;
    const char* text;  // null: no row
  };
  const Case cases[] = {
      {CodeTable::Error, 516, "This instance of Tarnex Zip is already processing something."},
      {CodeTable::Error, 999, "An unexpected error occured. Contact Tarnex."},
      {CodeTable::Warning, 305, "The zip file contains unknown data."},
      {CodeTable::SkippingReason, 1, "The filename is matched by the FilesToExclude property."},
      {CodeTable::Error, 1, "The background process has been started."},
      {CodeTable::CompressionError, 1004,
       "Invalid password provided for for the data to uncompress."},
      {CodeTable::Warning, 323, nullptr},
      {CodeTable::Warning, 324, nullptr},
      {CodeTable::SkippingReason, 115, nullptr},
      {CodeTable::Error, 530, nullptr},
  };
  for (const Case& c : cases) {
    const CodeInfo* row = FindCode(c.table, c.value);
    if (c.text == nullptr) {
      EXPECT_EQ(row, nullptr) << c.value;
    } else {
      // An ASSERT, because the next line reads through the row and a null would crash the whole
      // test run.
      ASSERT_NE(row, nullptr) << c.value;
      EXPECT_EQ(row->description, c.text);
    }
  }
}

TEST(ResultCodes, SeverityChoosesTheTable) {
  EXPECT_EQ(TableForSeverity(kSeverityWarning), CodeTable::Warning);
  EXPECT_EQ(TableForSeverity(kSeveritySkip), CodeTable::SkippingReason);
  EXPECT_EQ(TableForSeverity(kSeverityError), CodeTable::Error);
}

}  // namespace
}  // namespace tarnex
