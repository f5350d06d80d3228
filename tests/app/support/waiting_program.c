/* A program that stays running until it is told to end, for the test of an update of a running
 * program on Windows: it writes "<its own path>.started" once it runs, then waits until a file
 * "<its own path>.go" appears, and ends. The test that starts it ends it by its handle when it
 * does not end by itself. */
#include <windows.h>

int wmain(void) {
  wchar_t self[MAX_PATH + 10];
  DWORD length = GetModuleFileNameW(NULL, self, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 1;
  wcscpy(self + length, L".started");
  HANDLE started = CreateFileW(self, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
  if (started == INVALID_HANDLE_VALUE) return 1;
  CloseHandle(started);
  wcscpy(self + length, L".go");
  while (GetFileAttributesW(self) == INVALID_FILE_ATTRIBUTES) Sleep(10);
  return 0;
}
