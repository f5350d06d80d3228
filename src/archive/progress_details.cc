/*
 * Turns each worker progress notification into the state a progress handler reads, and computes
 * the batch percentage from that state. Apply is the only method here that changes the details: a
 * total count resets them, a total size opens a batch, and items and bytes advance the positions.
 */
#include "archive/progress_details.h"

namespace atualiza::archive {
namespace {

// Counters fed by the engine wrap around instead of overflowing.
std::int64_t WrapAdd(std::int64_t a, std::int64_t b) {
  // Unsigned addition wraps modulo 2^64 where signed overflow would be undefined.
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

}  // namespace

std::int32_t TZAProgressDetails::TotalPercent() const {
  const std::int64_t size = TotalSize();
  const std::int64_t position = TotalPosition();
  if (size <= 0 || position <= 0) return 0;
  // For example, size 200 and position 50 give 100 * 50 / 200 = 25.
  if (position <= INT64_MAX / 100) return static_cast<std::int32_t>(100 * position / size);
  // 100 * position would overflow: whole parts, then the remainder's share added up exactly.
  const auto whole = static_cast<std::uint64_t>(position / size);
  const auto remainder = static_cast<std::uint64_t>(position % size);
  const auto divisor = static_cast<std::uint64_t>(size);
  std::uint64_t share = 0, carry = 0;
  // Adding the remainder 100 times and counting each pass over the divisor yields floor(100 *
  // remainder / size) without a wider product: remainder 1, size 3 passes at every third step,
  // giving share 33.
  for (int i = 0; i < 100; ++i) {
    carry += remainder;  // both below divisor: no overflow in 64 unsigned bits
    if (carry >= divisor) {
      carry -= divisor;
      ++share;
    }
  }
  return static_cast<std::int32_t>(whole * 100 + share);
}

void TProgDetails::Reset() { *this = TProgDetails(); }

bool TProgDetails::Apply(int code, std::int64_t value, const std::string& name) {
  switch (code) {
    case kProgressNewItem:
      // The end of an item keeps its name, size and position as they were.
      if (value < 0) {
        kind_ = pkEndItem;
      } else {
        kind_ = pkNewItem;
        // Counting through unsigned wraps instead of overflowing signed.
        item_number_ = static_cast<std::int32_t>(static_cast<std::uint32_t>(item_number_) + 1);
        item_name_ = name;
        item_size_ = value;
        item_position_ = 0;
      }
      return true;
    case kProgressBytes:
      kind_ = pkProgress;
      delta_ = value;
      total_position_ = WrapAdd(total_position_, value);
      item_position_ = WrapAdd(item_position_, value);
      return true;
    case kProgressEndBatch:
      // This is the end of a batch that no total size opened, so no OnProgress fires.
      if (!batch_) return false;
      kind_ = pkEndBatch;
      item_name_.clear();
      item_size_ = 0;
      end_item_reply_ = false;
      batch_ = false;
      return true;
    case kProgressTotalCount:
      // Reset clears every field first, including the batch flag.
      Reset();
      kind_ = pkTotalCount;
      total_count_ = value;
      item_number_ = 0;
      return true;
    case kProgressTotalSize:
      kind_ = pkTotalSize;
      total_size_ = value;
      total_position_ = 0;
      item_name_.clear();
      item_size_ = 0;
      item_position_ = 0;
      written_ = 0;
      end_item_reply_ = false;
      batch_ = true;
      return true;
    case kProgressNewExtra:
      kind_ = pkNewExtra;
      item_name_ = name;
      item_size_ = value;
      item_position_ = 0;
      return true;
    case kProgressExtraBytes: {
      kind_ = pkExtraProgress;
      // Only the low 32 bits are kept, zero-extended, so a negative value becomes a large count.
      std::int64_t n = static_cast<std::uint32_t>(value);
      delta_ = n;
      item_position_ = WrapAdd(item_position_, n);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace atualiza::archive
