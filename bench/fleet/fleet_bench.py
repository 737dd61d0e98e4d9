#!/usr/bin/env python3
"""What a fleet run itself costs: one single upgrade and a fleet of N
(default 32, a rack on a USB hub) started at the same moment, each port on
its own paced projector emulator (38400 baud text, 115200 baud boot
loader), so both meet the same noise of the machine.

Prints, as ratios measured in this run:
- the slowest fleet port's upgrade (its report's start to end) against the
  single upgrade's wall time (target at most 1.1);
- the fleet's whole wall time against the single upgrade's;
- memory per port: the largest proportional set size (PSS, from
  /proc/PID/smaps_rollup, so shared libraries count once over all who map
  them) of a fleet child and its vt5280isp together, sampled every second
  (target at most 12 MB), beside the single upgrade's and the fleet's own;
- CPU: the fleet with all its descendants, CPU seconds over wall seconds
  (target at most 1 core), and CPU seconds per port against the single
  upgrade's.
Not a test: nothing here passes or fails.
"""
import argparse
import datetime
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import time

UP_SIZE = 262144

# The emulators read at the line rate: the upgraders keep pace with the
# line on their ptys too, as over a real port.
os.environ["UPGRADER_PACED_PTY"] = "1"


def checksum(data):
    return "%04X" % (sum(data) % 65536)


def make_package(root, scaler_size):
    rng = random.Random(7)
    package = os.path.join(root, "package")
    os.makedirs(package)
    up, scaler = rng.randbytes(UP_SIZE), rng.randbytes(scaler_size)
    for name, data in (("QM2640_main.bin", up), ("scaler.bin", scaler)):
        with open(os.path.join(package, name), "wb") as f:
            f.write(data)
    lst = os.path.join(package, "upgrade.txt")
    with open(lst, "w", newline="") as f:
        f.write("[uP]QM2640_main.bin\r\n[SCALER]scaler.bin\r\n[CHECKSUM1]%s\r\n"
                "[CHECKSUM2]%s\r\n" % (checksum(up), checksum(scaler)))
    return lst


def make_program(build, root):
    program = os.path.join(root, "program")
    os.makedirs(program)
    for name in ("upgrader", "vt5280isp"):
        shutil.copy2(os.path.join(build, "program", name), program)
    with open(os.path.join(program, "VT5280_CFI_DRIVER.BIN"), "wb") as f:  # a stand-in
        f.write(random.Random(8).randbytes(8192))
    return program


def start_emulator(build, folder, com, log):
    """A paced emulator on <folder>/ports/COM<com>, once it says READY."""
    p = subprocess.Popen([os.path.join(build, "bin", "projector_emulator"), "--folder", folder,
                          "--com", str(com), "--pace"],
                         stdout=subprocess.PIPE, stderr=open(log, "w"), text=True)
    line = p.stdout.readline()
    if not line.startswith("READY"):
        sys.exit("emulator on COM%d did not start: %s" % (com, line))
    return p


def pss_kb(pid):
    """The process's proportional set size in kB; 0 once it has gone."""
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def process_tree():
    """parent pid -> [(pid, name)] of every process now running."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append((int(entry), name))
    return children


class MemorySampler:
    """Samples every second, until stopped: for each upgrader started by
    `fleet_pid` (one per port) its PSS plus its vt5280isp's, keeping each
    port's largest; the same for the single upgrade `single_pid`; and the
    fleet process's own PSS."""

    def __init__(self, fleet_pid, single_pid):
        self.fleet_pid, self.single_pid = fleet_pid, single_pid
        self.ports = {}      # child pid -> largest child + tool PSS (kB)
        self.single = 0
        self.fleet = 0
        self.samples = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _with_tools(self, tree, pid):
        return pss_kb(pid) + sum(pss_kb(t) for t, name in tree.get(pid, []) if name == "vt5280isp")

    def _run(self):
        while not self._stop.wait(1.0):
            tree = process_tree()
            for pid, name in tree.get(self.fleet_pid, []):
                if name == "upgrader":
                    self.ports[pid] = max(self.ports.get(pid, 0), self._with_tools(tree, pid))
            self.single = max(self.single, self._with_tools(tree, self.single_pid))
            self.fleet = max(self.fleet, pss_kb(self.fleet_pid))
            self.samples += 1

    def stop(self):
        self._stop.set()
        self._thread.join()


def iso_seconds(text):
    return datetime.datetime.fromisoformat(text.replace("Z", "+00:00")).timestamp()


def wait_measured(procs, t0):
    """Waits for every one of procs, in the order they end; for each its wall
    seconds from t0 and the CPU seconds of it and everything it waited for
    (its children and their tools)."""
    measured = {}
    while len(measured) < len(procs):
        pid, status, usage = os.wait4(-1, 0)
        for p in procs:
            if p.pid == pid:
                p.returncode = os.waitstatus_to_exitcode(status)
                measured[pid] = (time.monotonic() - t0, usage.ru_utime + usage.ru_stime)
    return [measured[p.pid] for p in procs]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", required=True, help="build folder (with program/ and bin/)")
    ap.add_argument("--ports", type=int, default=32, help="fleet ports (default 32)")
    ap.add_argument("--scaler-bytes", type=int, default=2500000,
                    help="scaler image bytes (default 2,500,000, the smallest)")
    args = ap.parse_args()
    root = tempfile.mkdtemp(prefix="fleet_bench_")
    emulators = []
    done = False
    try:
        lst = make_package(root, args.scaler_bytes)
        program = make_program(args.build, root)
        single = os.path.join(root, "single")  # the single upgrade's own folder in use
        os.makedirs(single)
        fleet_ports = list(range(4, 4 + args.ports))
        emulators.append(start_emulator(args.build, single, 3, os.path.join(root, "emu3.log")))
        for n in fleet_ports:
            emulators.append(start_emulator(args.build, program, n,
                                            os.path.join(root, "emu%d.log" % n)))
        report = os.path.join(root, "fleet.json")
        upgrader = os.path.join(program, "upgrader")
        out1 = open(os.path.join(root, "single.out"), "w")
        outf = open(os.path.join(root, "fleet.out"), "w")
        t0 = time.monotonic()
        p1 = subprocess.Popen([upgrader, "--console", "--folder", single, "--port", "3",
                               "--list", lst, "--yes", "--events"],
                              cwd=program, stdout=out1, stderr=subprocess.STDOUT)
        pf = subprocess.Popen([upgrader, "--console", "--list", lst, "--yes", "--ports",
                               ",".join(map(str, fleet_ports)), "--report", report],
                              cwd=program, stdout=outf, stderr=subprocess.STDOUT)
        memory = MemorySampler(pf.pid, p1.pid)
        (one_wall, one_cpu), (fleet_wall, fleet_cpu) = wait_measured([p1, pf], t0)
        memory.stop()
        if p1.returncode != 0:
            sys.exit("the single upgrade ended with status %d (see %s)" % (p1.returncode, root))
        if pf.returncode != 0:
            sys.exit("the fleet ended with status %d (see %s)" % (pf.returncode, root))
        with open(report) as f:
            ports = json.load(f)["ports"]
        spans = {p["port"]: iso_seconds(p["ended"]) - iso_seconds(p["started"]) for p in ports}
        slowest = max(spans, key=spans.get)
        print("scaler image %d bytes, paced lines (38400 / 115200 baud); a single upgrade and "
              "a fleet of %d started together" % (args.scaler_bytes, args.ports))
        print("single upgrade:            %7.1f s wall, CPU %5.2f s (%.2f %% of wall)" %
              (one_wall, one_cpu, 100 * one_cpu / one_wall))
        print("fleet ports:               fastest %.1f s, slowest %.1f s (COM%d)" %
              (min(spans.values()), spans[slowest], slowest))
        print("fleet:                     %7.1f s wall, CPU %5.2f s, per port %.2f s "
              "(%.2f %% of wall per port)" %
              (fleet_wall, fleet_cpu, fleet_cpu / args.ports,
               100 * fleet_cpu / args.ports / fleet_wall))
        ratio = spans[slowest] / one_wall
        print("slowest fleet port / single upgrade: %.1f s / %.1f s = %.3f (target at most 1.1: %s)"
              % (spans[slowest], one_wall, ratio, "met" if ratio <= 1.1 else "NOT met"))
        print("fleet wall / single upgrade:         %.1f s / %.1f s = %.3f" %
              (fleet_wall, one_wall, fleet_wall / one_wall))
        print("CPU per fleet port / single upgrade's CPU: %.2f s / %.2f s = %.3f" %
              (fleet_cpu / args.ports, one_cpu, fleet_cpu / args.ports / one_cpu))
        cores = fleet_cpu / fleet_wall
        print("fleet CPU (fleet and all its descendants) / wall: %.1f s / %.1f s = %.3f cores "
              "(target at most 1: %s)" % (fleet_cpu, fleet_wall, cores, "met" if cores <= 1 else "NOT met"))
        if memory.ports:
            per_port = sorted(memory.ports.values())
            worst = per_port[-1] / 1024
            print("memory per port (child + tool PSS, largest of %d samples): largest %.1f MB, "
                  "median %.1f MB over %d ports (target at most 12 MB: %s)" %
                  (memory.samples, worst, per_port[len(per_port) // 2] / 1024, len(per_port),
                   "met" if worst <= 12 else "NOT met"))
        print("single upgrade (upgrader + tool PSS): %.1f MB; the fleet process itself: %.1f MB" %
              (memory.single / 1024, memory.fleet / 1024))
        done = True
    finally:
        for e in emulators:
            e.terminate()
        for e in emulators:
            e.wait()
        if done:  # a failed run's folder stays for a look
            shutil.rmtree(root, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
