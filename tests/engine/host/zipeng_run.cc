// Extracts an archive with an engine image, as the archive component would drive it: the
// benchmark's driver and the 32-bit image's smoke test.
//
//   zipeng_run ENGINE ARCHIVE FOLDER [--options HEX] [--password TEXT] [--mask MASK]...
//
// Prints "result N", the number of progress callbacks and bytes, every other callback, and the
// peak heap the run used (when the build can count it).
#include <malloc.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "test_host.h"

// The sanitizers bring their own malloc, which this program's must not replace.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZIPENG_RUN_NO_HEAP_COUNT
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZIPENG_RUN_NO_HEAP_COUNT
#endif

#ifndef ZIPENG_RUN_NO_HEAP_COUNT
// Heap accounting: this program's malloc family wraps glibc's, and since the engine image
// takes malloc from the process, its allocations are counted too.
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);
extern "C" void* __libc_memalign(size_t, size_t);
namespace {
std::atomic<long long> g_heap{0}, g_peak{0};
void Count(long long delta) {
  long long now = g_heap.fetch_add(delta) + delta;
  long long peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}
}  // namespace
extern "C" {
void* malloc(size_t n) {
  void* p = __libc_malloc(n);
  if (p) Count(static_cast<long long>(malloc_usable_size(p)));
  return p;
}
void* calloc(size_t a, size_t b) {
  void* p = __libc_calloc(a, b);
  if (p) Count(static_cast<long long>(malloc_usable_size(p)));
  return p;
}
void* realloc(void* old, size_t n) {
  long long before = old ? static_cast<long long>(malloc_usable_size(old)) : 0;
  void* p = __libc_realloc(old, n);
  if (p)
    Count(static_cast<long long>(malloc_usable_size(p)) - before);
  else if (n == 0)
    Count(-before);
  return p;
}
void free(void* p) {
  if (p) Count(-static_cast<long long>(malloc_usable_size(p)));
  __libc_free(p);
}
void* memalign(size_t align, size_t n) {
  void* p = __libc_memalign(align, n);
  if (p) Count(static_cast<long long>(malloc_usable_size(p)));
  return p;
}
int posix_memalign(void** out, size_t align, size_t n) {
  void* p = __libc_memalign(align, n);
  if (!p) return 12;
  Count(static_cast<long long>(malloc_usable_size(p)));
  *out = p;
  return 0;
}
void* aligned_alloc(size_t align, size_t n) { return memalign(align, n); }
}
#endif

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: %s ENGINE ARCHIVE FOLDER [--options HEX] [--password TEXT] "
                 "[--mask MASK]... [--quiet]\n",
                 argv[0]);
    return 2;
  }
  atualiza::engine_test::EngineLibrary engine(argv[1]);
  if (!engine.ok()) {
    std::fprintf(stderr, "cannot load %s: %s\n", argv[1], engine.error().c_str());
    return 2;
  }
  atualiza::engine_test::TestHost host(engine);
  host.archive = argv[2];
  host.dest = argv[3];
  host.record_progress = false;
  bool quiet = false;
  bool masks_given = false;
  for (int i = 4; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--options" && i + 1 < argc) {
      host.options = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 16));
    } else if (a == "--password" && i + 1 < argc) {
      host.password = argv[++i];
    } else if (a == "--mask" && i + 1 < argc) {
      if (!masks_given) host.masks.clear();
      masks_given = true;
      host.masks.push_back(argv[++i]);
    } else if (a == "--quiet") {
      quiet = true;
    } else {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  std::int32_t result = host.Run();
  std::printf("result %d\n", static_cast<int>(result));
  std::printf("progress %lld calls %lld bytes\n", static_cast<long long>(host.progress_calls),
              static_cast<long long>(host.progress_bytes));
  if (!quiet) {
    for (const auto& c : host.calls) {
      std::printf("callback %d size=%lld args=%d,%d,%d reply=%d text=%s\n", c.action,
                  static_cast<long long>(c.size), c.arg1, c.arg2, c.arg3, c.reply, c.text1.c_str());
    }
  }
#ifndef ZIPENG_RUN_NO_HEAP_COUNT
  std::printf("peak_heap %lld\n", static_cast<long long>(g_peak.load()));
  // The most memory the process had resident at once, mapped file pages included.
  struct rusage usage {};
  if (::getrusage(RUSAGE_SELF, &usage) == 0) {
    std::printf("peak_rss_kib %lld\n", static_cast<long long>(usage.ru_maxrss));
  }
#endif
  return result >= 0 ? 0 : 1;
}
