// TNetBuffer: the growable byte queue a connection keeps received bytes in until a read hands
// them out (and, while buffered writing is on, collects outgoing bytes in).
//
// Bytes are appended at the back and taken from the front. Taking only moves the head index
// until it passes GrowthReserve; then the held bytes move to the front and the storage beyond
// them is cut back. The storage length is the logical length of that store: the allocation
// behind it is kept (up to kRetainedCapacity) so that a long download, which fills and drains
// the queue once per chunk, does not allocate per chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "net/encoding.h"

namespace atualiza::net {

class TNetStream;

class TNetBuffer {
 public:
  static constexpr std::int32_t kGrowthReserve = 2048;
  // Allocations up to this size survive clearing and shrinking.
  static constexpr std::size_t kRetainedCapacity = 256 * 1024;

  TNetBuffer();
  ~TNetBuffer();
  TNetBuffer(const TNetBuffer&) = delete;
  TNetBuffer& operator=(const TNetBuffer&) = delete;

  // Called after bytes were removed from the front, with the count that was removed.
  std::function<void(TNetBuffer* sender, std::int64_t count)> OnBytesTaken;

  TNetWireEncoding TextEncoding() const { return text_encoding_; }
  void SetTextEncoding(TNetWireEncoding encoding) { text_encoding_ = encoding; }
  std::int32_t GrowthReserve() const { return kGrowthReserve; }
  std::int32_t ByteCount() const { return byte_count_; }
  std::int32_t StorageLength() const { return storage_length_; }
  std::int32_t HeadIndex() const { return head_index_; }
  // The held bytes, ByteCount() of them.
  const std::uint8_t* Data() const { return store_.get() + head_index_; }
  std::string_view View() const {
    return {reinterpret_cast<const char*>(Data()), static_cast<std::size_t>(byte_count_)};
  }

  // Appends `length` bytes of `bytes` from `offset` (clamped to what follows the offset; a
  // negative length means all of them).
  void AppendBytes(const TNetBytes& bytes, std::int32_t length = -1, std::int32_t offset = 0);
  void AppendBytes(const std::uint8_t* data, std::size_t size);
  void AppendText(std::string_view text, TNetWireEncoding encoding = weDefault);

  // Takes `count` bytes (negative: all) from the front into `target`: behind its end with
  // `append`, else at its start (making it at least `count` long).
  void ExtractBytes(TNetBytes& target, std::int32_t count = -1, bool append = true);
  std::string ExtractText(std::int32_t count = -1, TNetWireEncoding encoding = weDefault);
  // Takes `count` bytes (negative: all) from the front and writes them to `stream`.
  void MoveToStream(TNetStream& stream, std::int32_t count = -1);

  void DropBytes(std::int32_t count);
  // The same, reported to OnBytesTaken in pieces of `report_step` bytes (the last one shorter),
  // as if the bytes had been taken piece by piece.
  void DropBytes(std::int32_t count, std::int32_t report_step);
  void CompactStore(bool may_shrink);
  void ClearBuffer();

  // Positions count from the first held byte; -1 when not found.
  std::int32_t FindBytes(std::string_view pattern, std::int32_t start = 0) const;
  std::int32_t FindBytes(const TNetBytes& pattern, std::int32_t start = 0) const;
  std::int32_t FindText(std::string_view text, std::int32_t start = 0,
                        TNetWireEncoding encoding = weDefault) const;

  // Direct receiving: room for up to `size` more bytes at the back (the same growth rules as
  // appending), filled by the caller and then made part of the queue by CommitTail.
  std::uint8_t* ReserveTail(std::int32_t size);
  void CommitTail(std::int32_t size);

 private:
  TNetWireEncoding Resolve(TNetWireEncoding encoding) const {
    return encoding == weDefault ? text_encoding_ : encoding;
  }
  void CheckCount(std::int32_t count) const;
  void RemoveFront(std::int32_t count);
  void Reallocate(std::size_t capacity);
  // Makes room behind the held bytes for `size` more; returns where they go.
  std::uint8_t* PrepareAppend(std::size_t size);

  std::unique_ptr<std::uint8_t[]> store_;
  std::size_t capacity_ = 0;
  std::int32_t storage_length_ = 0;
  std::int32_t head_index_ = 0;
  std::int32_t byte_count_ = 0;
  bool was_empty_ = false;
  TNetWireEncoding text_encoding_ = weASCII;
};

}  // namespace atualiza::net
