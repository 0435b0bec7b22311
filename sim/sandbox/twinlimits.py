"""Bounds of a twin: tasks, memory and CPU.

A control group per sandbox where the machine offers one (cgroup v2 with the
memory and pids controllers, else the v1 memory, pids and cpu hierarchies),
created below the launcher's own group and named zeb-twin-PID; rlimits in
every case (the task count is also RLIMIT_NPROC, which the twin's root in
its user namespace cannot override, and no locked memory, no raised
priority). Groups of launchers that were killed are removed at the next start.
"""

import os
import resource
import time

PREFIX = "zeb-twin-"
V1_CONTROLLERS = ("memory", "pids", "cpu")
CPU_PERIOD_US = 100000
MEMLOCK_MAX = 64 << 20


def _mounts():
    """{controller or "cgroup2": mount point} of this process."""
    found = {}
    with open("/proc/self/mountinfo") as f:
        for line in f:
            left, _, right = line.partition(" - ")
            fstype, _src, opts = (right.split() + ["", ""])[:3]
            point = left.split()[4]
            if fstype == "cgroup2":
                found.setdefault("cgroup2", point)
            elif fstype == "cgroup":
                for opt in opts.split(","):
                    if opt in V1_CONTROLLERS:
                        found.setdefault(opt, point)
    return found


def _own_groups():
    """{controller or "cgroup2": path of this process's group}."""
    groups = {}
    with open("/proc/self/cgroup") as f:
        for line in f:
            _, ctrls, path = line.rstrip("\n").split(":", 2)
            if ctrls == "":
                groups["cgroup2"] = path
            for c in ctrls.split(","):
                groups[c] = path
    return groups


def _write(path, value):
    with open(path, "w") as f:
        f.write(str(value))


def _parents():
    """Directories under which the twin's groups are made: [(kind, dir)]."""
    mounts, own = _mounts(), _own_groups()
    v2 = mounts.get("cgroup2")
    if v2 is not None and "cgroup2" in own:
        base = os.path.join(v2, own["cgroup2"].lstrip("/"))
        try:
            with open(os.path.join(v2, "cgroup.controllers")) as f:
                have = set(f.read().split())
        except OSError:
            have = set()
        if {"memory", "pids"} <= have:
            return [("cgroup2", base)]
    return [(c, os.path.join(mounts[c], own[c].lstrip("/"))) for c in V1_CONTROLLERS
            if c in mounts and c in own]


def remove_stale():
    """Removes empty groups of launchers that no longer run."""
    for _, parent in _parents():
        try:
            names = os.listdir(parent)
        except OSError:
            continue
        for name in names:
            pid = name[len(PREFIX):]
            if not name.startswith(PREFIX) or not pid.isdigit() or os.path.exists("/proc/" + pid):
                continue
            try:
                os.rmdir(os.path.join(parent, name))
            except OSError:
                pass


def create(tasks, memory, cpus):
    """Makes this launcher's groups with the bounds; returns their
    directories ([] where the machine has none that can be used)."""
    made = []
    name = PREFIX + str(os.getpid())
    for kind, parent in _parents():
        d = os.path.join(parent, name)
        try:
            if kind == "cgroup2":
                try:
                    _write(os.path.join(parent, "cgroup.subtree_control"), "+memory +pids +cpu")
                except OSError:
                    _write(os.path.join(parent, "cgroup.subtree_control"), "+memory +pids")
                os.mkdir(d)
                made.append(d)
                _write(os.path.join(d, "memory.max"), memory)
                if os.path.exists(os.path.join(d, "memory.swap.max")):
                    _write(os.path.join(d, "memory.swap.max"), 0)
                _write(os.path.join(d, "pids.max"), tasks)
                if os.path.exists(os.path.join(d, "cpu.max")):
                    _write(os.path.join(d, "cpu.max"), "%d %d" % (int(cpus * CPU_PERIOD_US), CPU_PERIOD_US))
            else:
                os.mkdir(d)
                made.append(d)
                if kind == "memory":
                    _write(os.path.join(d, "memory.limit_in_bytes"), memory)
                elif kind == "pids":
                    _write(os.path.join(d, "pids.max"), tasks)
                elif kind == "cpu":
                    _write(os.path.join(d, "cpu.cfs_period_us"), CPU_PERIOD_US)
                    _write(os.path.join(d, "cpu.cfs_quota_us"), int(cpus * CPU_PERIOD_US))
        except OSError:
            # This controller cannot be used here; the rlimits still hold.
            continue
    return made


def join(groups, pid=0):
    """Moves pid (0: the caller) into the groups."""
    for d in groups:
        _write(os.path.join(d, "cgroup.procs"), pid or os.getpid())


def groups_of(pid):
    """The twin's groups a running sandbox process is in (for entering it)."""
    mounts = _mounts()
    found = []
    with open("/proc/%d/cgroup" % pid) as f:
        for line in f:
            _, ctrls, path = line.rstrip("\n").split(":", 2)
            if PREFIX not in path:
                continue
            kinds = ["cgroup2"] if ctrls == "" else [c for c in ctrls.split(",") if c in V1_CONTROLLERS]
            for kind in kinds:
                if kind in mounts:
                    found.append(os.path.join(mounts[kind], path.lstrip("/")))
    return found


def remove(groups):
    for d in groups:
        for _ in range(50):
            try:
                os.rmdir(d)
                break
            except FileNotFoundError:
                break
            except OSError:
                # Tasks of the ended sandbox may still be on their way out.
                time.sleep(0.1)


def set_rlimits(tasks):
    """The rlimits of every process of the twin."""
    resource.setrlimit(resource.RLIMIT_NPROC, (tasks, tasks))
    soft, hard = resource.getrlimit(resource.RLIMIT_MEMLOCK)
    cap = MEMLOCK_MAX if hard == resource.RLIM_INFINITY else min(hard, MEMLOCK_MAX)
    soft = cap if soft == resource.RLIM_INFINITY else min(soft, cap)
    resource.setrlimit(resource.RLIMIT_MEMLOCK, (soft, cap))
    resource.setrlimit(resource.RLIMIT_RTPRIO, (0, 0))
    resource.setrlimit(resource.RLIMIT_NICE, (0, 0))
