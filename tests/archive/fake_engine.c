/* A stand-in for the extraction engine, for the tests of the loader and the callbacks: it
 * exports the seven entry points with the version numbers the build gives it, and its ZE_Exec
 * runs whatever script the test installed through FakeEngine_SetScript, so a test can send any
 * callback record, well-formed or not, and watch the replies. ZE_Abort only records its token. */
#include <stdint.h>
#include <string.h>

#include "zipeng/zipeng.h"

#ifdef _WIN32
#define FAKE_EXPORT __declspec(dllexport)
#else
#define FAKE_EXPORT __attribute__((visibility("default")))
#endif

#ifndef FAKE_VERSION
#error "FAKE_VERSION must be defined by the build"
#endif
#ifndef FAKE_PRIVATE_VERSION
#error "FAKE_PRIVATE_VERSION must be defined by the build"
#endif
#ifndef FAKE_NAME
#error "FAKE_NAME must be defined by the build"
#endif

typedef int32_t (*FakeScript)(const ZE_CmdRec* command);

static FakeScript script;
static int32_t abort_calls;
static int32_t last_abort_token;

FAKE_EXPORT void FakeEngine_SetScript(FakeScript s) { script = s; }
FAKE_EXPORT int32_t FakeEngine_AbortCalls(void) { return abort_calls; }
FAKE_EXPORT int32_t FakeEngine_LastAbortToken(void) { return last_abort_token; }
FAKE_EXPORT void FakeEngine_Reset(void) {
  script = 0;
  abort_calls = 0;
  last_abort_token = 0;
}

FAKE_EXPORT int32_t ZE_Exec(const ZE_CmdRec* command) { return script != 0 ? script(command) : 0; }

FAKE_EXPORT int32_t ZE_Abort(int32_t token) {
  ++abort_calls;
  last_abort_token = token;
  return 0;
}

FAKE_EXPORT int32_t ZE_Version(void) { return FAKE_VERSION; }

FAKE_EXPORT int32_t ZE_PrivVersion(void) { return FAKE_PRIVATE_VERSION; }

static int32_t WriteName(const char* text, void* buffer, int32_t capacity, int32_t wide) {
  int32_t n = 0;
  while (text[n] != 0 && n < capacity) {
    if (wide) {
      ((uint16_t*)buffer)[n] = (unsigned char)text[n];
    } else {
      ((char*)buffer)[n] = text[n];
    }
    ++n;
  }
  if (wide) {
    ((uint16_t*)buffer)[n] = 0;
  } else {
    ((char*)buffer)[n] = 0;
  }
  return n;
}

FAKE_EXPORT int32_t ZE_Name(void* buffer, int32_t capacity, int32_t wide) {
  return WriteName(FAKE_NAME, buffer, capacity, wide);
}

FAKE_EXPORT const char* ZE_Banner(void) { return "Fake engine for the archive tests"; }

FAKE_EXPORT int32_t ZE_Path(void* buffer, int32_t capacity, int32_t wide) {
  return WriteName("", buffer, capacity, wide);
}
