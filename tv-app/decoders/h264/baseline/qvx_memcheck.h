// Allocation calls of the baseline decoder. Every allocation names its source file and line so
// that a debug build can trace it; here they do what the plain calls do.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void* qvx_memcheck_malloc(size_t size, const char* sourceFile, int line);
void* qvx_memcheck_calloc(size_t count, size_t size, const char* sourceFile, int line);
void qvx_memcheck_free(void* pointer, const char* sourceFile, int line);
// Writes "alloc at FILE [line N] size : S" to standard output.
void debugOut(size_t size, const char* sourceFile, int line);

#ifdef __cplusplus
}
#endif

#define QVX_MALLOC(size) qvx_memcheck_malloc((size), __FILE__, __LINE__)
#define QVX_CALLOC(count, size) qvx_memcheck_calloc((count), (size), __FILE__, __LINE__)
#define QVX_FREE(pointer) qvx_memcheck_free((pointer), __FILE__, __LINE__)
