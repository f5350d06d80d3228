#include "decoder.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>

#include "content_pipe.h"
#include "crc32.h"
#include "host.h"
#include "inflater.h"
#include "name_rules.h"
#include "output.h"
#include "zipeng/zipeng.h"

#ifdef ZIPENG_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace atualiza::engine {
namespace {

// 1 MiB in and out: few calls, bounded memory.
constexpr std::size_t kChunk = ContentPipe::kBufferSize;
// How far back a deflate match may reach.
constexpr std::size_t kHistory = 32768;

std::string Quoted(const std::string& text) { return QuotedName(text); }

const std::array<std::uint32_t, 256>& CrcTable() {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  return table;
}

std::uint32_t CrcByte(std::uint32_t crc, unsigned char c) {
  return CrcTable()[(crc ^ c) & 0xFF] ^ (crc >> 8);
}

EntryError Contradiction(const Entry& entry, const std::string& what) {
  return EntryError(ZE_MSG_INVALID_STRUCTURE, ZE_SKIP_FORMAT_WRONG,
                    "data of " + Quoted(entry.name) + " contradict the directory: " + what);
}

EntryError BeyondDeclared(const Entry& entry) {
  return EntryError(ZE_MSG_INVALID_STRUCTURE, ZE_SKIP_FORMAT_WRONG,
                    "data of " + Quoted(entry.name) + " inflate to more than the declared " +
                        std::to_string(entry.size) + " bytes: refused as a possible archive bomb");
}

}  // namespace

std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size) {
#ifdef ZIPENG_HAVE_LIBDEFLATE
  return libdeflate_crc32(crc, data, size);
#else
  const auto* p = static_cast<const unsigned char*>(data);
  while (size > 0) {
    uInt n = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
    crc = static_cast<std::uint32_t>(::crc32(crc, p, n));
    p += n;
    size -= n;
  }
  return crc;
#endif
}

TraditionalCipher::TraditionalCipher(const std::string& password)
    : keys_{0x12345678u, 0x23456789u, 0x34567890u} {
  for (unsigned char c : password) Update(c);
}

void TraditionalCipher::Update(unsigned char c) {
  keys_[0] = CrcByte(keys_[0], c);
  keys_[1] = (keys_[1] + (keys_[0] & 0xFF)) * 134775813u + 1;
  keys_[2] = CrcByte(keys_[2], static_cast<unsigned char>(keys_[1] >> 24));
}

void TraditionalCipher::Decrypt(char* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    std::uint32_t t = (keys_[2] & 0xFFFF) | 2;
    auto plain = static_cast<unsigned char>(static_cast<unsigned char>(data[i]) ^
                                            static_cast<unsigned char>((t * (t ^ 1)) >> 8));
    Update(plain);
    data[i] = static_cast<char>(plain);
  }
}

bool TryPassword(const Entry& entry, const char* header, const std::string& password,
                 std::unique_ptr<TraditionalCipher>* cipher) {
  auto candidate = std::make_unique<TraditionalCipher>(password);
  char h[12];
  std::memcpy(h, header, 12);
  candidate->Decrypt(h, 12);
  auto check = static_cast<unsigned char>(h[11]);
  // The last header byte repeats the CRC's top byte; writers that stream (flag bit 3) may
  // use the top byte of the modification time instead.
  bool fits = check == (entry.crc >> 24) ||
              (entry.has_descriptor() && check == ((entry.dos_time >> 8) & 0xFF));
  if (fits) *cipher = std::move(candidate);
  return fits;
}

Decoder::Decoder() = default;
Decoder::~Decoder() = default;

void Decoder::CheckResult(const Entry& entry, std::uint32_t crc, Host& host) {
  if (crc == entry.crc) return;
  host.CrcError(entry.name, crc, entry.crc);
  throw EntryError(ZE_MSG_INVALID_STRUCTURE, ZE_SKIP_GENERAL_ERROR,
                   "CRC error in " + Quoted(entry.name) + ": the data give " + Hex32(crc) +
                       ", the directory says " + Hex32(entry.crc));
}

template <typename NextBuffer, typename HandOver>
void Decoder::StreamInto(const ArchiveReader& archive, const Entry& entry,
                         std::uint64_t data_offset, std::uint64_t data_size,
                         TraditionalCipher* cipher, Host& host, const NextBuffer& next_buffer,
                         const HandOver& hand_over) {
  std::uint64_t read = 0;
  std::string what = "the data of " + Quoted(entry.name);
  auto read_chunk = [&](char* into, std::size_t n) {
    archive.ReadAt(data_offset + read, into, n, what);
    if (cipher) cipher->Decrypt(into, n);
    read += n;
  };

  if (entry.method == 0) {
    if (data_size != entry.size) {
      throw Contradiction(entry, "stored with " + std::to_string(data_size) +
                                     " bytes of data for a " + std::to_string(entry.size) +
                                     "-byte file");
    }
    while (read < data_size) {
      host.CheckAbort();
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, data_size - read));
      char* buffer = next_buffer();
      read_chunk(buffer, n);
      hand_over(n);
    }
    return;
  }

  // The entry's data, read (and decrypted) a chunk at a time as the inflater asks for them.
  class Input final : public InflateInput {
   public:
    Input(const std::function<void(char*, std::size_t)>& read, const std::uint64_t& done,
          std::uint64_t size, Host& host)
        : read_(read), done_(done), size_(size), host_(host) {}
    std::size_t Read(unsigned char* into, std::size_t n) override {
      host_.CheckAbort();
      n = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - done_));
      if (n > 0) read_(reinterpret_cast<char*>(into), n);
      return n;
    }

   private:
    const std::function<void(char*, std::size_t)>& read_;
    const std::uint64_t& done_;
    std::uint64_t size_;
    Host& host_;
  };
  // The content, into the buffers next_buffer lends; a buffer is handed over when full, at the
  // end, and with what came before a fault. Content beyond the declared size ends the entry.
  class Output final : public InflateOutput {
   public:
    Output(const NextBuffer& next, const HandOver& give, const Entry& entry, Host& host)
        : next_(next), give_(give), entry_(entry), host_(host) {}
    unsigned char* Next(std::size_t* size) override {
      host_.CheckAbort();
      *size = kChunk;
      return reinterpret_cast<unsigned char*>(next_());
    }
    void Filled(std::size_t n) override {
      if (n > entry_.size - produced_) {
        // What fits in the declared size goes on as usual; the rest is refused.
        const auto fits = static_cast<std::size_t>(entry_.size - produced_);
        produced_ += fits;
        if (fits > 0) give_(fits);
        throw BeyondDeclared(entry_);
      }
      produced_ += n;
      if (n > 0) give_(n);
    }

   private:
    const NextBuffer& next_;
    const HandOver& give_;
    const Entry& entry_;
    Host& host_;
    std::uint64_t produced_ = 0;
  };
  const std::function<void(char*, std::size_t)> read_into = read_chunk;
  Input input(read_into, read, data_size, host);
  Output output(next_buffer, hand_over, entry, host);
  if (!inflater_) inflater_ = std::make_unique<Inflater>();
  const InflateResult result = inflater_->Run(input, output);
  const std::uint64_t produced = result.produced;
  if (result.status == InflateResult::kTruncated) {
    throw EntryError(ZE_MSG_PREMATURE_END, ZE_SKIP_FORMAT_WRONG,
                     "compressed data of " + Quoted(entry.name) + " end after all " +
                         std::to_string(data_size) + " declared bytes, at " +
                         std::to_string(produced) + " of " + std::to_string(entry.size) +
                         " bytes, without the end of the deflate stream");
  }
  if (result.status == InflateResult::kCorrupt) {
    throw EntryError(ZE_MSG_INVALID_STRUCTURE, ZE_SKIP_FORMAT_WRONG,
                     "corrupt deflate data in " + Quoted(entry.name) + " after " +
                         std::to_string(produced) + " bytes: " + result.message);
  }
  if (result.consumed != data_size) {
    throw Contradiction(entry, "the deflate stream ends after " + std::to_string(result.consumed) +
                                   " of the declared " + std::to_string(data_size) +
                                   " compressed bytes");
  }
  if (produced != entry.size) {
    throw Contradiction(entry, "they inflate to " + std::to_string(produced) +
                                   " bytes, the directory declares " + std::to_string(entry.size));
  }
}

void Decoder::Stream(const ArchiveReader& archive, const Entry& entry, std::uint64_t data_offset,
                     std::uint64_t data_size, TraditionalCipher* cipher, Host& host,
                     OutputFile* out) {
  // Content of more than one chunk is checked and written on a second thread (ContentPipe).
  const bool threaded = entry.size > kChunk;
  const std::size_t buffers = threaded ? ContentPipe::kRingBuffers : 1;
  // The ring's buffers lie one after the other, with room for a copy of the inflater's history
  // in front of the first: when the ring comes round to it, the last 32 KiB of the buffer before
  // go there, so that matches can reach back from any buffer into the one before it.
  if (ring_.size() < kHistory + buffers * kChunk) ring_.resize(kHistory + buffers * kChunk);
  char* const ring = ring_.data() + kHistory;
  ContentPipe pipe(ring, out, threaded);
  // Content handed to the pipe counts as written for the progress reports (which come as each
  // chunk is handed over), as it did when every chunk was written before its report; a failed
  // write takes back what did not reach the file, so the host's count stays the file's.
  std::uint64_t handed = 0;
  struct WriteFailed {};
  auto hand_over = [&](std::size_t n) {
    if (!pipe.Submit(n)) throw WriteFailed{};
    if (out) host.AddWritten(static_cast<std::int64_t>(n));
    handed += n;
    host.Progress(static_cast<std::int64_t>(n));
  };
  auto next_buffer = [&] {
    char* buffer = pipe.Next();
    if (buffer == nullptr) throw WriteFailed{};
    if (buffer == ring && handed > 0) {
      std::memcpy(ring - kHistory, ring + buffers * kChunk - kHistory, kHistory);
    }
    return buffer;
  };
  auto write_error = [&]() {
    if (out) host.AddWritten(static_cast<std::int64_t>(pipe.written() - handed));
    pipe.RethrowError();
  };
  try {
    StreamInto(archive, entry, data_offset, data_size, cipher, host, next_buffer, hand_over);
    if (!pipe.Drain()) throw WriteFailed{};
    CheckResult(entry, pipe.crc(), host);
  } catch (const WriteFailed&) {
    write_error();
  } catch (const EntryError&) {
    // A fault the decoding side found after a write had already failed: writing inline, the
    // write error would have ended the entry first, so it is the one reported.
    if (!pipe.Drain()) write_error();
    throw;
  }
}

}  // namespace atualiza::engine
