/*
 * Passes allocation and release straight to the C library, ignoring the source file and line given
 * with them, while debugOut formats one trace line, which the allocators here do not request.
 */
#include "tv-app/decoders/h264/baseline/qvx_memcheck.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

extern "C" {

void* qvx_memcheck_malloc(size_t size, const char*, int) { return malloc(size); }

void* qvx_memcheck_calloc(size_t count, size_t size, const char*, int) {
  return calloc(count, size);
}

void qvx_memcheck_free(void* pointer, const char*, int) { free(pointer); }

void debugOut(size_t size, const char* sourceFile, int line) {
  char text[256];
  const char* file = sourceFile ? sourceFile : "";
  char digits[48];
  int n = snprintf(digits, sizeof digits, "%d%zu", line, size);
  // The 30 covers the message's 26 fixed characters and the terminator.
  if (strlen(file) + size_t(n) + 30 > sizeof text) {
    fputs("buffer shortage at debugOut() in qvx_memcheck", stdout);
    return;
  }
  snprintf(text, sizeof text, "alloc at %s [line %d] size : %d\n", file, line, int(size));
  fputs(text, stdout);
}

}  // extern "C"
