#!/usr/bin/env python3
"""The recipe in docs/fleet.md for a fleet on several laptops, run as it is
(scripts/fleet-over-ssh.sh under GNU parallel) with ssh and scp stand-ins
first on PATH that run the command locally as another laptop: each laptop
is a home folder of its own holding a program folder, an upgrade package,
a folder in use and one emulated projector on its COM3. tech1's projector is
upgraded, tech2's boot loader never answers: parallel exits with 1 (one
laptop failed), and both laptops' reports are collected and say so. A
laptop that cannot be reached fails too and leaves no report behind.

    fleet_over_ssh_test.py SOURCE_DIR UPGRADER VT5280ISP PROJECTOR_EMULATOR
Exits 77 (skipped) when GNU parallel is not installed.
"""
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile

SSH = """#!/bin/sh
# ssh HOST COMMAND...: COMMAND run by a shell in HOST's home, as HOST's user.
host=$1; shift
cd "$LAPTOPS/$host" || exit 255
HOME=$LAPTOPS/$host exec sh -c "$*"
"""
SCP = """#!/bin/sh
# scp HOST:PATH DEST: a relative PATH is in HOST's home.
host=${1%%:*}; path=${1#*:}
case $path in /*) ;; *) path=$LAPTOPS/$host/$path ;; esac
exec cp "$path" "$2"
"""
COMM_FAILED = "Communication with projector failed."


def fail(text):
    print("FAILED: " + text)
    sys.exit(1)


def check(ok, text):
    if not ok:
        fail(text)


def checksum(data):
    return "%04X" % (sum(data) % 65536)


def write(path, data, mode=0o644):
    with open(path, "wb" if isinstance(data, bytes) else "w") as f:
        f.write(data)
    os.chmod(path, mode)


def make_laptop(home, upgrader, tool, seed):
    """A laptop's home: program/ (the programs and a stand-in driver),
    package/ (the images and the list), state/ (the folder in use)."""
    rng = random.Random(seed)
    for sub in ("program", "package", "state"):
        os.makedirs(os.path.join(home, sub))
    for path in (upgrader, tool):
        shutil.copy2(path, os.path.join(home, "program"))
    write(os.path.join(home, "program", "VT5280_CFI_DRIVER.BIN"), rng.randbytes(8192))
    up, scaler = rng.randbytes(262144), rng.randbytes(2500000)
    write(os.path.join(home, "package", "QM2640_main.bin"), up)
    write(os.path.join(home, "package", "scaler.bin"), scaler)
    write(os.path.join(home, "package", "upgrade.txt"),
          "[uP]QM2640_main.bin\r\n[SCALER]scaler.bin\r\n[CHECKSUM1]%s\r\n[CHECKSUM2]%s\r\n" %
          (checksum(up), checksum(scaler)))
    return up, scaler


def start_projector(emulator, home, faults):
    """The emulated projector on the laptop's state/ports/COM3."""
    p = subprocess.Popen([emulator, "--folder", os.path.join(home, "state"), "--com", "3",
                          "--dump-dir", os.path.join(home, "dump")] + faults,
                         stdout=subprocess.PIPE, stderr=open(os.path.join(home, "emu.log"), "w"),
                         text=True)
    line = p.stdout.readline()
    check(line.startswith("READY"), "the emulator did not start: %r" % line)
    return p


def recipe_lines(script):
    """The script's recipe: from its first variable line to its end."""
    with open(script) as f:
        lines = f.read().splitlines()
    start = next(i for i, l in enumerate(lines) if l.startswith("UPGRADER="))
    return lines[start:]


def main():
    source, upgrader, tool, emulator = sys.argv[1:5]
    if shutil.which("parallel") is None:
        print("GNU parallel is not installed (scripts/setup.sh installs it)")
        return 77
    script = os.path.join(source, "scripts", "fleet-over-ssh.sh")
    with open(os.path.join(source, "docs", "fleet.md")) as f:
        page = f.read()
    shown = "\n".join("    " + l if l else "" for l in recipe_lines(script))
    check(shown in page, "docs/fleet.md does not show the recipe as the script has it:\n" + shown)

    root = tempfile.mkdtemp(prefix="fleet_over_ssh_")
    projectors = []
    try:
        laptops = os.path.join(root, "laptops")
        bin_dir = os.path.join(root, "bin")
        work = os.path.join(root, "office")
        for d in (bin_dir, work):
            os.makedirs(d)
        write(os.path.join(bin_dir, "ssh"), SSH, 0o755)
        write(os.path.join(bin_dir, "scp"), SCP, 0o755)
        images = {}
        for seed, (name, faults) in enumerate((("tech1", []), ("tech2", ["--bl-silent"]))):
            home = os.path.join(laptops, name)
            images[name] = make_laptop(home, upgrader, tool, seed + 60)
            projectors.append(start_projector(emulator, home, faults))
        env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"], LAPTOPS=laptops,
                   HOME=work, UPGRADER="program/upgrader", LIST="package/upgrade.txt",
                   PORTS="3", REPORT="fleet.json", FOLDER="state")
        run = subprocess.run(["bash", script, "tech1", "tech2"], cwd=work, env=env,
                             stdin=subprocess.DEVNULL, capture_output=True, text=True,
                             timeout=500)
        out = run.stdout + run.stderr
        check(run.returncode == 1, "parallel's status %d, not 1:\n%s" % (run.returncode, out))
        check("tech1\t1 of 1 projectors upgraded." in run.stdout, "tech1's line:\n" + out)
        check("tech2\t0 of 1 projectors upgraded." in run.stdout, "tech2's line:\n" + out)

        reports = {}
        for name in ("tech1", "tech2"):
            path = os.path.join(work, "reports", name + ".json")
            check(os.path.isfile(path), "no report collected from %s:\n%s" % (name, out))
            with open(path) as f:
                reports[name] = json.load(f)
        good, bad = reports["tech1"], reports["tech2"]
        check(good["status"] == 0 and bad["status"] == 5,
              "report statuses %r %r" % (good["status"], bad["status"]))
        for name, report, outcome in (("tech1", good, "upgraded"), ("tech2", bad, "failed")):
            ports = report["ports"]
            check(len(ports) == 1 and ports[0]["port"] == 3, "%s's ports: %r" % (name, ports))
            check(ports[0]["outcome"] == outcome, "%s's outcome: %r" % (name, ports[0]))
            check(ports[0]["folder"].startswith(os.path.join(laptops, name, "state")),
                  "%s's run was not in its own folder in use: %r" % (name, ports[0]))
        check(bad["ports"][0]["error"] == COMM_FAILED, "tech2's error: %r" % bad["ports"][0])
        check(good["ports"][0]["error"] is None, "tech1's error: %r" % good["ports"][0])

        # A laptop that cannot be reached counts as failed and leaves no
        # report: not even the one an earlier run collected from it.
        stale = os.path.join(work, "reports", "tech9.json")
        shutil.copy(os.path.join(work, "reports", "tech1.json"), stale)
        gone = subprocess.run(["bash", script, "tech9"], cwd=work, env=env,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        check(gone.returncode == 1, "status %d for a laptop that cannot be reached" % gone.returncode)
        check(not os.path.exists(stale), "an earlier run's report of tech9 is still there")

        for p in projectors:
            p.terminate()
            p.wait()
        projectors = []
        up, scaler = images["tech1"]
        dump = os.path.join(laptops, "tech1", "dump")
        with open(os.path.join(dump, "up.bin"), "rb") as f:
            check(f.read() == up, "tech1's projector did not receive the uP image exactly")
        with open(os.path.join(dump, "flash7.bin"), "rb") as f:
            check(f.read() == scaler, "tech1's scaler flash does not hold the image")
    finally:
        for p in projectors:
            p.kill()
            p.wait()
        shutil.rmtree(root, ignore_errors=True)
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
