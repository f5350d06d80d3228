// TNetIOHandler: the buffering logic every handler shares, knowing nothing of sockets.
#include "net/io_handler.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <limits>
#include <stdexcept>

#include "net/exceptions.h"
#include "net/streams.h"
#include "net/text_util.h"

namespace atualiza::net {

namespace {

using Clock = std::chrono::steady_clock;

// A size announced ahead of the data (possibly by the peer) pre-sizes a stream by at most this
// much, so that a bogus announcement cannot make the stream reserve huge storage.
constexpr std::int64_t kMaxPresize = 64LL * 1024 * 1024;

// At most this many receive chunks go to a stream in one write.
constexpr int kChunksPerWrite = 2;

// Runs `step`, keeping the first failure of a sequence of clean-up steps.
template <typename Step>
void Finally(std::exception_ptr& failure, Step step) {
  try {
    step();
  } catch (...) {
    // Later steps still run after a failure, but only the first exception is kept for the caller
    // to rethrow.
    if (!failure) failure = std::current_exception();
  }
}

}  // namespace

const TNetIOHandlerClass& TNetIOHandler::Class() {
  static const TNetIOHandlerClass kClass{"TNetIOHandler", nullptr, nullptr};
  return kClass;
}

// ---------------------------------------------------------------------------------------------
// TNetIOHandler: settings and state

TNetIOHandler::TNetIOHandler(TComponent* owner) : TNetComponent(owner) {
  // Every removal of bytes from the input buffer is reported to InputTakenNotify with the number
  // of bytes taken.
  pending_input_.OnBytesTaken = [this](TNetBuffer*, std::int64_t count) {
    InputTakenNotify(count);
  };
}

// The callback captures this, so it is cleared before the member buffer is destroyed and can no
// longer call into a half-destroyed handler.
TNetIOHandler::~TNetIOHandler() { pending_input_.OnBytesTaken = nullptr; }

void TNetIOHandler::SetRecvBufferSize(int value) {
  // The size is the receive chunk in FillInput and ReadToStream; zero would stop those loops from
  // making progress.
  if (value < 1) {
    throw ENetException("Receive buffer size " + std::to_string(value) + " must be at least 1.");
  }
  recv_buffer_size_ = value;
}

void TNetIOHandler::SetSendBufferSize(int value) {
  // The size is the chunk read from a stream in WriteFromStream; zero would stop that loop from
  // making progress.
  if (value < 1) {
    throw ENetException("Send buffer size " + std::to_string(value) + " must be at least 1.");
  }
  send_buffer_size_ = value;
}

void TNetIOHandler::SetDefaultByteEncoding(TNetWireEncoding encoding) {
  if (encoding == weDefault) throw ENetNoEncodingSpecified();
  default_byte_encoding_ = encoding;
}

void TNetIOHandler::SetIntercept(TNetConnectionIntercept* intercept) {
  // Setting the same intercept again does nothing, so its free notification is neither dropped nor
  // registered twice.
  if (intercept == intercept_) return;
  if (intercept_ != nullptr) RemoveFreeNotification(intercept_);
  intercept_ = intercept;
  // Registering for notification lets Notification clear intercept_ when that component is
  // removed, so no dangling pointer is kept.
  if (intercept_ != nullptr) FreeNotification(intercept_);
}

void TNetIOHandler::Notification(TComponent* component, TOperation operation) {
  TNetComponent::Notification(component, operation);
  if (operation == TOperation::opRemove && component == intercept_) intercept_ = nullptr;
}

std::string TNetIOHandler::Destination() const {
  // A port of zero or less gives the host alone; host "h" with port 21 gives "h:21".
  return port_ > 0 ? host_ + ":" + std::to_string(port_) : host_;
}

void TNetIOHandler::SetDestination(const std::string& destination) {
  // The split is at the last colon, so "a:b:80" gives host "a:b" and port 80. Text with no colon
  // leaves both host and port unchanged. A port that does not parse or lies outside the int32
  // range becomes 0.
  std::size_t colon = destination.rfind(':');
  if (colon == std::string::npos) return;
  host_ = destination.substr(0, colon);
  std::string_view port = Trim(std::string_view(destination).substr(colon + 1).substr(0, 255));
  auto value = ParseInteger(port);
  port_ = value && *value >= INT32_MIN && *value <= INT32_MAX ? static_cast<int>(*value) : 0;
}

void TNetIOHandler::OpenIO() {
  // The handler stays marked closed until both buffers are reset, so a failure partway leaves it
  // closed.
  is_open_ = false;
  peer_closed_ = false;
  DiscardBufferedWrite();
  pending_input_.ClearBuffer();
  is_open_ = true;
}

void TNetIOHandler::CloseIO() {
  std::exception_ptr failure;
  // The disconnect hook may throw, yet the handler is still marked closed and its buffered output
  // discarded before the failure is rethrown.
  Finally(failure, [&] {
    if (intercept_ != nullptr) intercept_->DisconnectHook();
  });
  is_open_ = false;
  DiscardBufferedWrite();
  if (failure) std::rethrow_exception(failure);
}

bool TNetIOHandler::IsConnected() {
  CheckPeerClosed(false, false);
  // Input still buffered after the peer closed counts as connected, so callers can read it out
  // first.
  return is_open_ && !(peer_closed_ && InputIsEmpty());
}

void TNetIOHandler::RaisePeerClosed() { throw ENetConnClosedGracefully(); }

int TNetIOHandler::ResolveTimeout(int timeout) const {
  // An explicit timeout is used as given. The default falls back to read_timeout_, unless that is
  // itself the default, zero or below kTimeoutInfinite; a read_timeout_ of 0 therefore means an
  // infinite wait.
  if (timeout != kTimeoutDefault) return timeout;
  if (read_timeout_ == kTimeoutDefault || read_timeout_ == 0 || read_timeout_ < kTimeoutInfinite) {
    return kTimeoutInfinite;
  }
  return read_timeout_;
}

// ---------------------------------------------------------------------------------------------
// Reading

int TNetIOHandler::FillInput(bool raise_if_disconnected, int timeout, bool raise_on_timeout) {
  // Returns the number of bytes received (always above zero), 0 when the peer is unavailable or
  // closed, or -1 on a timeout that does not raise.
  timeout = ResolveTimeout(timeout);
  CheckPeerClosed(raise_if_disconnected, false);
  if (!PeerAvailable()) {
    if (raise_if_disconnected) throw ENetException("Not Connected");
    return 0;
  }
  for (;;) {
    int received = -1;
    // The fast path is taken only when no intercept or idle hook has to see the data. A result of
    // -1 means nothing had arrived yet.
    if (is_open_ && intercept_ == nullptr && !IdleHookInUse()) {
      // Bytes that have already arrived are taken without the readiness wait first: on a busy
      // download that saves one system call per receive.
      std::uint8_t* tail = pending_input_.ReserveTail(recv_buffer_size_);
      received = ReadAvailableFromPeer(tail, recv_buffer_size_);
      if (received > 0) pending_input_.CommitTail(received);
      // With a zero timeout there is nothing to wait for, so an empty fast read is already the
      // timeout.
      if (received == -1 && timeout == 0) {
        if (raise_on_timeout) throw ENetReadTimeout();
        return -1;
      }
    }
    if (received >= 0) {
      // Taken above.
    } else if (!IsReadable(timeout)) {
      if (raise_on_timeout) throw ENetReadTimeout();
      return -1;
    } else if (is_open_) {
      received = 0;
      // Readiness can also mean the socket went away during the wait; that is raised instead of
      // reading.
      if (!PeerAvailable()) throw ENetClosedSocket();
      if (intercept_ == nullptr) {
        // Received straight into the input buffer's free tail: no array per receive.
        std::uint8_t* tail = pending_input_.ReserveTail(recv_buffer_size_);
        received = ReadFromPeer(tail, recv_buffer_size_);
        pending_input_.CommitTail(received);
      } else {
        // The receive hook may change both the bytes and their length, so it works on a separate
        // array, and the count becomes the hook's output size.
        TNetBytes bytes(static_cast<std::size_t>(recv_buffer_size_));
        received = ReadFromPeer(bytes.data(), recv_buffer_size_);
        if (received > 0) {
          bytes.resize(static_cast<std::size_t>(received));
          intercept_->ReceiveHook(bytes);
          received = static_cast<int>(bytes.size());
          pending_input_.AppendBytes(bytes.data(), bytes.size());
        }
      }
    } else {
      received = 0;
      if (raise_if_disconnected) throw ENetNotConnected();
    }
    // A receive of zero bytes is the peer's orderly close.
    if (received == 0) peer_closed_ = true;
    CheckPeerClosed(raise_if_disconnected, false);
    if (received > 0) return received;
    // A zero result while the peer is still available goes round again to wait.
    if (!PeerAvailable()) return 0;
  }
}

bool TNetIOHandler::PollForData(int timeout) {
  // Neither a lost connection nor a timeout raises here; either gives false.
  return IsConnected() && FillInput(false, timeout, false) > 0;
}

std::string TNetIOHandler::ReadLine(TNetWireEncoding encoding) {
  // A max_length of -1 means that max_line_length_ applies.
  return ReadTextLine("\n", kTimeoutDefault, encoding, -1);
}

std::string TNetIOHandler::SplitLongLine(int max_length, TNetWireEncoding encoding) {
  // Takes the first max_length buffered bytes as the line and flags the split, so callers can tell
  // it from a line that ended normally.
  last_line_split_ = true;
  return pending_input_.ExtractText(max_length, encoding);
}

std::string TNetIOHandler::ReadTextLine(const std::string& terminator_text, int timeout,
                                        TNetWireEncoding encoding, int max_length) {
  const std::string terminator = terminator_text.empty() ? "\n" : terminator_text;
  const TNetWireEncoding e = Resolve(encoding);
  if (max_length < 0) max_length = max_line_length_;
  last_line_split_ = false;
  last_line_timed_out_ = false;
  // The terminator is encoded with the line's encoding, because the search runs on raw bytes.
  const TNetBytes term_bytes = TextToBytes(terminator, e);
  const std::string_view term(reinterpret_cast<const char*>(term_bytes.data()), term_bytes.size());
  const int term_length = static_cast<int>(term.size());
  int search_start = 0;
  const auto start = Clock::now();
  for (;;) {
    int position = -1;
    const int held = pending_input_.ByteCount();
    if (held > 0) {
      // A search resumes where the last one stopped, less the terminator's length, so that a
      // terminator split across two receives is still found.
      if (search_start < held) position = pending_input_.FindBytes(term, search_start);
      // With 10 bytes held and a 2-byte terminator, the next search starts at 9, so a terminator
      // whose first byte is the last one held is found once the rest arrives.
      search_start = std::max(held - term_length + 1, 0);
    }
    // A line is too long when its terminator lies past max_length, or when none was found and the
    // scan already went past it. With max 100 and 150 bytes held but no terminator, search_start
    // is 149, so the line is split or raises.
    const bool too_long =
        max_length > 0 && (position > max_length || (position < 0 && search_start > max_length));
    if (too_long) {
      if (max_line_action_ == maException) throw ENetReadLnMaxLineLengthExceeded();
      return SplitLongLine(max_length, e);
    }
    if (position < 0) {
      CheckPeerClosed(true, true);
      bool timed_out = FillInput(true, timeout, false) == -1;
      // The timeout bounds the whole call from start, so a trickle of partial receives cannot
      // stretch it; only a non-negative timeout does this.
      if (!timed_out && timeout >= 0 &&
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count() >=
              timeout) {
        timed_out = true;
      }
      if (timed_out) {
        last_line_timed_out_ = true;
        // A timeout gives an empty string with last_line_timed_out_ set; callers need that flag to
        // tell it from a real empty line.
        return {};
      }
      continue;
    }
    std::string line = BytesToText(pending_input_.Data(), static_cast<std::size_t>(position), e);
    // The terminator is dropped along with the line.
    pending_input_.DropBytes(position + term_length);
    // Only with the default LF terminator is a trailing CR removed, so CRLF lines come back clean.
    if (terminator == "\n" && !line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
}

std::string TNetIOHandler::ReadNonEmptyLine(int attempts, TNetWireEncoding encoding) {
  // Blank or whitespace-only lines use up attempts, a timeout raises at once, and zero attempts
  // raises without reading.
  for (int i = 0; i < attempts; ++i) {
    std::string line(Trim(ReadLine(encoding)));
    if (!line.empty()) return line;
    if (last_line_timed_out_) throw ENetReadTimeout();
  }
  throw ENetReadLnWaitMaxAttemptsExceeded();
}

void TNetIOHandler::EnsurePending(int count) {
  // Each receive raises on timeout. After a receive that is still short, peer closure is checked
  // before waiting again.
  while (pending_input_.ByteCount() < count) {
    FillInput(false, kTimeoutDefault, true);
    if (pending_input_.ByteCount() < count) CheckPeerClosed(true, true);
  }
}

void TNetIOHandler::ReadByteCount(TNetBytes& buffer, int count, bool append) {
  // A positive count takes exactly that many bytes. A negative count does one receive with
  // read_timeout_ and takes whatever is buffered. Zero reads nothing.
  if (count > 0) {
    EnsurePending(count);
    pending_input_.ExtractBytes(buffer, count, append);
  } else if (count < 0) {
    FillInput(false, read_timeout_, false);
    CheckPeerClosed(true, true);
    pending_input_.ExtractBytes(buffer, -1, append);
  }
}

void TNetIOHandler::ReadToStream(TNetStream& stream, std::int64_t count, bool until_disconnect) {
  if (count == -1 && !until_disconnect) {
    // With no size given, the size is read from the wire first: 8 bytes when int64_sizes_ is set,
    // otherwise 4, in network order.
    count = int64_sizes_ ? ReadInt64Value(true) : ReadInt32Value(true);
  }
  if (count >= 0) {
    std::int64_t position = stream.Position();
    // A size announced as 1 GiB grows the stream by only 64 MiB. The position is restored so that
    // writing starts where it was.
    stream.SetSize(position + std::min(count, kMaxPresize));
    stream.SetPosition(position);
  }
  std::int64_t remaining;
  if (until_disconnect) {
    remaining = std::numeric_limits<std::int64_t>::max();
    // Reading until disconnect has no known total, so the work starts at 0.
    StartWork(wmRead, 0);
  } else {
    remaining = count;
    StartWork(wmRead, count);
  }
  last_receive_route_ = TNetReceiveRoute::kBuffered;
  std::exception_ptr failure;
  try {
    // Bytes already buffered go to the stream first, so they stay ahead of anything the zero-copy
    // route moves.
    std::int64_t first = std::min<std::int64_t>(remaining, pending_input_.ByteCount());
    if (first > 0) {
      pending_input_.MoveToStream(stream, static_cast<std::int32_t>(first));
      remaining -= first;
    }
    if (remaining > 0 && zero_copy_receive_) {
      // The receiver is gone (the socket as it was) before the buffered route below reads on:
      // after a refusal, and after the peer closed, which the buffered route then notices and
      // handles as it always does.
      if (std::unique_ptr<TNetFileReceiver> receiver = OpenFileReceiver(stream)) {
        last_receive_route_ = TNetReceiveRoute::kZeroCopy;
        if (ReceiveZeroCopy(*receiver, remaining, recv_buffer_size_)) {
          last_receive_route_ = TNetReceiveRoute::kZeroCopyRefused;
        }
      }
    }
    while (remaining > 0) {
      // No read waits for more than one receive buffer or for more than is still owed.
      int chunk = static_cast<int>(std::min<std::int64_t>(recv_buffer_size_, remaining));
      bool peer_gone = false;
      try {
        EnsurePending(chunk);
        GiveIdleHookTurn(false, false);
      } catch (const std::exception& e) {
        // What arrived before the failure still goes to the stream.
        chunk = std::min(chunk, pending_input_.ByteCount());
        if (chunk > 0) pending_input_.MoveToStream(stream, chunk);
        // When reading until disconnect, a graceful close is the normal end; every other failure
        // propagates.
        if (until_disconnect && dynamic_cast<const ENetConnClosedGracefully*>(&e) != nullptr) {
          peer_gone = true;
        } else {
          throw;
        }
      }
      if (peer_gone) break;
      // Whole chunks that have already arrived join this one in a single write (a stream
      // write costs the same per call whatever its size); the progress is still reported
      // chunk by chunk.
      int chunks = 1;
      try {
        // With chunk 4096, 10000 still owed and 9000 buffered, chunks becomes 2 and one write of
        // 8192 follows. A zero-timeout receive tries once for more without waiting and ends the
        // batching when nothing comes.
        while (chunks < kChunksPerWrite &&
               remaining >= static_cast<std::int64_t>(chunks + 1) * chunk) {
          if (pending_input_.ByteCount() >= (chunks + 1) * chunk) {
            ++chunks;
          } else if (FillInput(false, 0, false) <= 0) {
            break;
          }
        }
      } catch (const std::exception& e) {
        // The same rule as above: everything taken so far (the whole chunk and any part of
        // the next ones) still goes to the stream.
        const int taken =
            static_cast<int>(std::min<std::int64_t>(remaining, pending_input_.ByteCount()));
        pending_input_.MoveToStream(stream, taken);
        remaining -= taken;
        if (until_disconnect && dynamic_cast<const ENetConnClosedGracefully*>(&e) != nullptr) {
          break;
        }
        throw;
      }
      // Written straight from the input buffer to the stream.
      stream.Write(pending_input_.Data(), static_cast<std::size_t>(chunks) * chunk);
      pending_input_.DropBytes(chunks * chunk, chunk);
      remaining -= static_cast<std::int64_t>(chunks) * chunk;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Work is finished even after a failure. A stream presized to 1000 that took only 600 bytes is
  // then cut back to 600.
  Finally(failure, [&] { FinishWork(wmRead); });
  Finally(failure, [&] {
    if (stream.Size() > stream.Position()) stream.SetSize(stream.Position());
  });
  if (failure) std::rethrow_exception(failure);
}

bool TNetIOHandler::ReceiveZeroCopy(TNetFileReceiver& receiver, std::int64_t& remaining,
                                    int chunk) {
  // Work is reported in whole chunks, as the buffered route reports it; what is left of a chunk
  // when the route ends, however it ends, is reported then.
  std::int64_t unreported = 0;
  // The route waits just as a buffered read would, with the timeout resolved from read_timeout_.
  const int timeout = ResolveTimeout(kTimeoutDefault);
  bool refused = false;
  std::exception_ptr failure;
  try {
    while (remaining > 0) {
      const TNetFileReceiver::Result result = receiver.MoveAvailable(remaining);
      if (result.count > 0) {
        remaining -= result.count;
        unreported += result.count;
        // With chunk 4096 and 10000 moved, two chunks of 4096 are reported and 1808 carry over.
        while (unreported >= chunk) {
          unreported -= chunk;
          AddWork(wmRead, chunk);
        }
      }
      if (result.outcome == TNetFileReceiver::Outcome::kMoved) {
        GiveIdleHookTurn(false, false);
      } else if (result.outcome == TNetFileReceiver::Outcome::kNothingYet) {
        // The same wait as a buffered receive's, woken as that one is by the peer, a failure,
        // or another thread shutting the socket down (an abort).
        if (!IsReadable(timeout)) throw ENetReadTimeout();
      } else {
        // A refusal returns true; any other ending outcome returns false, and remaining tells the
        // caller what is still owed.
        refused = result.outcome == TNetFileReceiver::Outcome::kRefused;
        break;
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // The leftover part of a chunk is reported even when the route failed.
  if (unreported > 0) Finally(failure, [&] { AddWork(wmRead, unreported); });
  if (failure) std::rethrow_exception(failure);
  return refused;
}

std::string TNetIOHandler::ReadAllText(TNetWireEncoding encoding) {
  StartWork(wmRead, 0);
  std::exception_ptr failure;
  try {
    if (IsConnected()) {
      // A 250 ms timeout returns -1 and keeps the loop going; only 0, when the peer is unavailable
      // or closed, ends it.
      while (FillInput(false, 250, false) != 0) {
      }
    }
  } catch (const std::exception&) {
    // The text received so far is the answer, however the reading ended.
  }
  std::string text;
  // Any failure while converting the text or finishing the work is still raised, after the other
  // step has run.
  Finally(failure, [&] { text = TakeInputAsText(encoding); });
  Finally(failure, [&] { FinishWork(wmRead); });
  if (failure) std::rethrow_exception(failure);
  return text;
}

void TNetIOHandler::CaptureLines(std::vector<std::string>& lines, int& line_count,
                                 const std::string& delimiter, bool dot_transparency,
                                 TNetWireEncoding encoding) {
  // The delimiter line ends the capture and is not stored. line_count counts only the stored
  // lines.
  line_count = 0;
  StartWork(wmRead, 0);
  std::exception_ptr failure;
  try {
    for (;;) {
      std::string line = ReadLine(encoding);
      // A silent peer must not produce an endless run of empty lines.
      if (last_line_timed_out_) throw ENetReadTimeout();
      if (line == delimiter) break;
      // The limit applies only when positive.
      if (capture_line_limit_ > 0 && line_count > capture_line_limit_) {
        throw ENetMaxCaptureLineExceeded();
      }
      // With dot transparency, a leading ".." loses one dot, so "..x" is stored as ".x".
      if (dot_transparency && line.compare(0, 2, "..") == 0) line.erase(0, 1);
      ++line_count;
      lines.push_back(std::move(line));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  Finally(failure, [&] { FinishWork(wmRead); });
  if (failure) std::rethrow_exception(failure);
}

void TNetIOHandler::CaptureLines(TNetStream& stream, int& line_count, const std::string& delimiter,
                                 bool dot_transparency, TNetWireEncoding encoding) {
  std::vector<std::string> lines;
  std::exception_ptr failure;
  try {
    CaptureLines(lines, line_count, delimiter, dot_transparency, encoding);
  } catch (...) {
    failure = std::current_exception();
  }
  // Lines captured before a failure still reach the stream.
  for (const std::string& line : lines) {
    // Every line is written with CRLF in the resolved encoding.
    TNetBytes bytes = TextToBytes(line + "\r\n", Resolve(encoding));
    stream.Write(bytes.data(), bytes.size());
  }
  if (failure) std::rethrow_exception(failure);
}

std::string TNetIOHandler::ReadCharacter(TNetWireEncoding encoding) {
  const TNetWireEncoding e = Resolve(encoding);
  TNetBytes bytes;
  ReadByteCount(bytes, 1, true);
  // Outside UTF-8, each character is a single byte.
  if (e != weUTF8) return BytesToText(bytes, e);
  const std::uint8_t lead = bytes[0];
  int continuation;
  // The lead byte gives how many continuation bytes follow: 0xE2 matches 1110xxxx, so two more are
  // read.
  if (lead < 0x80) {
    continuation = 0;
  } else if ((lead & 0xE0) == 0xC0) {
    continuation = 1;
  } else if ((lead & 0xF0) == 0xE0) {
    continuation = 2;
  } else if ((lead & 0xF8) == 0xF0) {
    continuation = 3;
  } else {
    throw ENetException("Byte is invalid for this UTF-8 sequence");
  }
  for (int i = 0; i < continuation; ++i) {
    ReadByteCount(bytes, 1, true);
    // A continuation byte must lie in 0x80–0xBF; bytes already read stay consumed when it does
    // not.
    if (bytes.back() < 0x80 || bytes.back() >= 0xC0) {
      throw ENetException("Byte is invalid for this UTF-8 sequence");
    }
  }
  return BytesToText(bytes, weUTF8);
}

std::int32_t TNetIOHandler::ReadInt32Value(bool convert) {
  TNetBytes bytes;
  ReadByteCount(bytes, 4, false);
  std::uint32_t value;
  std::memcpy(&value, bytes.data(), sizeof value);
  // Without conversion the four bytes are taken in host order.
  if (convert) value = TNetStack::NetToHost32(value);
  return static_cast<std::int32_t>(value);
}

std::int64_t TNetIOHandler::ReadInt64Value(bool convert) {
  TNetBytes bytes;
  ReadByteCount(bytes, 8, false);
  std::uint64_t value;
  std::memcpy(&value, bytes.data(), sizeof value);
  if (convert) value = TNetStack::NetToHost64(value);
  return static_cast<std::int64_t>(value);
}

std::string TNetIOHandler::ReadTypedLine(const std::string& mask, bool echo, int tab_width,
                                         int max_length, TNetWireEncoding encoding) {
  // A negative max_length falls back to max_line_length_.
  if (max_length < 0) max_length = max_line_length_;
  std::vector<std::string> characters;
  for (;;) {
    std::string c = ReadCharacter(encoding);
    if (c == "\n") break;
    if (c == "\b") {
      if (!characters.empty()) {
        characters.pop_back();
        // Echoing "\b \b" erases the last character on a terminal.
        if (echo) WriteText("\b \b", encoding);
      }
      continue;
    }
    if (c == "\r" || c == "\x1b") continue;
    // Characters past max_length are still consumed, but they are neither kept nor echoed.
    if (max_length > 0 && static_cast<int>(characters.size()) >= max_length) continue;
    if (c == "\t" && tab_width > 0) {
      // A tab pads to the next tab stop: width 8 with 3 characters typed gives 5 blanks.
      int blanks = tab_width - static_cast<int>(characters.size()) % tab_width;
      for (int i = 0; i < blanks; ++i) characters.emplace_back(" ");
      if (echo) WriteText(std::string(static_cast<std::size_t>(blanks), ' '), encoding);
      continue;
    }
    characters.push_back(c);
    // A non-empty mask is echoed in place of every typed character.
    if (echo) WriteText(mask.empty() ? c : mask, encoding);
  }
  std::string line;
  for (const std::string& c : characters) line += c;
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  if (echo) WriteTextLine("", encoding);
  return line;
}

std::string TNetIOHandler::TakeInputAsText(TNetWireEncoding encoding) {
  // Takes everything buffered, whatever its length.
  return pending_input_.ExtractText(-1, Resolve(encoding));
}

// ---------------------------------------------------------------------------------------------
// Writing

void TNetIOHandler::WriteText(const std::string& text, TNetWireEncoding encoding) {
  if (text.empty()) return;
  TNetBytes bytes = TextToBytes(text, Resolve(encoding));
  WriteBytes(bytes.data(), bytes.size());
}

void TNetIOHandler::WriteTextLine(const std::string& text, TNetWireEncoding encoding) {
  WriteText(text + "\r\n", encoding);
}

void TNetIOHandler::WriteDotStuffedLine(const std::string& text, TNetWireEncoding encoding) {
  // Doubling a leading dot, so ".x" is sent as "..x", is the reverse of CaptureLines' dot
  // transparency.
  WriteTextLine(!text.empty() && text[0] == '.' ? "." + text : text, encoding);
}

void TNetIOHandler::WriteTextLines(const std::vector<std::string>& lines, bool write_count,
                                   TNetWireEncoding encoding) {
  // Inside a caller's own buffered write the lines join that buffer: starting a new one here
  // would throw away what the caller has buffered.
  const bool own_buffer = !IsBufferingWrites();
  if (own_buffer) BeginBufferedWrite(-1);
  std::exception_ptr failure;
  try {
    if (write_count) WriteInt32Value(static_cast<std::int32_t>(lines.size()), true);
    for (const std::string& line : lines) WriteTextLine(line, encoding);
  } catch (...) {
    failure = std::current_exception();
  }
  // Only a buffer this call opened is ended here, and ending it also flushes it.
  if (own_buffer) Finally(failure, [&] { EndBufferedWrite(); });
  if (failure) std::rethrow_exception(failure);
}

void TNetIOHandler::WriteByteArray(const TNetBytes& bytes, int length, int offset) {
  // An offset outside the array writes nothing. A negative length means the rest: 10 bytes, offset
  // 4 and length 20 write 6 bytes.
  if (offset < 0 || static_cast<std::size_t>(offset) >= bytes.size()) return;
  std::size_t available = bytes.size() - static_cast<std::size_t>(offset);
  std::size_t n = length < 0 ? available : std::min<std::size_t>(available, length);
  WriteBytes(bytes.data() + offset, n);
}

void TNetIOHandler::WriteBytes(const void* data, std::size_t size) {
  if (size == 0) return;
  if (output_buffer_ != nullptr) {
    output_buffer_->AppendBytes(static_cast<const std::uint8_t*>(data), size);
    // With a positive threshold, the buffer is sent in threshold-sized pieces: threshold 1000 with
    // 2500 buffered sends two pieces of 1000 and keeps 500.
    while (output_threshold_ > 0 && output_buffer_ != nullptr &&
           output_buffer_->ByteCount() >= output_threshold_) {
      FlushBufferedWrite(output_threshold_);
    }
    return;
  }
  SendDirect(data, size);
}

void TNetIOHandler::SendDirect(const TNetBytes& bytes, int length, int offset) {
  if (offset < 0 || static_cast<std::size_t>(offset) >= bytes.size()) return;
  std::size_t available = bytes.size() - static_cast<std::size_t>(offset);
  std::size_t n = length < 0 ? available : std::min<std::size_t>(available, length);
  SendDirect(bytes.data() + offset, n);
}

void TNetIOHandler::SendDirect(const void* data, std::size_t size) {
  CheckPeerClosed(true, true);
  const std::uint8_t* p = static_cast<const std::uint8_t*>(data);
  TNetBytes copy;
  // The send hook may change the data, so it works on a copy and the send uses the hook's result.
  if (intercept_ != nullptr) {
    copy.assign(p, p + size);
    intercept_->SendHook(copy);
    p = copy.data();
    size = copy.size();
  }
  std::size_t total = 0;
  while (total < size) {
    // No piece exceeds INT_MAX because WriteToPeer takes an int. A zero send marks the peer
    // closed, and a negative one adds no progress.
    std::size_t piece = std::min<std::size_t>(size - total, std::numeric_limits<int>::max());
    int sent = WriteToPeer(p + total, static_cast<int>(piece));
    GiveIdleHookTurn(false, false);
    if (sent == 0) peer_closed_ = true;
    CheckPeerClosed(true, false);
    AddWork(wmWrite, sent);
    total += static_cast<std::size_t>(std::max(sent, 0));
  }
}

void TNetIOHandler::WriteFromStream(TNetStream& stream, std::int64_t size, bool write_size) {
  if (size < 0) {
    // A negative size sends the rest from the current position; zero rewinds and sends the whole
    // stream.
    size = stream.Size() - stream.Position();
  } else if (size == 0) {
    stream.SetPosition(0);
    size = stream.Size();
  }
  // Without int64_sizes_ the size prefix has only 32 bits, so anything larger is refused before
  // any byte is sent.
  if (size > std::numeric_limits<std::int32_t>::max() && !int64_sizes_) {
    throw ENetIOHandlerRequiresLargeStream();
  }
  if (write_size) {
    if (int64_sizes_) {
      WriteInt64Value(size, true);
    } else {
      WriteInt32Value(static_cast<std::int32_t>(size), true);
    }
  }
  StartWork(wmWrite, size);
  std::exception_ptr failure;
  try {
    std::vector<std::uint8_t> chunk(static_cast<std::size_t>(send_buffer_size_));
    while (size > 0) {
      std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(send_buffer_size_, size));
      std::size_t got = stream.Read(chunk.data(), want);
      // A stream that ends before the promised size raises instead of looping forever.
      if (got == 0) throw ENetNoDataToRead();
      WriteBytes(chunk.data(), got);
      size -= static_cast<std::int64_t>(got);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  Finally(failure, [&] { FinishWork(wmWrite); });
  if (failure) std::rethrow_exception(failure);
}

std::int64_t TNetIOHandler::WriteFileContents(const std::string& file_name,
                                              bool /*allow_transmit*/) {
  if (!TNetFileStream::IsRegularFile(file_name)) throw ENetFileNotFound(file_name);
  TNetReadFileExclusiveStream stream(file_name);
  // The size is read before sending and returned; size 0 makes WriteFromStream send the whole file
  // from its start.
  std::int64_t size = stream.Size();
  WriteFromStream(stream, 0, false);
  return size;
}

void TNetIOHandler::WriteCharacter(const std::string& character, TNetWireEncoding encoding) {
  WriteText(character, encoding);
}

void TNetIOHandler::WriteInt32Value(std::int32_t value, bool convert) {
  std::uint32_t v = static_cast<std::uint32_t>(value);
  // Conversion puts the value in network order; without it, host order is sent.
  if (convert) v = TNetStack::HostToNet32(v);
  WriteBytes(&v, sizeof v);
}

void TNetIOHandler::WriteInt64Value(std::int64_t value, bool convert) {
  std::uint64_t v = static_cast<std::uint64_t>(value);
  if (convert) v = TNetStack::HostToNet64(v);
  WriteBytes(&v, sizeof v);
}

void TNetIOHandler::BeginBufferedWrite(int threshold) {
  // Beginning again reuses the buffer but clears it, which drops anything already buffered. A
  // threshold of zero or less means no automatic flush.
  if (output_buffer_ == nullptr) {
    output_buffer_ = std::make_unique<TNetBuffer>();
  } else {
    output_buffer_->ClearBuffer();
  }
  output_threshold_ = threshold;
}

void TNetIOHandler::FlushBufferedWrite(int count) {
  // A count of -1 sends everything buffered.
  if (output_buffer_ == nullptr || output_buffer_->ByteCount() == 0) return;
  TNetBytes bytes;
  output_buffer_->ExtractBytes(bytes, count, true);
  SendDirect(bytes.data(), bytes.size());
}

void TNetIOHandler::EndBufferedWrite() {
  std::exception_ptr failure;
  Finally(failure, [&] { FlushBufferedWrite(-1); });
  // The buffer is released even when the flush fails, so later writes go straight to the peer.
  output_buffer_.reset();
  if (failure) std::rethrow_exception(failure);
}

void TNetIOHandler::DiscardBufferedWrite() {
  if (output_buffer_ != nullptr) output_buffer_->ClearBuffer();
}

void TNetIOHandler::CancelBufferedWrite() {
  // Clearing first means ending sends nothing, and buffering stops.
  DiscardBufferedWrite();
  EndBufferedWrite();
}
}  // namespace atualiza::net
