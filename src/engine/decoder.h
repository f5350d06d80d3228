// Turning an entry's stored bytes into its content: traditional PKWARE decryption, the stored
// method and the deflate method (through the engine's Inflater) in fixed-size chunks (any entry
// size, bounded memory; the content goes through a ContentPipe, which checks and writes it on a
// second thread while the next chunk decodes).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive_reader.h"

namespace atualiza::engine {

class Host;
class Inflater;
class OutputFile;

// The traditional PKWARE stream cipher.
class TraditionalCipher {
 public:
  explicit TraditionalCipher(const std::string& password);
  void Decrypt(char* data, std::size_t size);

 private:
  void Update(unsigned char c);
  std::uint32_t keys_[3];
};

// Whether `password` opens the entry whose 12-byte encryption header is `header`; when it does,
// `cipher` is left ready for the data after the header.
bool TryPassword(const Entry& entry, const char* header, const std::string& password,
                 std::unique_ptr<TraditionalCipher>* cipher);

class Decoder {
 public:
  Decoder();
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Decodes the entry's data (at `data_offset`, after any encryption header: `data_size`
  // bytes) into `out` (null: only checks them), reporting progress and checking for aborts
  // between chunks. Checks the output against the declared size and CRC. Throws EntryError,
  // RunEnd; whatever it throws, nothing is writing to `out` any more.
  void Stream(const ArchiveReader& archive, const Entry& entry, std::uint64_t data_offset,
              std::uint64_t data_size, TraditionalCipher* cipher, Host& host, OutputFile* out);

  // Inflates a whole unencrypted deflate entry of at most 1 MiB (either side) in one step into
  // `out`. Returns false when this build or this entry cannot take that path (the caller then
  // streams). Throws EntryError.
  bool WholeEntry(const ArchiveReader& archive, const Entry& entry, std::uint64_t data_offset,
                  OutputFile& out, Host& host);

 private:
  void CheckResult(const Entry& entry, std::uint32_t crc, Host& host);
  // Stream's decoding side: fills the buffers `next_buffer` gives and passes each filled part
  // to `hand_over`, checking everything but the CRC.
  template <typename NextBuffer, typename HandOver>
  void StreamInto(const ArchiveReader& archive, const Entry& entry, std::uint64_t data_offset,
                  std::uint64_t data_size, TraditionalCipher* cipher, Host& host,
                  const NextBuffer& next_buffer, const HandOver& hand_over);
  // The ring of output chunks (one chunk until an entry needs more), with room for 32 KiB of
  // history in front.
  std::vector<char> ring_;
  std::unique_ptr<Inflater> inflater_;
};

}  // namespace atualiza::engine
