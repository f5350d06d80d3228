// Progress details: the counters each notification changes, TotalPercent, and how a worker's
// notifications reach OnProgress (filtered by a work file's progress mode).
#include "archive/progress_details.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "archive/work_file.h"
#include "archive/zip_archiver.h"

namespace atualiza::archive {
namespace {

// Each Step is one Apply call with the return value and the counters expected after it.
struct Step {
  int code;
  std::int64_t value;
  const char* name;
  // Expected afterwards.
  bool fires;
  TZAProgressKind kind;
  std::int32_t item_number;
  std::int64_t item_position;
  std::int64_t total_position;
  std::int64_t total_size;
  std::int32_t percent;
};

// One batch as the engine reports it, then a second total count that wipes it.
TEST(ProgressDetailsTest, BatchSequenceChangesTheNamedCounters) {
  // Percent is total position × 100 / total size: 100 of 200 gives 50 and 120 gives 60. Code 2
  // adds to both positions, and code 7 sets the item position to the value's low 32 bits (0x40)
  // and leaves the total alone. The final 80 brings the total to 200, which is 100%. Code 4 zeroes
  // the counters, and code 0 changes nothing.
  const Step steps[] = {
      {4, 2, "", true, pkTotalCount, 0, 0, 0, 0, 0},
      {5, 200, "", true, pkTotalSize, 0, 0, 0, 200, 0},
      {1, 120, "a.txt", true, pkNewItem, 1, 0, 0, 200, 0},
      {2, 100, "", true, pkProgress, 1, 100, 100, 200, 50},
      {2, 20, "", true, pkProgress, 1, 120, 120, 200, 60},
      {1, -1, "", true, pkEndItem, 1, 120, 120, 200, 60},  // counters unchanged
      {1, 80, "b.txt", true, pkNewItem, 2, 0, 120, 200, 60},
      {6, 500, "*Loading Directory", true, pkNewExtra, 2, 0, 120, 200, 60},
      {7, 0x100000040LL, "", true, pkExtraProgress, 2, 0x40, 120, 200, 60},  // low 32 bits
      {2, 80, "", true, pkProgress, 2, 0x40 + 80, 200, 200, 100},
      {3, 0, "", true, pkEndBatch, 2, 0x40 + 80, 200, 200, 100},
      {3, 0, "", false, pkEndBatch, 2, 0x40 + 80, 200, 200, 100},  // no batch open
      {4, 7, "", true, pkTotalCount, 0, 0, 0, 0, 0},
      {0, 0, "", false, pkTotalCount, 0, 0, 0, 0, 0},
  };
  TProgDetails details;
  int index = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE("step " + std::to_string(index++));
    EXPECT_EQ(details.Apply(s.code, s.value, s.name), s.fires);
    EXPECT_EQ(details.Kind(), s.kind);
    EXPECT_EQ(details.ItemNumber(), s.item_number);
    EXPECT_EQ(details.ItemPosition(), s.item_position);
    EXPECT_EQ(details.TotalPosition(), s.total_position);
    EXPECT_EQ(details.TotalSize(), s.total_size);
    EXPECT_EQ(details.TotalPercent(), s.percent);
  }
  // The last code 4 set the count to 7.
  EXPECT_EQ(details.TotalCount(), 7);
}

TEST(ProgressDetailsTest, EndOfBatchClearsItemAndReplyFlag) {
  TProgDetails details;
  details.Apply(5, 10, "");
  details.Apply(1, 10, "x");
  details.SetEndItemReply(true);
  details.SetWritten(99);
  // The total size and the new item have opened a batch.
  EXPECT_TRUE(details.InBatch());
  details.Apply(3, 0, "");
  EXPECT_EQ(details.ItemName(), "");
  EXPECT_EQ(details.ItemSize(), 0);
  EXPECT_FALSE(details.EndItemReply());
  EXPECT_FALSE(details.InBatch());
  details.Apply(5, 10, "");
  // Written was 99 before the batch ended; the next total size starts it again from zero.
  EXPECT_EQ(details.Written(), 0);  // a new batch starts from zero
}

struct PercentCase {
  std::int64_t size;
  std::int64_t position;
  std::int32_t percent;
};

class TotalPercentTest : public ::testing::TestWithParam<PercentCase> {};

TEST_P(TotalPercentTest, SixtyFourBitArithmetic) {
  TProgDetails details;
  details.Apply(5, GetParam().size, "");
  details.Apply(2, GetParam().position, "");
  EXPECT_EQ(details.TotalPercent(), GetParam().percent);
}

// A zero or negative size or position gives 0, and a position past the size is not capped (150).
// 2^61 × 100 would overflow 64 bits, yet the 2^62 case still gives 50, and INT64_MAX over itself
// gives 100.
INSTANTIATE_TEST_SUITE_P(
    Cases, TotalPercentTest,
    ::testing::Values(PercentCase{0, 50, 0}, PercentCase{100, 0, 0}, PercentCase{100, 150, 150},
                      PercentCase{100, -5, 0}, PercentCase{-100, 5, 0},
                      PercentCase{std::int64_t{1} << 33, std::int64_t{1} << 32, 50},
                      PercentCase{INT64_MAX, INT64_MAX, 100},
                      PercentCase{std::int64_t{1} << 62, std::int64_t{1} << 61, 50}));

// A worker inside an operation: what OnProgress and the component see.
class WorkerProgressTest : public ::testing::Test {
 protected:
  struct Seen {
    TZAProgressKind kind;
    std::string name;
    std::int32_t percent;
  };
  void SetUp() override {
    // The handler records kind, item name and total percent, in order, for each notification.
    zip_.OnProgress = [this](TCustomZipArchiver*, TZAProgressDetails& d) {
      seen_.push_back({d.Kind(), d.ItemName(), d.TotalPercent()});
    };
  }
  // Runs `body` with a worker of the given kind inside an operation.
  template <typename Worker>
  void Run(std::function<void(Worker&)> body) {
    // The worker is built on zip_ inside the operation, and body runs before RunOperation returns.
    ASSERT_TRUE(zip_.RunOperation([this, &body](TZABodyOperation&) {
      Worker worker(zip_);
      body(worker);
    }));
    ASSERT_EQ(zip_.ErrorCode(), 0) << zip_.ErrorMessage();
  }
  TZipArchiver zip_;
  std::vector<Seen> seen_;
};

// Five notifications arrive, from codes 5, 1, 2, 6 and 4. The first code 3 finds no batch open and
// code 0 does not reach OnProgress. 250 of 1000 gives 25%, and code 4 sets the batch total back to
// 0.
TEST_F(WorkerProgressTest, CoreReportsEveryKindAndTracksTheBatchTotal) {
  Run<TZACore>([this](TZACore& w) {
    w.ReportProgress(3, 0, 0, "");  // no batch yet: no OnProgress
    w.ReportProgress(5, 0, 1000, "");
    EXPECT_EQ(zip_.BatchTotalSize(), 1000);
    w.ReportProgress(1, 0, 1000, "pkg/a.exe");
    w.ReportProgress(2, 0, 250, "");
    w.ReportProgress(6, 9, 10, "");  // message id 9 + 32 = 41
    w.ReportProgress(4, 0, 3, "");
    EXPECT_EQ(zip_.BatchTotalSize(), 0);
    w.ReportProgress(0, 0, 0, "");  // a plain tick
  });
  ASSERT_EQ(seen_.size(), 5u);
  EXPECT_EQ(seen_[0].kind, pkTotalSize);
  EXPECT_EQ(seen_[1].name, "pkg/a.exe");
  EXPECT_EQ(seen_[2].percent, 25);
  EXPECT_EQ(seen_[3].kind, pkNewExtra);
  EXPECT_EQ(seen_[3].name, "*Loading Directory");
  EXPECT_EQ(seen_[4].kind, pkTotalCount);
}

TEST_F(WorkerProgressTest, DirectoryReadingModeOnlyTicks) {
  int ticks = 0;
  zip_.OnTick = [&ticks](TCustomZipArchiver*) { ++ticks; };
  Run<TZAWorkFile>([](TZAWorkFile& w) {
    // A work file starts in ticks-only mode without being asked.
    ASSERT_EQ(w.ProgressModeValue(), TZAWorkFile::kProgressTicksOnly);
    for (int code = 1; code <= 7; ++code) w.ReportProgress(code, 0, 10, "x");
  });
  EXPECT_TRUE(seen_.empty());
  EXPECT_EQ(ticks, 4);  // codes 2, 3, 5 and 7 become ticks; 1, 4 and 6 are dropped
}

TEST_F(WorkerProgressTest, SecondaryTaskModeRenamesKinds) {
  Run<TZAWorkFile>([](TZAWorkFile& w) {
    w.SetProgressMode(TZAWorkFile::kProgressExtra);
    // 12 + 32 gives message 44, whose text becomes the item name.
    w.ReportProgress(5, 12, 100, "");  // becomes a new secondary task (message 44)
    w.ReportProgress(2, 0, 60, "");    // becomes secondary progress
    w.ReportProgress(1, 0, 5, "x");    // dropped
  });
  ASSERT_EQ(seen_.size(), 2u);
  EXPECT_EQ(seen_[0].kind, pkNewExtra);
  EXPECT_EQ(seen_[0].name, "*Writing zip file");
  EXPECT_EQ(seen_[1].kind, pkExtraProgress);
  // The new task named by code 5 carries no total size, so the percent stays 0.
  EXPECT_EQ(seen_[1].percent, 0);  // secondary progress leaves the total alone
}

// Changes made from inside OnProgress leave the options empty and the count at 1; the same setter
// works once the operation has finished.
TEST_F(WorkerProgressTest, SettingsChangedFromOnProgressAreIgnored) {
  zip_.OnProgress = [](TCustomZipArchiver* sender, TZAProgressDetails&) {
    sender->SetExtrOptions({ExtrOverWrite});
    sender->SetPasswordReqCount(9);
  };
  Run<TZACore>([](TZACore& w) { w.ReportProgress(5, 0, 10, ""); });
  EXPECT_TRUE(zip_.ExtrOptions().empty());
  EXPECT_EQ(zip_.PasswordReqCount(), 1u);
  zip_.SetExtrOptions({ExtrOverWrite});
  EXPECT_TRUE(zip_.ExtrOptions().Contains(ExtrOverWrite));
}

}  // namespace
}  // namespace atualiza::archive
