/* The disc writer's log library: named loggers (categories) in a dot-separated hierarchy, each
 * with a priority that may be inherited from its parent, printf-style output to one shared
 * stream (standard error by default), an optional lock supplied by the caller, and a reader of
 * a text file of category levels. Exported; no other code of the system calls it.
 *
 * In a format, "%C" stands for the logger's name and "%P" for the call's level name; the text
 * they make is cut at 1,023 characters, and a '%' of a name is doubled as it goes in, so that a
 * name never acts as a format.
 *
 * The library creates no threads and holds no lock of its own: with a lock set
 * (QVLOG_SetMutex), QVLOG_GetInstance, QVLOG_Clear and the five output functions run their
 * bodies under it. QVLOG_Init, QVLOG_Destroy, QVLOG_SetMutex and the output-stream setters run
 * while no other thread logs.
 */
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "disc-writer/base/export.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  QVLOG_PRIORITY_DEBUG = 0,
  QVLOG_PRIORITY_INFO = 1,
  QVLOG_PRIORITY_WARNING = 2,
  QVLOG_PRIORITY_ERROR = 3,
  QVLOG_PRIORITY_FATAL = 4,
  QVLOG_PRIORITY_NONE = 5,
  QVLOG_PRIORITY_INHERIT = 6
};

typedef struct QVLOG QVLOG;
typedef intptr_t (*QVLOG_MutexOperation)(void* user);
typedef struct QVLOG_Mutex QVLOG_Mutex;

/* Makes the root (WARNING) and the receiver components' loggers; a second call writes
 * "QVLOG: already initialized" to standard error and keeps the first registry. */
TOLVA_API void QVLOG_Init(void);
/* A new logger outside the registry (priority INHERIT; a null name: "" and WARNING). */
TOLVA_API QVLOG* QVLOG_Create(const char* name);
TOLVA_API QVLOG* QVLOG_GetRoot(void);
/* The registered logger of that name, made when missing. */
TOLVA_API QVLOG* QVLOG_GetInstance(const char* name);
TOLVA_API const char* QVLOG_GetName(QVLOG* logger);
TOLVA_API void QVLOG_SetMutex(QVLOG_Mutex* mutex);
TOLVA_API void QVLOG_SetOutputStream(FILE* stream);
/* Opens the file (truncated, unbuffered) as the output stream: 0; when it cannot be opened,
 * 0 and the old stream stays. */
TOLVA_API int QVLOG_SetOutputFile(const char* path);
/* Root back to WARNING, every registered logger to INHERIT. */
TOLVA_API void QVLOG_Clear(void);
TOLVA_API void QVLOG_SetPriority(QVLOG* logger, int32_t priority);
TOLVA_API int32_t QVLOG_GetPriority(QVLOG* logger);
/* "DEBUG" ... "INHERIT", "UNKNOWN" for any other value. */
TOLVA_API const char* QVLOG_PriorityToString(int32_t priority);
/* Written when the logger's effective priority is at most the call's level. */
TOLVA_API void QVLOG_Debug(QVLOG* logger, const char* format, ...);
TOLVA_API void QVLOG_Info(QVLOG* logger, const char* format, ...);
TOLVA_API void QVLOG_Warn(QVLOG* logger, const char* format, ...);
TOLVA_API void QVLOG_Error(QVLOG* logger, const char* format, ...);
TOLVA_API void QVLOG_Fatal(QVLOG* logger, const char* format, ...);
/* Frees the registry and the root; deletes a lock that is set (QVLOG_Mutex_delete) and clears it. */
TOLVA_API void QVLOG_Destroy(void);
TOLVA_API void QVLOG_Delete(QVLOG* logger);
/* Reads a level file ("category: level" lines, '#' comments); echoes each valid line and changes
 * no priority. 0, or -1 on any error (named on standard error). */
TOLVA_API int QVLOG_Load(const char* path);
TOLVA_API QVLOG_Mutex* QVLOG_Mutex_create(void* user, QVLOG_MutexOperation lock, QVLOG_MutexOperation unlock,
                                          QVLOG_MutexOperation remove);
TOLVA_API intptr_t QVLOG_Mutex_lock(QVLOG_Mutex* mutex);
TOLVA_API intptr_t QVLOG_Mutex_unlock(QVLOG_Mutex* mutex);
/* Calls the delete operation; does not free the object. */
TOLVA_API intptr_t QVLOG_Mutex_delete(QVLOG_Mutex* mutex);
TOLVA_API void QVLOG_Mutex_deleteInternal(QVLOG_Mutex* mutex);

#ifdef __cplusplus
}
#endif
