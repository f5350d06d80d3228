/*
 * Implements TNetBuffer's queue over one heap store. Appends go through PrepareAppend (or
 * ReserveTail followed by CommitTail for direct receiving), which places the new bytes after the
 * held ones. Every taking path checks the count, reads from Data() and ends in DropBytes, which
 * moves the head through RemoveFront and reports the count to OnBytesTaken. RemoveFront compacts
 * once the head passes kGrowthReserve and clears the queue once it is empty. CompactStore and
 * ClearBuffer release the allocation only when it is larger than kRetainedCapacity.
 */
#include "net/buffer.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "net/exceptions.h"
#include "net/stack.h"
#include "net/streams.h"

namespace atualiza::net {

namespace {
// The counts live in int32 fields, so an append that would hold more than this limit is refused.
constexpr std::int64_t kMaxHeld = std::numeric_limits<std::int32_t>::max();
}

TNetBuffer::TNetBuffer() { AddStackUser(); }

TNetBuffer::~TNetBuffer() { RemoveStackUser(); }

void TNetBuffer::Reallocate(std::size_t capacity) {
  // Only the held bytes need to survive; they sit at the head index.
  auto fresh = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
  if (byte_count_ > 0) {
    std::memcpy(fresh.get() + head_index_, store_.get() + head_index_,
                static_cast<std::size_t>(byte_count_));
  }
  store_ = std::move(fresh);
  capacity_ = capacity;
}

std::uint8_t* TNetBuffer::PrepareAppend(std::size_t size) {
  if (byte_count_ + static_cast<std::int64_t>(size) > kMaxHeld) throw ENetTooMuchDataInBuffer();
  // In an empty queue the new bytes start at index 0, reusing the allocation when it is big
  // enough. was_empty_ tells CommitTail to set storage_length_ to the committed count.
  if (byte_count_ == 0) {
    // An empty queue takes exactly the new bytes, at the front.
    head_index_ = 0;
    was_empty_ = true;
    if (capacity_ < size) {
      // The old store is freed before reallocating, so the two allocations never coexist; with
      // byte_count_ at 0, nothing is copied.
      store_.reset();
      capacity_ = 0;
      Reallocate(size);
    }
    return store_.get();
  }
  was_empty_ = false;
  // Compacting without shrinking puts the held bytes at index 0, so the free room is
  // storage_length_ minus byte_count_.
  CompactStore(false);
  if (static_cast<std::size_t>(storage_length_ - byte_count_) < size) {
    // Example: with 100 held and 5000 to append, wanted is 100+5000+2048=7148; from a capacity of
    // 4096 the new allocation is max(7148, 6144)=7148. Growing by at least half the capacity keeps
    // repeated appends from reallocating every time.
    std::size_t wanted = static_cast<std::size_t>(byte_count_) + size + kGrowthReserve;
    wanted = std::min<std::size_t>(wanted, kMaxHeld);
    if (capacity_ < wanted) Reallocate(std::max(wanted, capacity_ + capacity_ / 2));
    // The logical length becomes `wanted` even when the allocation was already larger, so it can
    // be smaller than capacity_.
    storage_length_ = static_cast<std::int32_t>(wanted);
  }
  return store_.get() + byte_count_;
}

std::uint8_t* TNetBuffer::ReserveTail(std::int32_t size) {
  // A negative size reserves nothing.
  return PrepareAppend(static_cast<std::size_t>(std::max(size, 0)));
}

void TNetBuffer::CommitTail(std::int32_t size) {
  if (size <= 0) return;
  // The committed size may be smaller than what was reserved; a size of zero or less leaves the
  // queue unchanged.
  if (was_empty_) storage_length_ = size;
  byte_count_ += size;
}

void TNetBuffer::AppendBytes(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  std::uint8_t* target = PrepareAppend(size);
  std::memcpy(target, data, size);
  CommitTail(static_cast<std::int32_t>(size));
}

void TNetBuffer::AppendBytes(const TNetBytes& bytes, std::int32_t length, std::int32_t offset) {
  // An offset at or past the end appends nothing. Example: with 10 bytes, offset 4 and length 20,
  // the clamp below appends 6 bytes.
  if (offset < 0 || static_cast<std::size_t>(offset) >= bytes.size()) return;
  std::size_t available = bytes.size() - static_cast<std::size_t>(offset);
  std::size_t n = length < 0 ? available : std::min<std::size_t>(available, length);
  AppendBytes(bytes.data() + offset, n);
}

void TNetBuffer::AppendText(std::string_view text, TNetWireEncoding encoding) {
  TNetBytes bytes = TextToBytes(text, Resolve(encoding));
  AppendBytes(bytes.data(), bytes.size());
}

void TNetBuffer::CheckCount(std::int32_t count) const {
  if (count > byte_count_) throw ENetNotEnoughDataInBuffer(count, byte_count_);
}

void TNetBuffer::ExtractBytes(TNetBytes& target, std::int32_t count, bool append) {
  // A negative count means everything held. On an empty queue this becomes 0 and returns before
  // OnBytesTaken is called.
  if (count < 0) count = byte_count_;
  if (count < 1) return;
  CheckCount(count);
  std::size_t n = static_cast<std::size_t>(count);
  if (append) {
    std::size_t old = target.size();
    target.resize(old + n);
    std::memcpy(target.data() + old, Data(), n);
  } else {
    // Without `append`, a longer target keeps its extra bytes past `count` untouched.
    if (target.size() < n) target.resize(n);
    std::memcpy(target.data(), Data(), n);
  }
  DropBytes(count);
}

std::string TNetBuffer::ExtractText(std::int32_t count, TNetWireEncoding encoding) {
  if (count < 0) count = byte_count_;
  if (count < 1) return {};
  CheckCount(count);
  std::string text = BytesToText(Data(), static_cast<std::size_t>(count), Resolve(encoding));
  DropBytes(count);
  return text;
}

void TNetBuffer::MoveToStream(TNetStream& stream, std::int32_t count) {
  if (count < 0) count = byte_count_;
  // There is no early return for zero, so DropBytes still runs and reports a count of 0 to
  // OnBytesTaken.
  CheckCount(count);
  // Written straight from where the bytes lie: moving them to the front first would only add a
  // copy; DropBytes compacts what is left afterwards.
  if (count > 0) stream.Write(Data(), static_cast<std::size_t>(count));
  DropBytes(count);
}

void TNetBuffer::DropBytes(std::int32_t count) {
  RemoveFront(count);
  if (OnBytesTaken) OnBytesTaken(this, count);
}

void TNetBuffer::DropBytes(std::int32_t count, std::int32_t report_step) {
  // Example: a count of 10000 with a step of 4096 is reported as 4096, 4096 and 1808.
  if (report_step <= 0 || count <= report_step) {
    DropBytes(count);
    return;
  }
  RemoveFront(count);
  if (!OnBytesTaken) return;
  for (std::int32_t reported = 0; reported < count; reported += report_step) {
    OnBytesTaken(this, std::min(report_step, count - reported));
  }
}

void TNetBuffer::RemoveFront(std::int32_t count) {
  if (count < byte_count_) {
    if (count > 0) {
      head_index_ += count;
      byte_count_ -= count;
      // Small takes cost only an index move; bytes are moved only after the head passes
      // kGrowthReserve.
      if (head_index_ > kGrowthReserve) CompactStore(true);
    }
  } else {
    // A count at or above the held count empties the queue.
    ClearBuffer();
  }
}

void TNetBuffer::CompactStore(bool may_shrink) {
  if (head_index_ <= 0) return;
  if (byte_count_ > 0) {
    std::memmove(store_.get(), store_.get() + head_index_, static_cast<std::size_t>(byte_count_));
  }
  head_index_ = 0;
  // Shrinking cuts the logical length to the held bytes plus kGrowthReserve, but reallocates only
  // allocations larger than kRetainedCapacity.
  if (may_shrink && storage_length_ - byte_count_ > kGrowthReserve) {
    storage_length_ = byte_count_ + kGrowthReserve;
    if (capacity_ > kRetainedCapacity && capacity_ > static_cast<std::size_t>(storage_length_)) {
      Reallocate(static_cast<std::size_t>(storage_length_));
    }
  }
}

void TNetBuffer::ClearBuffer() {
  storage_length_ = 0;
  head_index_ = 0;
  byte_count_ = 0;
  if (capacity_ > kRetainedCapacity) {
    store_.reset();
    capacity_ = 0;
  }
}

std::int32_t TNetBuffer::FindBytes(std::string_view pattern, std::int32_t start) const {
  if (byte_count_ == 0) return -1;
  if (pattern.empty()) throw ENetException("Buffer terminator must be specified.");
  // An empty queue has already returned -1, so the pattern and start are checked only when bytes
  // are held.
  if (start < 0 || start >= byte_count_) throw ENetException("Buffer start position is invalid.");
  std::string_view held = View();
  std::size_t pos = held.find(pattern, static_cast<std::size_t>(start));
  return pos == std::string_view::npos ? -1 : static_cast<std::int32_t>(pos);
}

std::int32_t TNetBuffer::FindBytes(const TNetBytes& pattern, std::int32_t start) const {
  return FindBytes(std::string_view(reinterpret_cast<const char*>(pattern.data()), pattern.size()),
                   start);
}

std::int32_t TNetBuffer::FindText(std::string_view text, std::int32_t start,
                                  TNetWireEncoding encoding) const {
  // On an empty queue this returns before the text is converted.
  if (byte_count_ == 0) return -1;
  return FindBytes(TextToBytes(text, Resolve(encoding)), start);
}

}  // namespace atualiza::net
