/*
 * Checks how an operation status gathers the codes recorded during an operation and turns them
 * into one final result. A status keeps two records: the last one, which BeginStep clears for each
 * new step, and the worst one, which lasts through the operation and decides FinalResult.
 * Recording also informs an optional listener, and the tests use one that writes down what it is
 * told. ClearSkip can take back or replace the last record, but only while that record is a skip.
 */
#include "engine/operation_status.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/result_codes.h"

namespace tarnex {
namespace {

struct Call {
  // W, S or E for the listener operation that was called.
  char kind;
  ZipEntry* context;
  int32_t code;
};

class RecordingListener : public StatusListener {
 public:
  bool OnWarning(ZipEntry* c, OperationStatus& s) override { return Note('W', c, s); }
  bool OnSkip(ZipEntry* c, OperationStatus& s) override { return Note('S', c, s); }
  bool OnError(ZipEntry* c, OperationStatus& s) override { return Note('E', c, s); }
  std::vector<Call> calls;

 private:
  // The code is taken from the status and not from an argument, so the tests also prove that
  // lastCode is set before the listener is called.
  bool Note(char kind, ZipEntry* c, OperationStatus& s) {
    calls.push_back({kind, c, s.lastCode});
    return true;
  }
};

TEST(OperationStatus, OperationStatusStartsEmptyWithSummaryCodes) {
  RecordingListener listener;
  OperationStatus status(&listener);
  EXPECT_EQ(status.FinalResult(), 0);
  EXPECT_EQ(status.warningSummaryCode, terWarnings);
  EXPECT_EQ(status.skipSummaryCode, terFilesSkipped);
  EXPECT_FALSE(status.LastStepFailed());

  // The default constructor leaves the summary codes at 0. A status built with an explicit null
  // listener still has them, as the later tests rely on.
  OperationStatus housekeeping;
  EXPECT_EQ(housekeeping.listener, nullptr);
  EXPECT_EQ(housekeeping.warningSummaryCode, 0);
}

struct ResultCase {
  const char* what;
  // Recorded from left to right. The order matters, because of two records with equal severity the
  // first one stays the worst.
  std::vector<std::pair<int32_t, int32_t>> records;  // code, severity
  int32_t result;
};

class FinalResultTest : public testing::TestWithParam<ResultCase> {};

TEST_P(FinalResultTest, PicksTheWorstRecord) {
  RecordingListener listener;
  OperationStatus status(&listener);
  for (auto [code, severity] : GetParam().records) status.Record(code, severity);
  EXPECT_EQ(status.FinalResult(), GetParam().result) << GetParam().what;
}

// Warnings and skips end as their summary codes, while an error is returned as its own code. A
// severity that is none of the known ones also returns its own code, here 123.
INSTANTIATE_TEST_SUITE_P(
    Cases, FinalResultTest,
    testing::Values(ResultCase{"nothing recorded", {}, 0},
                    ResultCase{"one warning", {{twrJunkInZip, kSeverityWarning}}, terWarnings},
                    ResultCase{"warning then skip",
                               {{twrJunkInZip, kSeverityWarning}, {tsrOpenFile, kSeveritySkip}},
                               terFilesSkipped},
                    ResultCase{"skip then error",
                               {{tsrOpenFile, kSeveritySkip}, {terWriteZipFile, kSeverityError}},
                               terWriteZipFile},
                    ResultCase{"two errors keep the first",
                               {{terReadZipFile, kSeverityError}, {terUserAbort, kSeverityError}},
                               terReadZipFile},
                    ResultCase{"code 0 is no record", {{0, kSeverityError}}, 0},
                    ResultCase{
                        "unknown severity counts for worst only", {{123, 0x00800000}}, 123}));

TEST(OperationStatus, RecordCallsExactlyOneListenerOperationBySeverity) {
  RecordingListener listener;
  OperationStatus status(&listener);
  // An invented address that is only passed on and compared. It must not be dereferenced.
  auto* entry = reinterpret_cast<ZipEntry*>(0x1000);
  status.BeginStep(entry);
  status.RecordWarning(twrJunkInZip);
  status.RecordSkip(tsrReadFile);
  status.RecordError(terMemory);
  // Neither this record nor the next reaches the listener: code 0 is no record, and severity 0x10
  // belongs to none of the three operations. Five calls to record therefore give three entries.
  status.Record(0, kSeverityError);
  status.Record(7, 0x10);
  ASSERT_EQ(listener.calls.size(), 3u);
  EXPECT_EQ(listener.calls[0].kind, 'W');
  EXPECT_EQ(listener.calls[1].kind, 'S');
  EXPECT_EQ(listener.calls[1].code, tsrReadFile);
  EXPECT_EQ(listener.calls[2].kind, 'E');
  EXPECT_EQ(listener.calls[2].context, entry);
}

TEST(OperationStatus, BeginStepClearsLastButNeverWorst) {
  OperationStatus status(nullptr);
  status.RecordSkip(tsrReadFile);
  EXPECT_TRUE(status.LastStepFailed());
  status.BeginStep(nullptr);
  EXPECT_FALSE(status.LastStepFailed());
  EXPECT_EQ(status.lastCode, 0);
  EXPECT_EQ(status.worstCode, tsrReadFile);
  // The skip of the finished step still decides the result, so an operation cannot lose a failure
  // by going on to its next step.
  EXPECT_EQ(status.FinalResult(), terFilesSkipped);
}

TEST(OperationStatus, ClearSkipWithdrawsTheWorstSkip) {
  OperationStatus status(nullptr);
  status.RecordSkip(tsrCentralHeaderNotFound);
  status.ClearSkip(0);
  EXPECT_EQ(status.worstSeverity, 0);
  EXPECT_EQ(status.lastSeverity, 0);
  EXPECT_EQ(status.FinalResult(), 0);
  // A warning is weaker than a skip, so it can become the result only if ClearSkip also took back
  // the worst severity.
  status.RecordWarning(twrInvalidFileCount);
  EXPECT_EQ(status.FinalResult(), terWarnings);
}

TEST(OperationStatus, ClearSkipReplacesCodeAndIgnoresNonSkips) {
  OperationStatus status(nullptr);
  status.RecordSkip(tsrReadFile);
  // A code other than 0 swaps the reason and leaves the severity. As the skip was also the worst
  // record, both places change.
  status.ClearSkip(tsrOpenFile);
  EXPECT_EQ(status.lastCode, tsrOpenFile);
  EXPECT_EQ(status.worstCode, tsrOpenFile);
  EXPECT_EQ(status.worstSeverity, kSeveritySkip);

  status.RecordError(terMemory);
  status.ClearSkip(0);  // the last record is an error: nothing happens
  EXPECT_EQ(status.lastCode, terMemory);
  EXPECT_EQ(status.FinalResult(), terMemory);
}

TEST(OperationStatus, ClearSkipKeepsAnEarlierWorstRecord) {
  OperationStatus status(nullptr);
  status.RecordSkip(tsrReadFile);
  status.BeginStep(nullptr);
  status.RecordSkip(tsrOpenFile);  // not the worst: the first skip stays worst
  // Only the second skip is withdrawn. The worst record came from an earlier step and must not go
  // with it.
  status.ClearSkip(0);
  EXPECT_EQ(status.worstCode, tsrReadFile);
  EXPECT_EQ(status.FinalResult(), terFilesSkipped);
}

}  // namespace
}  // namespace tarnex
