#!/usr/bin/env python3
"""What two running processes cost over the same interval, each with the processes it started (the
web engine's helpers), read from /proc: processor time, context switches, memory and threads,
and the wake-ups of each named thread of the first one. Used by bench/idle.sh.

    idle_measure.py <seconds> <program pid> <anchor pid> <own-thread pattern>

Every figure of the program is printed with its ratio to the anchor's. A thread's wake-ups are
its voluntary and involuntary context switches (an idle thread that wakes goes back to sleep once
per wake-up). Own threads are those of the program's main process whose name matches the pattern,
and the main thread itself.
"""

import os
import re
import sys
import time


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return None


def field(status, name):
    match = re.search(r"^" + name + r":\s+(\d+)", status or "", re.M)
    return int(match.group(1)) if match else 0


def parent_of(pid):
    stat = read(f"/proc/{pid}/stat")
    if not stat:
        return None
    return int(stat[stat.rindex(")") + 2:].split()[1])


def tree(root):
    """The root and every process below it."""
    children = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            parent = parent_of(int(name))
            if parent is not None:
                children.setdefault(parent, []).append(int(name))
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def run_ns(pid, tid):
    """Processor time of one thread in nanoseconds (the scheduler's own count: the ticks of
    /proc/<pid>/stat are 10 ms, too coarse for a process that sleeps)."""
    text = read(f"/proc/{pid}/task/{tid}/schedstat")
    return int(text.split()[0]) if text else 0


def snapshot(root):
    """Per process: RSS and PSS in kB and the thread count; per thread: name, switches and
    processor time."""
    processes, threads = {}, {}
    for pid in tree(root):
        status = read(f"/proc/{pid}/status")
        if not status:
            continue
        rollup = read(f"/proc/{pid}/smaps_rollup")
        processes[pid] = {
            "rss": field(status, "VmRSS"),
            "pss": field(rollup, "Pss"),
            "threads": field(status, "Threads"),
        }
        try:
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tids:
            task = read(f"/proc/{pid}/task/{tid}/status")
            if not task:
                continue
            name = re.search(r"^Name:\s*(.*)$", task, re.M).group(1)
            threads[(pid, int(tid))] = {
                "name": name,
                "switches": field(task, "voluntary_ctxt_switches") +
                            field(task, "nonvoluntary_ctxt_switches"),
                "ns": run_ns(pid, tid),
            }
    return {"time": time.monotonic(), "processes": processes, "threads": threads}


def cost(root, before, after):
    """Processor time is the threads' own, so a thread that ended during the interval is not
    counted (an idle process starts and ends none)."""
    seconds = after["time"] - before["time"]

    def grew(key, t, what):
        return t[what] - before["threads"].get(key, {what: 0})[what]

    ns = sum(grew(key, t, "ns") for key, t in after["threads"].items())
    main_ns = sum(grew(key, t, "ns") for key, t in after["threads"].items() if key[0] == root)
    switches = sum(grew(key, t, "switches") for key, t in after["threads"].items())
    main = after["processes"].get(root, {"rss": 0, "threads": 0})
    return {
        "cpu": 100.0 * ns / 1e9 / seconds,
        "main_cpu": 100.0 * main_ns / 1e9 / seconds,
        "switches": switches / seconds,
        "rss": main["rss"] / 1024.0,
        "pss": sum(p["pss"] for p in after["processes"].values()) / 1024.0,
        "threads": main["threads"],
        "all_threads": sum(p["threads"] for p in after["processes"].values()),
        "processes": len(after["processes"]),
        "seconds": seconds,
    }


def wake_ups(root, before, after, pattern):
    """Wake-ups per second of the main process's threads, by name: {name: (count, rate)}; the
    main thread is "main thread"."""
    seconds = after["time"] - before["time"]
    by_name = {}
    for (pid, tid), t in after["threads"].items():
        if pid != root:
            continue
        name = "main thread" if tid == root else t["name"]
        if tid != root and not pattern.fullmatch(name):
            continue
        woke = t["switches"] - before["threads"].get((pid, tid), {"switches": 0})["switches"]
        count, total = by_name.get(name, (0, 0))
        by_name[name] = (count + 1, total + woke)
    return {name: (count, total / seconds) for name, (count, total) in by_name.items()}


def ratio(a, b):
    return f"{a / b:.1f}x" if b > 0 else "n/a"


def main():
    seconds, program, anchor, pattern = float(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), \
        re.compile(sys.argv[4])
    before = {pid: snapshot(pid) for pid in (program, anchor)}
    time.sleep(seconds)
    after = {pid: snapshot(pid) for pid in (program, anchor)}
    for pid in (program, anchor):
        if not after[pid]["processes"]:
            sys.exit(f"idle_measure: process {pid} ended during the measurement")
    p = cost(program, before[program], after[program])
    b = cost(anchor, before[anchor], after[anchor])

    print(f"over {p['seconds']:.0f} s, each with its web engine processes "
          f"({p['processes']} and {b['processes']} processes):")
    print(f"idle CPU: {p['cpu']:.3f} % vs {b['cpu']:.3f} % = {ratio(p['cpu'], b['cpu'])}")
    print(f"  of which the main process: {p['main_cpu']:.3f} % vs {b['main_cpu']:.3f} % = "
          f"{ratio(p['main_cpu'], b['main_cpu'])}")
    print(f"context switches: {p['switches']:.1f}/s vs {b['switches']:.1f}/s = "
          f"{ratio(p['switches'], b['switches'])}")
    print(f"RSS of the main process: {p['rss']:.0f} MB vs {b['rss']:.0f} MB = "
          f"{ratio(p['rss'], b['rss'])} (PSS of all processes {p['pss']:.0f} MB vs "
          f"{b['pss']:.0f} MB = {ratio(p['pss'], b['pss'])})")
    print(f"threads of the main process: {p['threads']} vs {b['threads']} = "
          f"{ratio(p['threads'], b['threads'])} (all processes {p['all_threads']} vs "
          f"{b['all_threads']})")

    own = wake_ups(program, before[program], after[program], pattern)
    bare_main = wake_ups(anchor, before[anchor], after[anchor], re.compile("(?!)"))
    print("wake-ups per second of the program's own threads:")
    for name, (count, rate) in sorted(own.items(), key=lambda item: -item[1][1]):
        label = name if count == 1 else f"{name} (x{count})"
        line = f"  {label:<24} {rate:8.2f}/s"
        if name == "main thread" and "main thread" in bare_main:
            bare_rate = bare_main["main thread"][1]
            line += f"  vs the bare view's main thread {bare_rate:.2f}/s = {ratio(rate, bare_rate)}"
        print(line)
    workers = {name: rate for name, (count, rate) in own.items()
               if name not in ("main thread", "heartbeat")}
    if workers:
        name, rate = max(workers.items(), key=lambda item: item[1])
        print(f"busiest own worker thread (the heartbeat aside): {name} {rate:.2f}/s; "
              f"goal at most 1/s while no room frame arrives")


if __name__ == "__main__":
    main()
