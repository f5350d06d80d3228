// Decoded content on its way into the output file. The decoding thread (the one that called
// ZE_Exec, which also makes every callback) fills the buffers of a small ring in order and hands
// each one over; a second thread computes the CRC-32 of each buffer and writes it to the file,
// so inflating the next megabyte overlaps with checking and writing the last one. The ring is all
// the memory the pipe takes, whatever the size of the entry. Content that fits one buffer does
// not pay for a thread: an inline pipe does the same work on the decoding thread when handed
// over.
//
// The second thread never throws and never calls the host: a failed write is kept, the thread
// stops taking buffers, and the decoding side learns of it at its next hand-over or wait
// (Next, Submit or Drain answer false) and rethrows it with RethrowError. The destructor stops
// the thread, abandoning what it has not written, and joins it, so no path out of an entry (an
// error, an abort) leaves it running or touching the file.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>

namespace atualiza::engine {

class OutputFile;

class ContentPipe {
 public:
  static constexpr std::size_t kBufferSize = 1 << 20;
  static constexpr std::size_t kRingBuffers = 4;

  // `ring` holds kRingBuffers (threaded) or one buffer (inline) of kBufferSize bytes and must
  // outlive the pipe. `out` null: the content is only checked (test mode). When no thread can be
  // started, the pipe works inline.
  ContentPipe(char* ring, OutputFile* out, bool threaded);
  ~ContentPipe();
  ContentPipe(const ContentPipe&) = delete;
  ContentPipe& operator=(const ContentPipe&) = delete;

  // The next empty buffer (kBufferSize bytes), waiting while every buffer is in use; null when
  // the writing side has failed.
  char* Next();
  // Hands over the buffer Next returned, filled with `size` bytes. False when the writing side
  // has failed (inline: on this buffer; threaded: on this or an earlier one).
  bool Submit(std::size_t size);
  // Waits until everything handed over is written. False when the writing side has failed.
  bool Drain();
  // After Drain answered true: the CRC-32 of all content handed over.
  std::uint32_t crc() const { return crc_; }
  // Bytes written without failure so far (all handed over, after a successful Drain).
  std::uint64_t written() const;
  // Rethrows what the writing side failed with (an EntryError from the output file).
  [[noreturn]] void RethrowError() const;

 private:
  void Take(const char* data, std::size_t size);  // CRC and write; records a failure
  void Work();                                    // the second thread

  char* ring_;
  OutputFile* out_;
  std::uint32_t crc_ = 0;
  std::uint64_t written_ = 0;
  std::exception_ptr error_;

  // Threaded: buffer i of the ring holds the content handed over as number i (modulo the ring).
  mutable std::mutex mutex_;
  std::condition_variable taken_;   // the second thread finished a buffer (or failed)
  std::condition_variable handed_;  // a buffer was handed over, or the pipe stops
  std::size_t sizes_[kRingBuffers] = {};
  std::uint64_t submitted_ = 0;  // buffers handed over
  std::uint64_t done_ = 0;       // buffers checked and written
  bool failed_ = false;
  bool stop_ = false;
  std::thread worker_;
};

}  // namespace atualiza::engine
