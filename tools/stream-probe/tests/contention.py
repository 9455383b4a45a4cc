#!/usr/bin/env python3
"""How much the machine held a real-time program back while it ran.

  run_watched(cmd, timeout) runs cmd (with its children: xvfb-run's X server, the player's
  threads) and answers (CompletedProcess, Contention). While it runs, every thread of the
  process tree is sampled from /proc/<pid>/task/<tid>/schedstat: the time it ran and the time
  it waited, runnable, for a processor. The machine's steal time (/proc/stat) covers a virtual
  machine whose host gave its processors to others.

A playback's timing bounds (pictures on time, A/V offset) hold only when the player got the
processor time it asked for; Contention.held_back() says when it plainly did not: more than 5 %
of the machine's time stolen, or the load average above the processors it may use. The run-queue
waits are reported beside them, not judged: a player's many short-lived wake-ups (the software
renderer's threads, llvmpipe-N, wake together for each picture) wait a large share of their
time even where every picture comes on time.
"""
import os
import subprocess
import threading


def usable_processors():
    """The processors this process may run on (an affinity mask, as taskset gives, counts; the
    machine's other processors run other work)."""
    return len(os.sched_getaffinity(0)) or 1


def _cpu_times():
    """(all jiffies, stolen jiffies) of the machine so far."""
    with open("/proc/stat") as f:
        fields = [int(v) for v in f.readline().split()[1:]]
    return sum(fields[:8]), (fields[7] if len(fields) > 7 else 0)


def _tree(root):
    """root and every process below it."""
    parents = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                stat = f.read()
        except OSError:
            continue
        # The command name may hold spaces and parentheses: the fields follow its last ')'.
        parents.setdefault(int(stat[stat.rfind(")") + 2:].split()[1]), []).append(int(name))
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(parents.get(pid, []))
    return found


class Contention:
    def __init__(self):
        self.threads = {}  # (pid, tid): (ran ns, waited ns, the software renderer's), the last sample
        self.steal_share = 0.0
        self.load = 0.0

    def sample(self, root):
        for pid in _tree(root):
            try:
                tids = os.listdir("/proc/%d/task" % pid)
            except OSError:
                continue
            for tid in tids:
                try:
                    with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                        ran, waited = (int(v) for v in f.read().split()[:2])
                    with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                        renderer = f.read().startswith("llvmpipe-")
                except (OSError, ValueError):
                    continue
                self.threads[(pid, tid)] = (ran, waited, renderer)

    def ran_s(self):
        return sum(t[0] for t in self.threads.values()) / 1e9

    def waited_s(self):
        return sum(t[1] for t in self.threads.values()) / 1e9

    def wait_share(self):
        """The player's own threads' share of their runnable time spent waiting (the software
        renderer's left out)."""
        ran = sum(t[0] for t in self.threads.values() if not t[2])
        waited = sum(t[1] for t in self.threads.values() if not t[2])
        return waited / float(ran + waited) if ran + waited else 0.0

    def held_back(self):
        return self.steal_share > 0.05 or self.load > usable_processors()

    def describe(self):
        return ("ran %.1f s, waited for a processor %.1f s (the player's threads %.0f %% of their time), "
                "%.0f %% of the machine stolen, load average %.1f on %d processors" %
                (self.ran_s(), self.waited_s(), 100 * self.wait_share(), 100 * self.steal_share, self.load,
                 usable_processors()))


def run_watched(cmd, timeout):
    contention = Contention()
    all0, steal0 = _cpu_times()
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    done = threading.Event()

    def watch():
        while not done.is_set():
            contention.sample(proc.pid)
            done.wait(0.2)

    watcher = threading.Thread(target=watch)
    watcher.start()
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, err = proc.communicate()
    finally:
        done.set()
        watcher.join()
    all1, steal1 = _cpu_times()
    contention.steal_share = (steal1 - steal0) / float(all1 - all0) if all1 > all0 else 0.0
    contention.load = os.getloadavg()[0]
    return subprocess.CompletedProcess(cmd, proc.returncode, out, err), contention


if __name__ == "__main__":
    import sys
    run, c = run_watched(sys.argv[1:], 600)
    print(c.describe())
    sys.exit(run.returncode)
