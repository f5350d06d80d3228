// The progress handlers on their own: what each notification does to the updater's progress bar
// and when the window's messages are pumped.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "app/headless_host.h"
#include "app/updater.h"
#include "support/sandbox.h"
#include "ui/progress_bar.h"

namespace atualiza::app {
namespace {

// Progress details with the counters a test sets.
class Details : public archive::TZAProgressDetails {
 public:
  Details(archive::TZAProgressKind kind, std::int64_t position, std::int64_t size)
      : kind_(kind), position_(position), size_(size) {}
  std::int64_t Written() const override { return 0; }
  std::int64_t Delta() const override { return 0; }
  std::string ItemName() const override { return "prog.exe"; }
  std::int32_t ItemNumber() const override { return 1; }
  std::int64_t ItemPosition() const override { return position_; }
  std::int64_t ItemSize() const override { return size_; }
  archive::TZAProgressKind Kind() const override { return kind_; }
  bool EndItemReply() const override { return false; }
  std::int64_t TotalCount() const override { return 1; }
  std::int64_t TotalPosition() const override { return position_; }
  std::int64_t TotalSize() const override { return size_; }
  void SetEndItemReply(bool) override {}

 private:
  archive::TZAProgressKind kind_;
  std::int64_t position_;
  std::int64_t size_;
};

class ProgressHandlersTest : public ::testing::Test {
 protected:
  ProgressHandlersTest() {
    host_.on_process_messages = [this] {
      ++pumps_;
      pumped_at_.push_back(bar().Position());
    };
  }
  ui::TPxProgressBar& bar() { return host_.ProgressBar(); }

  atualiza::testing::Sandbox sandbox_;
  HeadlessHost host_;
  Updater updater_{host_, {}, sandbox_.path()};
  int pumps_ = 0;
  std::vector<int> pumped_at_;
};

TEST_F(ProgressHandlersTest, TheBarStartsEmptyWithStepTwo) {
  EXPECT_EQ(bar().MinValue(), 0);
  EXPECT_EQ(bar().MaxValue(), 100);
  EXPECT_EQ(bar().Position(), 0);
  EXPECT_EQ(bar().Step(), 2);
}

// The begin event sets the maximum from the count's low 32 bits, taken as signed; the bar itself
// refuses a maximum that is not above its minimum. It does not pump.
TEST_F(ProgressHandlersTest, WorkBeginSetsTheMaximumFromTheLow32Bits) {
  struct Case {
    std::int64_t count;
    int maximum;
  };
  for (const Case& c :
       {Case{500, 500}, Case{0, 500}, Case{-1, 500}, Case{(std::int64_t{1} << 32) + 10, 10},
        Case{0x7FFFFFFF, 0x7FFFFFFF}, Case{0x80000000, 0x7FFFFFFF}}) {
    updater_.NetFTP1WorkBegin(c.count);
    EXPECT_EQ(bar().MaxValue(), c.maximum) << "count " << c.count;
  }
  EXPECT_EQ(pumps_, 0);
}

// Each block pumps first and then steps; the bar stops at its maximum and the end event puts it
// back to 0 without pumping. Sixty blocks of Step 2 show 100 from the 50th on.
TEST_F(ProgressHandlersTest, WorkPumpsThenStepsAndStopsAtTheMaximum) {
  updater_.NetFTP1WorkBegin(0);
  std::vector<int> positions;
  for (int block = 1; block <= 60; ++block) {
    updater_.NetFTP1Work();
    positions.push_back(bar().Position());
  }
  EXPECT_EQ(pumps_, 60);
  EXPECT_EQ(pumped_at_.front(), 0);  // the pump comes before the step
  EXPECT_EQ(positions[0], 2);
  EXPECT_EQ(positions[48], 98);
  EXPECT_EQ(positions[49], 100);
  EXPECT_EQ(positions[59], 100);
  updater_.NetFTP1WorkEnd();
  EXPECT_EQ(bar().Position(), 0);
  EXPECT_EQ(pumps_, 60);
}

// The archive component's notifications, and a pump after each whatever its kind.
TEST_F(ProgressHandlersTest, ArchiveProgressByKind) {
  Details total(archive::pkTotalSize, 0, 200);
  updater_.NetFTP1WorkBegin(500);
  updater_.ZipArchiver1Progress(total);
  EXPECT_EQ(bar().MaxValue(), 100);
  EXPECT_EQ(bar().Position(), 1);
  EXPECT_EQ(bar().Step(), 1);

  struct Case {
    std::int64_t position;
    std::int64_t size;
    int shown;
  };
  for (const Case& c : {Case{50, 200, 25}, Case{0, 200, 0}, Case{50, 0, 0}, Case{300, 200, 100},
                        Case{199, 200, 99}}) {
    Details progress(archive::pkProgress, c.position, c.size);
    updater_.ZipArchiver1Progress(progress);
    EXPECT_EQ(bar().Position(), c.shown) << c.position << " of " << c.size;
  }

  Details halfway(archive::pkProgress, 100, 200);
  updater_.ZipArchiver1Progress(halfway);
  const int pumps_before = pumps_;
  for (archive::TZAProgressKind other :
       {archive::pkNewItem, archive::pkEndItem, archive::pkTotalCount, archive::pkNewExtra,
        archive::pkExtraProgress}) {
    Details details(other, 10, 20);
    updater_.ZipArchiver1Progress(details);
    EXPECT_EQ(bar().Position(), 50);
  }
  EXPECT_EQ(pumps_ - pumps_before, 5);

  Details end(archive::pkEndBatch, 0, 0);
  updater_.ZipArchiver1Progress(end);
  EXPECT_EQ(bar().Position(), 0);

  // Downloads after an extraction advance by 1 per block: the Step stays 1.
  updater_.NetFTP1Work();
  EXPECT_EQ(bar().Position(), 1);
}

}  // namespace
}  // namespace atualiza::app
