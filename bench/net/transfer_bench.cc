// Receives a stream over loopback into a file twice per round: once with a plain recv/write
// loop (the baseline), once with an I/O handler's ReadToStream until the peer closes (the
// way a download arrives on an FTP data connection). Prints both throughputs, their ratio
// and the process's peak memory after a small and after the full-size transfer, which shows
// whether memory grows with the stream's size.
//
// Usage: net_transfer_bench [MiB] [rounds] [folder]   (defaults: 1024 MiB, 5 rounds, /tmp)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "net/client.h"
#include "net/streams.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kChunk = 32768;

[[noreturn]] void Die(const char* what) {
  std::perror(what);
  std::exit(1);
}

// Serves `connections` clients one after another, each with `bytes` bytes, then closes.
class Sender {
 public:
  Sender(std::uint64_t bytes, int connections) : bytes_(bytes) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) Die("bind");
    if (::listen(listener_, 4) != 0) Die("listen");
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, connections] { Run(connections); });
  }
  ~Sender() {
    thread_.join();
    ::close(listener_);
  }
  std::uint16_t Port() const { return port_; }

 private:
  void Run(int connections) {
    std::vector<char> block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 + 7);
    for (int c = 0; c < connections; ++c) {
      int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) Die("accept");
      std::uint64_t left = bytes_;
      while (left > 0) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
        ssize_t sent = ::send(fd, block.data(), n, MSG_NOSIGNAL);
        if (sent <= 0) Die("send");
        left -= static_cast<std::uint64_t>(sent);
      }
      ::close(fd);
    }
  }
  std::uint64_t bytes_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// CPU time (user + system) of the calling thread: the receiving side's own cost, which other
// load on the machine disturbs far less than the wall-clock rate does.
double ThreadCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return s(usage.ru_utime) + s(usage.ru_stime);
}

struct Measurement {
  double mib_per_s;
  double cpu_s;
};

template <typename Receive>
Measurement Measure(Receive receive, std::uint16_t port, const std::string& path,
                    std::uint64_t bytes, const char* name) {
  ::sync();  // start each run without the previous runs' dirty pages pending
  double cpu = ThreadCpuSeconds();
  auto start = Clock::now();
  std::uint64_t got = receive(port, path);
  double wall = std::chrono::duration<double>(Clock::now() - start).count();
  cpu = ThreadCpuSeconds() - cpu;
  ::unlink(path.c_str());
  if (got != bytes) {
    std::fprintf(stderr, "%s received %llu of %llu bytes\n", name,
                 static_cast<unsigned long long>(got), static_cast<unsigned long long>(bytes));
    std::exit(1);
  }
  return {static_cast<double>(got) / (1 << 20) / wall, cpu};
}

// The baseline: recv into one buffer, write it to the file, until the sender closes.
std::uint64_t PlainReceive(std::uint16_t port, const std::string& path) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) Die("connect");
  int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) Die("open");
  static char buffer[kChunk];
  std::uint64_t total = 0;
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0) Die("recv");
    if (n == 0) break;
    if (::write(out, buffer, static_cast<std::size_t>(n)) != n) Die("write");
    total += static_cast<std::uint64_t>(n);
  }
  ::close(out);
  ::close(fd);
  return total;
}

// The transport: a client with its default handler, ReadToStream until the peer closes, with
// a progress handler attached as the updater has one.
std::uint64_t TransportReceive(std::uint16_t port, const std::string& path) {
  atualiza::net::TNetTCPClient client;
  client.SetHost("127.0.0.1");
  client.SetPort(port);
  client.SetReadTimeout(0);
  std::int64_t progress = 0;
  client.OnWork = [&](atualiza::net::TComponent*, atualiza::net::TWorkMode, std::int64_t count) {
    progress = count;
  };
  client.ConnectToServer();
  {
    atualiza::net::TNetFileCreateStream file(path);
    client.IOHandler()->ReadToStream(file, -1, true);
  }
  client.CloseConnection();
  return static_cast<std::uint64_t>(progress);
}

long PeakRssKiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::string folder = argc > 3 ? argv[3] : "/tmp";
  const std::uint64_t bytes = mib << 20;
  const std::string path = folder + "/atualiza_net_bench_" + std::to_string(::getpid()) + ".bin";

  // A small transfer first: peak memory after it is the reference for the large ones.
  {
    Sender small(64 << 20, 1);
    TransportReceive(small.Port(), path);
    ::unlink(path.c_str());
  }
  const long rss_small = PeakRssKiB();

  Sender sender(bytes, 2 * rounds);
  double best_plain = 0;
  double best_transport = 0;
  double cpu_plain = 1e9;
  double cpu_transport = 1e9;
  for (int r = 0; r < rounds; ++r) {
    // The order alternates so that neither side always runs on a warmer or cooler machine.
    Measurement plain;
    Measurement transport;
    if (r % 2 == 0) {
      plain = Measure(PlainReceive, sender.Port(), path, bytes, "recv loop");
      transport = Measure(TransportReceive, sender.Port(), path, bytes, "ReadToStream");
    } else {
      transport = Measure(TransportReceive, sender.Port(), path, bytes, "ReadToStream");
      plain = Measure(PlainReceive, sender.Port(), path, bytes, "recv loop");
    }
    std::printf(
        "round %d: recv loop %.0f MiB/s (%.2f s CPU), ReadToStream %.0f MiB/s (%.2f s CPU)\n",
        r + 1, plain.mib_per_s, plain.cpu_s, transport.mib_per_s, transport.cpu_s);
    best_plain = std::max(best_plain, plain.mib_per_s);
    best_transport = std::max(best_transport, transport.mib_per_s);
    cpu_plain = std::min(cpu_plain, plain.cpu_s);
    cpu_transport = std::min(cpu_transport, transport.cpu_s);
  }
  const long rss_large = PeakRssKiB();
  std::printf("size: %llu MiB, chunk %zu bytes, file in %s\n", static_cast<unsigned long long>(mib),
              kChunk, folder.c_str());
  std::printf("recv loop into file:    %.0f MiB/s (best of %d)\n", best_plain, rounds);
  std::printf("ReadToStream into file: %.0f MiB/s (best of %d)\n", best_transport, rounds);
  std::printf("ratio: %.2f (target >= 0.80)\n", best_transport / best_plain);
  std::printf("receiving thread CPU: recv loop %.2f s, ReadToStream %.2f s (least of %d)\n",
              cpu_plain, cpu_transport, rounds);
  std::printf("peak RSS: %ld KiB after a 64 MiB transfer, %ld KiB after the %llu MiB ones\n",
              rss_small, rss_large, static_cast<unsigned long long>(mib));
  return 0;
}
