/*
 * Implements the two modes the header describes. In inline mode Submit calls Take on the single
 * buffer and error_ is read without a lock. In threaded mode the counters submitted_ and done_,
 * guarded by mutex_, index the ring modulo kRingBuffers: Next blocks while every slot is
 * outstanding, and Work takes slots strictly in order, signalling taken_ after each. Every public
 * member first tests worker_.joinable(), so a pipe whose thread could not start behaves exactly as
 * an inline one.
 */
#include "content_pipe.h"

#include <system_error>

#include "crc32.h"
#include "output.h"

namespace atualiza::engine {

ContentPipe::ContentPipe(char* ring, OutputFile* out, bool threaded) : ring_(ring), out_(out) {
  // An inline pipe leaves worker_ unjoinable, and every member keys its mode off that alone.
  if (!threaded) return;
  try {
    worker_ = std::thread([this] { Work(); });
  } catch (const std::system_error&) {
    // No thread to be had (a process limit, say): the same work, inline.
  }
}

ContentPipe::~ContentPipe() {
  if (!worker_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  handed_.notify_one();
  worker_.join();
}

void ContentPipe::Take(const char* data, std::size_t size) {
  crc_ = Crc32(crc_, data, size);
  if (out_ == nullptr) return;
  try {
    out_->Write(data, size);
  } catch (...) {
    error_ = std::current_exception();
    return;
  }
  written_ += size;
}

char* ContentPipe::Next() {
  if (!worker_.joinable()) return error_ ? nullptr : ring_;
  std::unique_lock<std::mutex> lock(mutex_);
  // A slot is free once fewer than kRingBuffers are in flight: with submitted_ 6 and done_ 2, four
  // are outstanding, so this waits until Work finishes number 2, and then slot 6 % 4 = 2 is the
  // one just freed.
  taken_.wait(lock, [this] { return failed_ || submitted_ - done_ < kRingBuffers; });
  if (failed_) return nullptr;
  return ring_ + (submitted_ % kRingBuffers) * kBufferSize;
}

bool ContentPipe::Submit(std::size_t size) {
  if (!worker_.joinable()) {
    if (!error_) Take(ring_, size);
    return !error_;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failed_) return false;
    sizes_[submitted_ % kRingBuffers] = size;
    ++submitted_;
  }
  handed_.notify_one();
  return true;
}

bool ContentPipe::Drain() {
  if (!worker_.joinable()) return !error_;
  std::unique_lock<std::mutex> lock(mutex_);
  taken_.wait(lock, [this] { return failed_ || done_ == submitted_; });
  return !failed_;
}

std::uint64_t ContentPipe::written() const {
  if (!worker_.joinable()) return written_;
  std::lock_guard<std::mutex> lock(mutex_);
  return written_;
}

void ContentPipe::RethrowError() const {
  std::exception_ptr error;
  if (!worker_.joinable()) {
    error = error_;
  } else {
    std::lock_guard<std::mutex> lock(mutex_);
    error = error_;
  }
  std::rethrow_exception(error);
}

void ContentPipe::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    handed_.wait(lock, [this] { return stop_ || done_ < submitted_; });
    if (stop_) return;  // what is still handed over is abandoned: the entry ends unfinished
    const std::size_t slot = done_ % kRingBuffers;
    const std::size_t size = sizes_[slot];
    // The buffer is ours until done_ moves past it; the decoding side only fills the others.
    lock.unlock();
    Take(ring_ + slot * kBufferSize, size);
    lock.lock();
    // Take set error_ with the lock released, but only this thread writes it; setting failed_
    // under the lock is what the decoding side waits on before it reads error_.
    if (error_) {
      failed_ = true;
      taken_.notify_one();
      return;
    }
    ++done_;
    taken_.notify_one();
  }
}

}  // namespace atualiza::engine
