// Runtime tasks: every model, device and service thread of the tuner server is a named task
// in one fixed table of 256. A task created held (state 0) takes no work until it is
// released; the start-up sequence creates everything held and releases all at once with
// pmo_taskset_setstat(0, 1). Tasks are never deleted: an id stays valid until
// pmo_runtime_reset (pmo_lib.h), which joins every task thread, so each task body must have
// returned by then.
#pragma once

#include <stdint.h>
#include <pthread.h>
#include <sys/types.h>

#ifdef __cplusplus
#include <atomic>
#define PMO_ATOMIC_I32 std::atomic<int32_t>
extern "C" {
#else
#define PMO_ATOMIC_I32 _Atomic int32_t
#endif

#define PMO_TASK_MAX 256
#define PMO_TASK_NAME_MAX 31
#define PMO_TASK_ARGS 10

// Results of task creation and lookup.
#define PMO_TASK_ERR_NAME (-1)
#define PMO_TASK_ERR_FULL (-5)
#define PMO_TASK_NOT_A_TASK (-5)

// Run states shown by the task listing; other values are the callers' own.
#define PMO_TASK_STATE_HELD 0
#define PMO_TASK_STATE_RUNNING 1

typedef struct _pmo_taskinfo_t _pmo_taskinfo_t;
typedef void (*pmo_task_entry_t)(_pmo_taskinfo_t *task);

struct _pmo_taskinfo_t {
    uint32_t id;                       // index in the table, also the task id
    PMO_ATOMIC_I32 state;              // 0 held, 1 running; read by the body without a lock
    uintptr_t args[PMO_TASK_ARGS];     // words handed over at creation
    char name[32];
    int32_t nice;
    pmo_task_entry_t entry;
    pthread_mutex_t lock;              // guards changes of state
    pthread_t thread;
    uint32_t pri;                      // shown by the listing; always 0
    PMO_ATOMIC_I32 tid;                // kernel thread id, recorded when the thread starts
    uint32_t jiffiesAtClear;
    uint32_t jiffiesAtShow;
    char statLetter;
};

int32_t pmo_task_libinit(void);

// Creates a task; returns its id (0..255), -1 for a name longer than 31 characters, -5 when
// the table is full or the thread cannot be started. The priority is accepted and ignored;
// a stack size the host refuses leaves the host's default.
int32_t pmo_task_create(const char *name, pmo_task_entry_t entry, int32_t state, int32_t pri,
                        int32_t stack_size, uintptr_t a0, uintptr_t a1, uintptr_t a2,
                        uintptr_t a3, uintptr_t a4, uintptr_t a5, uintptr_t a6, uintptr_t a7,
                        uintptr_t a8, uintptr_t a9);
int32_t pmo_task_create_with_nice(const char *name, pmo_task_entry_t entry, int32_t state,
                                  int32_t pri, int32_t nice, int32_t stack_size, uintptr_t a0,
                                  uintptr_t a1, uintptr_t a2, uintptr_t a3, uintptr_t a4,
                                  uintptr_t a5, uintptr_t a6, uintptr_t a7, uintptr_t a8,
                                  uintptr_t a9);

// 0, or -1 for an id that names no created task (the table is not touched then).
int32_t pmo_task_setstat(int32_t id, int32_t state);
// The task's state, or -1 for an id that names no created task.
int32_t pmo_task_getstat(int32_t id);
// Every created task whose state equals from gets to; 0.
int32_t pmo_taskset_setstat(int32_t from, int32_t to);
// 1 when every created task has that state, else 0.
int32_t pmo_taskset_is_coordinate(int32_t state);

// Sleeps that many milliseconds of the runtime clock (an injected test clock included).
void pmo_task_delay(uint32_t msec);
// Sleeps 1 ms of real time: a short poll, not a scheduler yield.
void pmo_task_yield(void);
// The wait of a task in its own body while its state is `state` (held, mostly): returns when
// the state is another or changes, or when a join of the task begins, the word of a module
// that stops it. So a body holds with
//   while (task->state.load() == PMO_TASK_STATE_HELD && !stop)
//       pmo_task_wait_while(task, PMO_TASK_STATE_HELD);
// where the module sets stop before it joins the task. Once a join has begun, a state still
// unchanged returns after 1 ms each time instead.
void pmo_task_wait_while(_pmo_taskinfo_t *task, int32_t state);
// Id of the calling task, -5 when the caller is no task.
int32_t pmo_task_selfid(void);

// The descriptor of a created task, or null.
_pmo_taskinfo_t *pmo_task_info(int32_t id);
// Waits until the task's entry has returned; 0, or -1 for an id that names no created task.
int32_t pmo_task_join(int32_t id);

void taskshow(void);
void pmo_task_clear_jiffies(void);

#ifdef __cplusplus
}

#include <type_traits>

// C++ callers may leave out trailing argument words and pass pointers or integers as words.
template <typename W>
inline uintptr_t pmo_task_word(W w) {
    if constexpr (std::is_null_pointer_v<W>)
        return 0;
    else if constexpr (std::is_pointer_v<W>)
        return reinterpret_cast<uintptr_t>(w);
    else
        return static_cast<uintptr_t>(w);
}
template <typename... W>
    requires(sizeof...(W) < PMO_TASK_ARGS)
inline int32_t pmo_task_create_with_nice(const char *name, pmo_task_entry_t entry, int32_t state,
                                         int32_t pri, int32_t nice, int32_t stack_size, W... words) {
    uintptr_t a[PMO_TASK_ARGS] = {pmo_task_word(words)...};
    return pmo_task_create_with_nice(name, entry, state, pri, nice, stack_size, a[0], a[1], a[2],
                                     a[3], a[4], a[5], a[6], a[7], a[8], a[9]);
}
template <typename... W>
    requires(sizeof...(W) < PMO_TASK_ARGS)
inline int32_t pmo_task_create(const char *name, pmo_task_entry_t entry, int32_t state,
                               int32_t pri, int32_t stack_size, W... words) {
    return pmo_task_create_with_nice(name, entry, state, pri, 0, stack_size, words...);
}
#endif
