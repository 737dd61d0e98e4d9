#!/usr/bin/env python3
"""A whole upgrade against the paced projector emulator (38400 baud text,
115200 baud boot loader), measured stage by stage.

Prints each stage's time as a ratio to what the line allows: the uP image's
line time, the burn's stop-and-wait wire limit (every frame and every
response at 115200 baud, one after the other), and for the whole upgrade the
wire limits plus the waits that the dialogue itself prescribes. Also the
upgrader's own CPU time (not the tool's) as a share of the wall time. The
upgrader runs with --events; the stages are timed from its JSON events.

--quick paces only the text side for the whole upgrade (the scaler image at
its smallest admitted size, unpaced), and takes the burn figure from a
direct vt5280isp burn of a smaller image on the paced line.

One pty hop costs tens of microseconds of kernel delivery on a virtual
machine whatever the host does, so every paced burn is followed by a burn of
the same image by isp_bench's minimal host (one write per frame, blocking
reads up to the response's CR, nothing else) on a fresh emulator paced the
same way. Beside the tool's raw ratio it prints the minimal host's raw ratio
(the pty's own cost) and the tool against the minimal host (minimal host's
burn time / tool's burn time): the tool's own share.
"""
import argparse
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

TEXT_BAUD = 38400
ISP_BAUD = 115200
UP_SIZE = 262144
# The fixed waits of a successful run, in seconds: ping check 200 ms, 1000 ms
# before the size text, 500 ms before the first "file" check, the first
# "Right!" check's 500 ms, the beep's 500 ms, 4000 ms before the scaler
# download, 4000 ms after "op dlgf"; the tool's link start: an unanswered
# RAW probe (3 attempts of 1 s) and the 1 s drain after ISP_YENC.
PRESCRIBED_WAITS = 0.2 + 1.0 + 0.5 + 0.5 + 0.5 + 4.0 + 4.0 + 3.0 + 1.0

# The emulators read at the line rate: the upgraders keep pace with the
# line on their ptys too, as over a real port.
os.environ["UPGRADER_PACED_PTY"] = "1"


def checksum(data):
    return "%04X" % (sum(data) % 65536)


def read_report(path):
    r = {}
    with open(path) as f:
        for line in f:
            k, _, v = line.strip().partition("=")
            r[k] = int(v) if v.lstrip("-").isdigit() else v
    return r


def start_emulator(emulator, program, dump, report, pace):
    log = open(os.path.join(os.path.dirname(program), "emulator.log"), "w")
    p = subprocess.Popen([emulator, "--folder", program, "--com", "3", "--dump-dir", dump,
                          "--report", report, "--exit-after-close"] + pace,
                         stdout=subprocess.PIPE, stderr=log, text=True)
    line = p.stdout.readline()
    if not line.startswith("READY"):
        sys.exit("emulator did not start: " + line)
    return p


def run_measured(argv, cwd):
    """Runs argv, an upgrader --events run; returns (status, wall seconds,
    own CPU seconds, its events each with the time it was read)."""
    t0 = time.monotonic()
    p = subprocess.Popen(argv, cwd=cwd, stdout=subprocess.PIPE)
    events = []
    buf = b""
    while True:
        chunk = os.read(p.stdout.fileno(), 65536)
        if not chunk:
            break
        buf += chunk
        while b"\n" in buf:
            line, _, buf = buf.partition(b"\n")
            events.append((time.monotonic(), json.loads(line)))
    # Read the process's own CPU time while it is a zombie, before reaping:
    # the rusage of waitpid would add the tool's CPU time to it.
    os.waitid(os.P_PID, p.pid, os.WEXITED | os.WNOWAIT)
    wall = time.monotonic() - t0
    with open("/proc/%d/stat" % p.pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    tick = os.sysconf("SC_CLK_TCK")
    cpu = (int(fields[11]) + int(fields[12])) / tick
    status = p.wait()
    return status, wall, cpu, events


def first_time(events, match, last=False):
    """When the first (or last) event that `match` accepts was read."""
    times = [t for t, e in events if match(e)]
    return (times[-1] if last else times[0]) if times else None


def stage(name):
    return lambda e: e["type"] == "stage" and e["stage"] == name


def tool_started(e):
    return e["type"] == "burn" and e["running"]


def tool_ended(e):
    return e["type"] == "burn" and not e["running"]


def outcome_of(events):
    results = [e["result"] for _, e in events if e["type"] == "outcome"]
    return results[-1] if results else None


def burn_figures(report, index=-1):
    n = report.get("burns", 0)
    if n == 0:
        return None
    k = "burn%d_" % (n - 1 if index < 0 else index)
    measured = (report[k + "end_ns"] - report[k + "start_ns"]) / 1e9
    wire = (report[k + "rx_bytes"] + report[k + "tx_bytes"]) * 10 / ISP_BAUD
    return measured, wire, report[k + "data_frames"]


def make_program(build, root, scaler_size):
    program = os.path.join(root, "program")
    package = os.path.join(root, "package")
    os.makedirs(program)
    os.makedirs(package)
    for name in ("upgrader", "vt5280isp"):
        shutil.copy2(os.path.join(build, "program", name), program)
    rng = random.Random(1)
    with open(os.path.join(program, "VT5280_CFI_DRIVER.BIN"), "wb") as f:  # a stand-in
        f.write(rng.randbytes(8192))
    up = rng.randbytes(UP_SIZE)
    scaler = rng.randbytes(scaler_size)
    with open(os.path.join(package, "QM2640_main.bin"), "wb") as f:
        f.write(up)
    with open(os.path.join(package, "scaler.bin"), "wb") as f:
        f.write(scaler)
    lst = os.path.join(package, "upgrade.txt")
    with open(lst, "w", newline="") as f:
        f.write("[uP]QM2640_main.bin\r\n[SCALER]scaler.bin\r\n[CHECKSUM1]%s\r\n"
                "[CHECKSUM2]%s\r\n" % (checksum(up), checksum(scaler)))
    return program, lst, up, scaler


def row(name, measured, limit, target=None):
    ratio = limit / measured if measured > 0 else float("nan")
    t = "" if target is None else ("  (target >= %.2f: %s)" % (target, "met" if ratio >= target
                                                                   else "NOT met"))
    print("%-34s %9.2f s   limit %9.2f s   ratio %.4f%s" % (name, measured, limit, ratio, t))


def whole_upgrade(build, root, scaler_size, pace):
    program, lst, up, scaler = make_program(build, root, scaler_size)
    dump = os.path.join(root, "dump")
    report_path = os.path.join(root, "report.txt")
    emu = start_emulator(os.path.join(build, "bin", "projector_emulator"), program, dump,
                         report_path, pace)
    status, wall, cpu, events = run_measured(
        [os.path.join(program, "upgrader"), "--console", "--port", "3", "--list", lst, "--yes",
         "--events"], program)
    emu.terminate()
    emu.wait()
    report = read_report(report_path)
    with open(os.path.join(dump, "up.bin"), "rb") as f:
        up_ok = f.read() == up
    with open(os.path.join(dump, "flash7.bin"), "rb") as f:
        scaler_ok = f.read() == scaler
    return status, wall, cpu, events, report, up_ok and scaler_ok, scaler


def hand_over(emu, program):
    """Asks for ISP mode on the text side the way the upgrader does."""
    import termios
    fd = os.open(os.path.join(program, "ports", "COM3"), os.O_RDWR | os.O_NOCTTY)
    attrs = termios.tcgetattr(fd)
    attrs[0] = attrs[1] = attrs[3] = 0
    termios.tcsetattr(fd, termios.TCSANOW, attrs)
    os.write(fd, b"op dlgf\r")
    got = b""
    deadline = time.monotonic() + 10
    while b"TAVRON" not in got and time.monotonic() < deadline:
        got += os.read(fd, 256)
    os.close(fd)
    if b"TAVRON" not in got:
        emu.kill()
        sys.exit("no ISP hand-over: %r" % got)


def direct_burn(build, root, size):
    """vt5280isp burns `size` bytes on the paced line after the hand-over."""
    program, _, _, _ = make_program(build, root, 0)
    image = os.path.join(root, "burn.bin")
    data = random.Random(2).randbytes(size)
    with open(image, "wb") as f:
        f.write(data)
    dump = os.path.join(root, "dump")
    report_path = os.path.join(root, "report.txt")
    emu = start_emulator(os.path.join(build, "bin", "projector_emulator"), program, dump,
                         report_path, ["--pace"])
    hand_over(emu, program)
    status = subprocess.run([os.path.join(program, "vt5280isp"), "-c", "3", "-l",
                             "VT5280_CFI_DRIVER.BIN", "-d", "7", "-b", "115200", "-p", image],
                            cwd=program, stdout=subprocess.DEVNULL).returncode
    emu.wait(timeout=60)
    report = read_report(report_path)
    with open(os.path.join(dump, "flash7.bin"), "rb") as f:
        ok = f.read() == data
    return status, report, ok


def minimal_burn(build, root, data):
    """isp_bench's minimal host burns `data` into device 7 on a fresh emulator,
    paced as for the tool's burn, after the same hand-over."""
    program = os.path.join(root, "program")
    os.makedirs(program)
    image = os.path.join(root, "burn.bin")
    with open(image, "wb") as f:
        f.write(data)
    dump = os.path.join(root, "dump")
    report_path = os.path.join(root, "report.txt")
    emu = start_emulator(os.path.join(build, "bin", "projector_emulator"), program, dump,
                         report_path, ["--pace"])
    hand_over(emu, program)
    # The emulator's text side finishes its last output after "TAVRON"
    # before the boot loader serves the line; bytes sent earlier would reach
    # the boot loader outside the burn's accounting. The tool spends longer
    # than this on its unanswered probe; the burn's time starts at the
    # set-up frame either way.
    time.sleep(1.0)
    status = subprocess.run([os.path.join(build, "bin", "isp_bench"), "--minimal-host-image",
                             os.path.join(program, "ports", "COM3"), image],
                            cwd=root, stdout=subprocess.DEVNULL).returncode
    # The minimal host sends no closing command: the emulator waits for the
    # next opener until told to stop, then writes its report and dump.
    emu.terminate()
    emu.wait(timeout=60)
    report = read_report(report_path)
    with open(os.path.join(dump, "flash7.bin"), "rb") as f:
        ok = f.read() == data
    return status, report, ok


def tare(build, root, data, tool_burn):
    """Runs the minimal host over `data` and prints its figures beside the
    tool's burn (measured, wire limit, data frames)."""
    status, report, ok = minimal_burn(build, root, data)
    print("minimal host exit status %d; image received %s" % (status, "exactly" if ok
                                                                else "DIFFERENT"))
    burn = burn_figures(report)
    if status != 0 or not ok or not burn:
        print("burn, tool against the minimal host: not measured (%s)" %
              ("the emulator saw no burn" if status == 0 and ok else
               "the minimal host's burn failed"))
        return
    row("burn, minimal host (%d frames)" % burn[2], burn[0], burn[1])
    if tool_burn is None:
        return
    if (burn[1], burn[2]) != (tool_burn[1], tool_burn[2]):
        print("  (the two burns differ on the line: %d vs %d data frames, %.2f s vs %.2f s "
              "wire limit)" % (tool_burn[2], burn[2], tool_burn[1], burn[1]))
    ratio = burn[0] / tool_burn[0] if tool_burn[0] > 0 else float("nan")
    print("%-34s minimal %6.2f s / tool %6.2f s   ratio %.4f  (target >= 0.99: %s)" %
          ("burn, tool against minimal host", burn[0], tool_burn[0], ratio,
           "met" if ratio >= 0.99 else "NOT met"))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", required=True, help="build folder (with program/ and bin/)")
    ap.add_argument("--quick", action="store_true",
                    help="paced text side only for the whole upgrade, plus a paced direct burn")
    ap.add_argument("--scaler-size", type=int, default=None,
                    help="scaler image bytes (2500000 to 4800000; default 4800000, "
                         "2500000 with --quick)")
    ap.add_argument("--burn-size", type=int, default=262144,
                    help="image bytes of the direct burn of --quick")
    args = ap.parse_args()
    size = args.scaler_size or (2500000 if args.quick else 4800000)
    root = tempfile.mkdtemp(prefix="upgrade_bench_")
    pace = ["--pace-text"] if args.quick else ["--pace"]
    print("Whole upgrade: uP %d bytes at %d baud, scaler %d bytes %s" %
          (UP_SIZE, TEXT_BAUD, size,
           "unpaced" if args.quick else "at %d baud" % ISP_BAUD))
    status, wall, cpu, events, rep, same, scaler = whole_upgrade(
        args.build, os.path.join(root, "whole"), size, pace)
    print("upgrader exit status %d, outcome %s; images received %s" %
          (status, outcome_of(events), "exactly" if same else "DIFFERENT"))
    up_wire = rep["image_bytes"] * 10 / TEXT_BAUD
    if rep["image_bytes"]:
        up_measured = (rep["image_last_ns"] - rep["image_first_ns"]) / 1e9 + 10 / TEXT_BAUD
        row("uP transfer", up_measured, up_wire, 0.99)
    burn = burn_figures(rep)
    burn_wire = 0
    if burn and not args.quick:
        row("burn (%d data frames)" % burn[2], burn[0], burn[1], 0.99)
        burn_wire = burn[1]
        tare(args.build, os.path.join(root, "whole_minimal"), scaler, burn)
    for a, b, name in ((stage("preflight"), stage("up-transfer"), "handshake"),
                       (stage("up-transfer"), stage("waiting-for-boot"), "uP stage"),
                       (stage("waiting-for-boot"), stage("isp-mode"), "boot report"),
                       (stage("isp-mode"), tool_started, "ISP hand-over"),
                       (tool_started, tool_ended, "tool run")):
        ta, tb = first_time(events, a), first_time(events, b, last=b is tool_ended)
        if ta is not None and tb is not None:
            print("  %-32s %9.2f s" % (name, tb - ta))
    if not args.quick:
        row("whole upgrade (wire + waits)", wall, up_wire + burn_wire + PRESCRIBED_WAITS)
    print("upgrader CPU %.2f s of %.2f s wall: %.2f %% (target <= 2 %%: %s)" %
          (cpu, wall, 100 * cpu / wall, "met" if cpu / wall <= 0.02 else "NOT met"))
    if args.quick:
        print("Direct burn: %d bytes at %d baud" % (args.burn_size, ISP_BAUD))
        bstatus, brep, bok = direct_burn(args.build, os.path.join(root, "burn"), args.burn_size)
        burn = burn_figures(brep)
        print("vt5280isp exit status %d; image received %s" % (bstatus, "exactly" if bok
                                                                 else "DIFFERENT"))
        if burn:
            row("burn (%d data frames)" % burn[2], burn[0], burn[1], 0.99)
        with open(os.path.join(root, "burn", "burn.bin"), "rb") as f:
            tare(args.build, os.path.join(root, "burn_minimal"), f.read(), burn)
    shutil.rmtree(root, ignore_errors=True)
    return 0 if status == 0 and same and outcome_of(events) == "completed" else 1


if __name__ == "__main__":
    sys.exit(main())
