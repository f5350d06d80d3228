// The in-memory stream, and the file streams' portable part; the file streams' calls on the
// system are the platform's (posix/file_stream.cc).
#include "net/streams.h"

#include <cstring>
#include <stdexcept>

namespace atualiza::net {

std::size_t TNetMemoryStream::Read(void* buffer, std::size_t count) {
  // The position may lie past the end, since SetPosition accepts any non-negative value; reading
  // there answers 0.
  if (position_ >= Size() || count == 0) return 0;
  std::size_t available = static_cast<std::size_t>(Size() - position_);
  std::size_t n = count < available ? count : available;
  std::memcpy(buffer, data_.data() + position_, n);
  position_ += static_cast<std::int64_t>(n);
  return n;
}

void TNetMemoryStream::Write(const void* buffer, std::size_t count) {
  if (count == 0) return;
  std::size_t end = static_cast<std::size_t>(position_) + count;
  // Writing past the end grows the string, and resize fills the gap with zero bytes. With size 3,
  // position 5 and a 2-byte write, the size becomes 7 and bytes 3 and 4 are zero.
  if (end > data_.size()) data_.resize(end);
  std::memcpy(data_.data() + position_, buffer, count);
  position_ = static_cast<std::int64_t>(end);
}

void TNetMemoryStream::SetPosition(std::int64_t position) {
  if (position < 0) throw std::out_of_range("Stream position " + std::to_string(position));
  // Only negative positions are refused; a position beyond the size is kept.
  position_ = position;
}

void TNetMemoryStream::SetSize(std::int64_t size) {
  if (size < 0) throw std::out_of_range("Stream size " + std::to_string(size));
  // The position is left alone, so after cutting it may lie past the new end.
  data_.resize(static_cast<std::size_t>(size));
}

void TNetFileStream::SetPosition(std::int64_t position) {
  if (position < 0) throw std::out_of_range("Stream position " + std::to_string(position));
  // Only records the position; nothing here touches the file.
  position_ = position;
}

TNetFileCreateStream::TNetFileCreateStream(const std::string& path)
    : TNetFileStream(path, OpenMode::kCreate, "create") {}

TNetReadFileExclusiveStream::TNetReadFileExclusiveStream(const std::string& path)
    : TNetFileStream(path, OpenMode::kRead, "open") {}

TNetAppendFileStream::TNetAppendFileStream(const std::string& path)
    : TNetFileStream(path, OpenMode::kReadWriteOrCreate, "open") {
  // Starts at the current end, so a resumed download's writes go after what the file already
  // holds.
  SetPosition(Size());
}

}  // namespace atualiza::net
