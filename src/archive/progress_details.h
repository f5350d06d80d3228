// Progress details: what an `OnProgress` handler sees of the running batch. Every worker keeps
// one TProgDetails, changes it for each progress notification and hands it to the handler; the
// object lives only as long as its worker.
#pragma once

#include <cstdint>
#include <string>

namespace atualiza::archive {

enum TZAProgressKind : std::uint8_t {
  pkNewItem = 0,
  pkProgress = 1,
  pkEndItem = 2,
  pkEndBatch = 3,
  pkTotalCount = 4,
  pkTotalSize = 5,
  pkNewExtra = 6,
  pkExtraProgress = 7,
};

// The interface handlers see.
class TZAProgressDetails {
 public:
  virtual ~TZAProgressDetails() = default;

  virtual std::int64_t Written() const = 0;
  virtual std::int64_t Delta() const = 0;
  virtual std::string ItemName() const = 0;
  virtual std::int32_t ItemNumber() const = 0;
  virtual std::int64_t ItemPosition() const = 0;
  virtual std::int64_t ItemSize() const = 0;
  virtual TZAProgressKind Kind() const = 0;
  virtual bool EndItemReply() const = 0;
  virtual std::int64_t TotalCount() const = 0;
  virtual std::int64_t TotalPosition() const = 0;
  virtual std::int64_t TotalSize() const = 0;
  virtual void SetEndItemReply(bool value) = 0;

  // Percentage of TotalSize done: 0 unless both TotalSize and TotalPosition are positive, else
  // 100 * TotalPosition / TotalSize in 64-bit arithmetic, not clamped (a position past the total
  // gives more than 100).
  std::int32_t TotalPercent() const;
};

// Notification codes of a worker's progress report (0 is a plain tick).
enum ProgressCode : int {
  kProgressTick = 0,
  kProgressNewItem = 1,  // value: item size; a negative size ends the item
  kProgressBytes = 2,    // value: bytes done
  kProgressEndBatch = 3,
  kProgressTotalCount = 4,  // value: number of items
  kProgressTotalSize = 5,   // value: bytes in the batch
  kProgressNewExtra = 6,    // message id names the secondary task; value: its size
  kProgressExtraBytes = 7,  // value: secondary bytes done (low 32 bits)
};

class TProgDetails final : public TZAProgressDetails {
 public:
  std::int64_t Written() const override { return written_; }
  std::int64_t Delta() const override { return delta_; }
  std::string ItemName() const override { return item_name_; }
  std::int32_t ItemNumber() const override { return item_number_; }
  std::int64_t ItemPosition() const override { return item_position_; }
  std::int64_t ItemSize() const override { return item_size_; }
  TZAProgressKind Kind() const override { return kind_; }
  bool EndItemReply() const override { return end_item_reply_; }
  std::int64_t TotalCount() const override { return total_count_; }
  std::int64_t TotalPosition() const override { return total_position_; }
  std::int64_t TotalSize() const override { return total_size_; }
  void SetEndItemReply(bool value) override { end_item_reply_ = value; }

  bool InBatch() const { return batch_; }
  void SetWritten(std::int64_t written) { written_ = written; }

  // Applies notification `code` (1-7) with its value and item name (for code 6 the caller passes
  // the secondary task's text). Returns whether `OnProgress` should fire: false for codes outside
  // 1-7 and for an end of batch that no total size opened.
  bool Apply(int code, std::int64_t value, const std::string& name);

  // Clears every counter (as at creation).
  void Reset();

 private:
  std::int64_t delta_ = 0;
  bool batch_ = false;
  std::int64_t total_count_ = 0;
  std::string item_name_;
  std::int32_t item_number_ = 0;
  std::int64_t item_position_ = 0;
  std::int64_t item_size_ = 0;
  TZAProgressKind kind_ = pkNewItem;
  bool end_item_reply_ = false;
  std::int64_t total_position_ = 0;
  std::int64_t total_size_ = 0;
  std::int64_t written_ = 0;
};

}  // namespace atualiza::archive
