/* A stand-in for one of the maker's programs: an executable that carries a version resource
 * like theirs and, when started, notes that it ran. Each start appends one line to the file
 * "<its own path>.ran": its command line (the arguments joined by blanks) and, after a tab, the
 * folder it was started in, both in UTF-8. The updater's tests and the demo use it to see that
 * the updater started the program again. */
#include <stdio.h>

#ifdef _WIN32
#include <windows.h>

/* Writes `text` to `out` in UTF-8. */
static void PutWide(FILE* out, const wchar_t* text) {
  char utf8[4 * MAX_PATH];
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, (int)sizeof utf8, NULL, NULL);
  if (n > 0) fputs(utf8, out);
}

int wmain(int argc, wchar_t** argv) {
  wchar_t self[MAX_PATH + 5];
  DWORD length = GetModuleFileNameW(NULL, self, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 1;
  wcscat(self, L".ran");
  FILE* out = _wfopen(self, L"ab");
  if (out == NULL) return 1;
  for (int i = 0; i < argc; ++i) {
    if (i) fputc(' ', out);
    PutWide(out, argv[i]);
  }
  wchar_t folder[MAX_PATH];
  fputc('\t', out);
  if (GetCurrentDirectoryW(MAX_PATH, folder) > 0) {
    PutWide(out, folder);
  } else {
    fputc('?', out);
  }
  fputc('\n', out);
  fclose(out);
  return 0;
}

#else
#include <limits.h>
#include <unistd.h>

int main(int argc, char** argv) {
  char self[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 5);
  if (length <= 0) return 1;
  self[length] = '\0';
  char record[PATH_MAX + 5];
  snprintf(record, sizeof record, "%s.ran", self);
  FILE* out = fopen(record, "a");
  if (out == NULL) return 1;
  for (int i = 0; i < argc; ++i) fprintf(out, "%s%s", i ? " " : "", argv[i]);
  char folder[PATH_MAX];
  fprintf(out, "\t%s\n", getcwd(folder, sizeof folder) ? folder : "?");
  fclose(out);
  return 0;
}
#endif
