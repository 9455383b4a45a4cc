// Runtime tasks; see pmo_task.h.
#include "tuner-server/runtime/core/pmo_task.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "tuner-server/runtime/core/pmo_printf.h"
#include "tuner-server/runtime/core/pmo_time.h"
#include "tuner-server/runtime/core/pmo_wait.h"

namespace {

struct TaskTable {
    _pmo_taskinfo_t tasks[PMO_TASK_MAX];
    bool joined[PMO_TASK_MAX];  // under the task's lock: a join has begun
    // With the task's lock: broadcast when its state changes or a join begins, for a task
    // waiting in pmo_task_wait_while.
    pthread_cond_t changed[PMO_TASK_MAX];
    std::atomic<int32_t> count{0};
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pid_t pid = 0;
    // Machine and process CPU time at the last clearing and the last listing.
    unsigned long long cpuAtClear = 0, appAtClear = 0, cpuAtShow = 0, appAtShow = 0;
};
TaskTable g_tab;

thread_local int32_t t_self = PMO_TASK_NOT_A_TASK;

_pmo_taskinfo_t *lookup(int32_t id) {
    if (id < 0 || id >= g_tab.count.load(std::memory_order_acquire)) return nullptr;
    return &g_tab.tasks[id];
}

void *task_start(void *arg) {
    _pmo_taskinfo_t *t = static_cast<_pmo_taskinfo_t *>(arg);
    t_self = static_cast<int32_t>(t->id);
    const int tid = static_cast<int>(syscall(SYS_gettid));
    t->tid = tid;
    // The host keeps 15 characters of a thread name; the table keeps the whole name.
    char short_name[16] = {0};
    memcpy(short_name, t->name, sizeof short_name - 1);
    pthread_setname_np(pthread_self(), short_name);
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), t->nice) != 0) {
        const int e = errno;
        printf("%s ERR! %s(%d) nice=%d tid=%d\n", "create_hook_procedure", strerror(e), e, t->nice,
               tid);
        fflush(stdout);
    }
    t->entry(t);
    return nullptr;
}

// CPU time counters of /proc: the machine's, the process's and one thread's.
unsigned long long machine_cpu() {
    unsigned long long v[8] = {0};
    FILE *f = fopen("/proc/stat", "r");
    if (!f) return 0;
    int n = fscanf(f, "cpu  %llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2], &v[3],
                   &v[4], &v[5], &v[6], &v[7]);
    fclose(f);
    unsigned long long sum = 0;
    for (int i = 0; i < n && i < 8; i++) sum += v[i];
    return sum;
}

// User plus system time of a /proc stat file, and its state letter.
unsigned long long stat_cpu(const char *path, char *state) {
    char buf[1024];
    FILE *f = fopen(path, "r");
    if (!f) return 0;
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = '\0';
    // The command name in parentheses may hold blanks: the fields start after the last ')'.
    const char *p = strrchr(buf, ')');
    if (!p) return 0;
    char st = '?';
    unsigned long long utime = 0, stime = 0;
    if (sscanf(p + 1, " %c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &st, &utime,
               &stime) < 3)
        return 0;
    if (state) *state = st;
    return utime + stime;
}

unsigned long long app_cpu() {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(g_tab.pid));
    return stat_cpu(path, nullptr);
}

unsigned long long thread_cpu(const _pmo_taskinfo_t *t, char *state) {
    char path[96];
    snprintf(path, sizeof path, "/proc/%d/task/%d/stat", static_cast<int>(g_tab.pid),
             static_cast<int>(t->tid.load()));
    return stat_cpu(path, state);
}

double percent(unsigned long long part, unsigned long long whole) {
    return whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

}  // namespace

namespace pmo {
// Joins every task thread and empties the table (used by pmo_runtime_reset).
void task_reset() {
    const int32_t n = g_tab.count.load();
    for (int32_t i = 0; i < n; i++) pmo_task_join(i);
    pthread_mutex_lock(&g_tab.mutex);
    for (int32_t i = 0; i < n; i++) {
        pthread_mutex_destroy(&g_tab.tasks[i].lock);
        pthread_cond_destroy(&g_tab.changed[i]);
    }
    g_tab.count = 0;
    pthread_mutex_unlock(&g_tab.mutex);
}
}  // namespace pmo

extern "C" {

int32_t pmo_task_libinit(void) {
    pthread_mutex_lock(&g_tab.mutex);
    g_tab.count = 0;
    g_tab.pid = getpid();
    g_tab.cpuAtClear = g_tab.appAtClear = g_tab.cpuAtShow = g_tab.appAtShow = 0;
    pthread_mutex_unlock(&g_tab.mutex);
    return 0;
}

int32_t pmo_task_create_with_nice(const char *name, pmo_task_entry_t entry, int32_t state,
                                  int32_t /*pri*/, int32_t nice, int32_t stack_size,
                                  uintptr_t a0, uintptr_t a1, uintptr_t a2, uintptr_t a3,
                                  uintptr_t a4, uintptr_t a5, uintptr_t a6, uintptr_t a7,
                                  uintptr_t a8, uintptr_t a9) {
    if (!name || strlen(name) > PMO_TASK_NAME_MAX) return PMO_TASK_ERR_NAME;
    if (!entry) return PMO_TASK_ERR_FULL;  // no thread can be started without a body
    pthread_mutex_lock(&g_tab.mutex);
    const int32_t id = g_tab.count.load();
    if (id >= PMO_TASK_MAX) {
        pthread_mutex_unlock(&g_tab.mutex);
        return PMO_TASK_ERR_FULL;
    }
    _pmo_taskinfo_t *t = &g_tab.tasks[id];
    t->id = static_cast<uint32_t>(id);
    t->state = state;
    const uintptr_t args[PMO_TASK_ARGS] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9};
    memcpy(t->args, args, sizeof args);
    memset(t->name, 0, sizeof t->name);
    memcpy(t->name, name, strlen(name));
    t->nice = nice;
    t->entry = entry;
    pthread_mutex_init(&t->lock, nullptr);
    pthread_cond_init(&g_tab.changed[id], nullptr);
    t->pri = 0;
    t->tid = 0;
    t->jiffiesAtClear = 0;
    t->jiffiesAtShow = 0;
    t->statLetter = ' ';
    g_tab.joined[id] = false;

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // A size below the host's minimum (the 1024 most callers pass) keeps the default.
    if (stack_size > 0) (void)pthread_attr_setstacksize(&attr, static_cast<size_t>(stack_size));
    const int r = pthread_create(&t->thread, &attr, task_start, t);
    pthread_attr_destroy(&attr);
    if (r != 0) {
        pthread_mutex_destroy(&t->lock);
        pthread_cond_destroy(&g_tab.changed[id]);
        pthread_mutex_unlock(&g_tab.mutex);
        return PMO_TASK_ERR_FULL;
    }
    g_tab.count.store(id + 1, std::memory_order_release);
    pthread_mutex_unlock(&g_tab.mutex);
    return id;
}

int32_t pmo_task_create(const char *name, pmo_task_entry_t entry, int32_t state, int32_t pri,
                        int32_t stack_size, uintptr_t a0, uintptr_t a1, uintptr_t a2,
                        uintptr_t a3, uintptr_t a4, uintptr_t a5, uintptr_t a6, uintptr_t a7,
                        uintptr_t a8, uintptr_t a9) {
    return pmo_task_create_with_nice(name, entry, state, pri, 0, stack_size, a0, a1, a2, a3, a4,
                                     a5, a6, a7, a8, a9);
}

int32_t pmo_task_setstat(int32_t id, int32_t state) {
    _pmo_taskinfo_t *t = lookup(id);
    if (!t) return -1;
    pthread_mutex_lock(&t->lock);
    t->state = state;
    pthread_cond_broadcast(&g_tab.changed[id]);
    pthread_mutex_unlock(&t->lock);
    return 0;
}

int32_t pmo_task_getstat(int32_t id) {
    _pmo_taskinfo_t *t = lookup(id);
    return t ? t->state.load() : -1;
}

int32_t pmo_taskset_setstat(int32_t from, int32_t to) {
    pthread_mutex_lock(&g_tab.mutex);
    const int32_t n = g_tab.count.load();
    for (int32_t i = 0; i < n; i++) {
        _pmo_taskinfo_t *t = &g_tab.tasks[i];
        pthread_mutex_lock(&t->lock);
        if (t->state == from) {
            t->state = to;
            pthread_cond_broadcast(&g_tab.changed[i]);
        }
        pthread_mutex_unlock(&t->lock);
    }
    pthread_mutex_unlock(&g_tab.mutex);
    return 0;
}

int32_t pmo_taskset_is_coordinate(int32_t state) {
    const int32_t n = g_tab.count.load(std::memory_order_acquire);
    for (int32_t i = 0; i < n; i++)
        if (g_tab.tasks[i].state.load() != state) return 0;
    return 1;
}

void pmo_task_delay(uint32_t msec) {
    pmo::sleep_until(pmo_clock_mono_ns() + static_cast<int64_t>(msec) * 1000000);
}

void pmo_task_yield(void) {
    struct timespec ts = {0, 1000000};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void pmo_task_wait_while(_pmo_taskinfo_t *task, int32_t state) {
    const int32_t id = static_cast<int32_t>(task->id);
    pthread_mutex_lock(&task->lock);
    while (task->state.load() == state && !g_tab.joined[id])
        pthread_cond_wait(&g_tab.changed[id], &task->lock);
    const bool unchanged = task->state.load() == state;
    pthread_mutex_unlock(&task->lock);
    // Joined with the state unchanged: the caller's stop flag, set before the join, ends its
    // wait. A body that has none looks again a millisecond later rather than spin.
    if (unchanged) pmo_task_yield();
}

int32_t pmo_task_selfid(void) { return t_self; }

_pmo_taskinfo_t *pmo_task_info(int32_t id) { return lookup(id); }

int32_t pmo_task_join(int32_t id) {
    _pmo_taskinfo_t *t = lookup(id);
    if (!t) return -1;
    if (id == t_self) return -1;  // a task cannot wait for its own end
    pthread_mutex_lock(&t->lock);
    const bool first = !g_tab.joined[id];
    g_tab.joined[id] = true;
    pthread_cond_broadcast(&g_tab.changed[id]);  // a held body looks at its stop flag
    pthread_mutex_unlock(&t->lock);
    if (first) pthread_join(t->thread, nullptr);
    return 0;
}

void taskshow(void) {
    const unsigned long long cpu = machine_cpu();
    const unsigned long long app = app_cpu();
    pmo_printf("tid name                             stat     stackAddr  stackSize  guard  pri pid   "
               "jiffy(H)   jiffy(D)   stat\n");
    pmo_printf("%-82s%s\n", "", "cpu   app   cpu   app");
    pmo_printf("%.112s\n", "----------------------------------------------------------------"
                           "------------------------------------------------");
    const int32_t n = g_tab.count.load(std::memory_order_acquire);
    for (int32_t i = 0; i < n; i++) {
        _pmo_taskinfo_t *t = &g_tab.tasks[i];
        const int32_t st = t->state.load();
        char letter = '?';
        const unsigned long long j = thread_cpu(t, &letter);
        t->statLetter = letter;
        const unsigned long long jc = j - t->jiffiesAtClear, js = j - t->jiffiesAtShow;
        pmo_printf("%3d %-32s %s  %p  %8d  %6d %3d %d %5.2f %5.2f %5.2f %5.2f %c\n", i, t->name,
                   st == 1 ? "RUNNING" : st == 0 ? "READY" : "", reinterpret_cast<void *>(0xffffffffu),
                   0, 0, t->pri, t->tid.load(), percent(jc, cpu - g_tab.cpuAtClear),
                   percent(jc, app - g_tab.appAtClear), percent(js, cpu - g_tab.cpuAtShow),
                   percent(js, app - g_tab.appAtShow), letter);
        t->jiffiesAtShow = static_cast<uint32_t>(j);
    }
    g_tab.cpuAtShow = cpu;
    g_tab.appAtShow = app;
}

void pmo_task_clear_jiffies(void) {
    const int32_t n = g_tab.count.load(std::memory_order_acquire);
    for (int32_t i = 0; i < n; i++) {
        _pmo_taskinfo_t *t = &g_tab.tasks[i];
        t->jiffiesAtClear = static_cast<uint32_t>(thread_cpu(t, nullptr));
    }
    g_tab.cpuAtClear = machine_cpu();
    g_tab.appAtClear = app_cpu();
}

}  // extern "C"
