/* A stand-in for one of the maker's programs: an executable that carries a version resource
 * like theirs and, when started, notes that it ran. Each start appends one line to the file
 * "<its own path>.ran": its command line (the arguments joined by blanks) and, after a tab, the
 * folder it was started in. The updater's tests and the demo use it to see that the updater
 * started the program again. */
#include <limits.h>
#include <stdio.h>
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
