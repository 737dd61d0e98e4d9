#!/usr/bin/env python3
"""Runs the Windows program folder under Wine against the emulators.

COM<n> reaches an emulator through $WINEPREFIX/dosdevices/com<n>, a symlink
to the pty the emulator serves. Every test gets a fresh program folder under
/tmp; the Wine prefix is private to the run.

Prints one line per test and closes with "N passed, N failed"; the exit
status is 1 when any test failed.
"""

import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

KMARK = b"Command: 0503 0000 fafd "
DRIVER = "VT5280_CFI_DRIVER.BIN"


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


class Env:
    def __init__(self, win_build, host_build, keep):
        self.win_build = os.path.abspath(win_build)
        self.host_build = os.path.abspath(host_build)
        self.keep = keep
        self.root = tempfile.mkdtemp(prefix="wine-tests-")
        self.prefix = os.path.join(self.root, "prefix")
        self.env = dict(os.environ)
        self.env.update(WINEPREFIX=self.prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        self.server = None
        self.procs = []

    def program(self, name):
        return os.path.join(self.win_build, "program", name)

    def bin(self, name):
        return os.path.join(self.win_build, "bin", name)

    def emulator(self, name):
        return os.path.join(self.host_build, "bin", name)

    def start(self):
        # The server is started first and on its own, so its diagnostics go to
        # a file instead of the programs' output.
        os.makedirs(self.prefix)
        self.server_log = open(os.path.join(self.root, "wineserver.log"), "wb")
        subprocess.run(["wineserver", "-p"], env=self.env, stdout=self.server_log,
                       stderr=self.server_log, check=True)
        subprocess.run(["wineboot", "-i"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=240, check=True)

    def stop(self):
        for p in self.procs:
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
        subprocess.run(["wineserver", "-k"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        if not self.keep:
            shutil.rmtree(self.root, ignore_errors=True)

    def dosdevice(self, n):
        return os.path.join(self.prefix, "dosdevices", "com%d" % n)

    def folder(self, name):
        d = os.path.join(self.root, name)
        os.makedirs(d)
        return d

    def serve(self, kind, com, extra, exit_on_close=True):
        """Starts an emulator on a pty linked as COM<com>; returns the process."""
        link = self.dosdevice(com)
        if os.path.lexists(link):
            os.unlink(link)
        args = [self.emulator(kind), "--link", link] + extra
        if exit_on_close:
            args.append("--exit-on-close")
        p = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.procs.append(p)
        line = p.stdout.readline().decode(errors="replace")
        check(line.startswith("READY "), "%s did not start: %r" % (kind, line))
        return p

    def wine(self, args, cwd, timeout, extra_env=None):
        env = dict(self.env)
        if extra_env:
            env.update(extra_env)
        t0 = time.monotonic()
        r = subprocess.run(["wine"] + args, cwd=cwd, env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=timeout)
        return r, time.monotonic() - t0


def console_text(data):
    # Standard output of a Windows console program is in text mode: every
    # line end arrives as CR LF.
    return data.decode(errors="replace").replace("\r\n", "\n")


def stop_process(p):
    if p.poll() is None:
        p.send_signal(signal.SIGTERM)
        try:
            p.wait(10)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def isp_folder(env, name, image_size=3000, seed=1):
    d = env.folder(name)
    shutil.copy(env.program("vt5280isp.exe"), d)
    rnd = random.Random(seed)
    write(os.path.join(d, DRIVER), bytes(rnd.getrandbits(8) for _ in range(4096)))
    image = bytes(rnd.getrandbits(8) for _ in range(image_size))
    write(os.path.join(d, "image.bin"), image)
    return d, image


ISP_ARGS = ["vt5280isp.exe", "-c", "3", "-l", DRIVER, "-d", "7", "-b", "115200", "-p", "image.bin"]


# ---------------------------------------------------------------------------
# vt5280isp.exe

def burn_case(env, name, encoding, verify):
    d, image = isp_folder(env, name)
    dump = os.path.join(d, "dump")
    os.makedirs(dump)
    emu = env.serve("bootloader_emulator", 3, ["--encoding", encoding, "--dump-dir", dump])
    args = list(ISP_ARGS)
    if verify:
        args.insert(1, verify)
    r, _ = env.wine(args, d, 120)
    out = console_text(r.stdout)
    stop_process(emu)
    check(r.returncode == 0, "status %d, output:\n%s" % (r.returncode, out))
    check("Serial port opened...\n" in out, "no open message:\n" + out)
    detected = "RAW mode detected.\n" if encoding == "raw" else "yEnc encoding detected.\n"
    check(detected in out, "no %r in:\n%s" % (detected, out))
    check(out.endswith("Connection closed.\n"), "does not end with the closing:\n" + out)
    if verify:
        check("Verification Successful" in out, "no verification verdict:\n" + out)
    log = read(os.path.join(d, "log.txt"))
    check(log[-24:] == KMARK, "log ends %r" % log[-40:])
    check(b"\r\n" in log and b"\n" not in log.replace(b"\r\n", b""), "log lines are not CR LF")
    flash = read(os.path.join(dump, "flash7.bin"))
    check(flash[:len(image)] == image, "flash device 7 differs from the image")
    # The loader takes the driver from its offset 2048 on.
    check(read(os.path.join(dump, "sram.bin"))[2048:4096] == read(os.path.join(d, DRIVER))[2048:],
          "SRAM differs from the driver")


def test_isp_burns_yenc_device(env):
    burn_case(env, "isp-yenc", "yenc", None)


def test_isp_burns_raw_device_and_verifies_by_data(env):
    burn_case(env, "isp-raw", "raw", "-v")


def test_isp_silent_device_times_out(env):
    d, _ = isp_folder(env, "isp-silent")
    emu = env.serve("bootloader_emulator", 3, ["--silent"], exit_on_close=False)
    r, seconds = env.wine(ISP_ARGS, d, 120)
    stop_process(emu)
    out = console_text(r.stdout)
    check(r.returncode == 1, "status %d" % r.returncode)
    check(out.endswith("\nConnection timed out!\n"), "output:\n" + out)
    probe = b"\r\nCommand: 050e 0000 faf2 "
    check(read(os.path.join(d, "log.txt")) == probe * 12, "log is not twelve probes")
    check(seconds > 11.0, "twelve one-second attempts took %.1f s" % seconds)


def test_isp_missing_port(env):
    d, _ = isp_folder(env, "isp-noport")
    link = env.dosdevice(5)
    if os.path.lexists(link):
        os.unlink(link)
    args = list(ISP_ARGS)
    args[2] = "5"
    r, _ = env.wine(args, d, 60)
    out = console_text(r.stdout)
    check(r.returncode == 1, "status %d" % r.returncode)
    check(out == "Could not open serial port!\n", "output %r" % out)
    check(read(os.path.join(d, "log.txt")) == b"", "log is not empty")


# ---------------------------------------------------------------------------
# The Windows hosts and the upgrader's windows

def test_hosts_match_system_functions(env):
    r, _ = env.wine([env.bin("win32_host_checks.exe")], env.root, 120)
    out = console_text(r.stdout)
    check(r.returncode == 0 and out.endswith(" 0 failed\n"), "checks:\n" + out)


def test_upgrader_window_and_port_dialog(env):
    d = env.folder("upgrader-ui")
    shutil.copy(env.program("upgrader.exe"), d)
    write(os.path.join(d, "settings.ini"), b"[RS232Set]\r\nCOM=4\r\n")
    emu = env.serve("projector_emulator", 4, [], exit_on_close=False)
    app = subprocess.Popen(["wine", os.path.join(d, "upgrader.exe")], cwd=d, env=env.env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    env.procs.append(app)
    try:
        # 201 is the "&RS232" menu item, 202 "&Exit".
        r, _ = env.wine([env.bin("ui_driver.exe"), "main", "enabled:Open File",
                         "enabled:Upgrade SW", "menu:201", "port-ok", "port-hidden", "menu:202",
                         "box:yes"], d, 120)
        out = console_text(r.stdout)
        check(r.returncode == 0, "driver:\n" + out)
        lines = out.splitlines()
        check(lines[0] == "CAPTION Firmware Upgrade Tool 1.1.6", "caption line %r" % lines[0])
        # No list file remembered: Upgrade SW off, Open File on.
        check("ENABLED Open File 1" in lines and "ENABLED Upgrade SW 0" in lines, out)
        check("PORTDIALOG RS232 Com Port field 4" in lines, out)
        check("BOX Exit this program?" in lines, out)
        app.wait(30)
        ini = read(os.path.join(d, "settings.ini")).decode(errors="replace")
        check("COM=4" in ini, "settings.ini after OK:\n" + ini)
    finally:
        stop_process(app)
        stop_process(emu)


TESTS = [
    test_isp_burns_yenc_device,
    test_isp_burns_raw_device_and_verifies_by_data,
    test_isp_silent_device_times_out,
    test_isp_missing_port,
    test_hosts_match_system_functions,
    test_upgrader_window_and_port_dialog,
]


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--win-build", required=True, help="the mingw build folder (program/, bin/)")
    ap.add_argument("--host-build", required=True, help="a Linux build folder with the emulators")
    ap.add_argument("--keep", action="store_true", help="keep the temporary folders")
    ap.add_argument("-k", dest="pattern", default="", help="run only tests whose name holds this")
    a = ap.parse_args()

    env = Env(a.win_build, a.host_build, a.keep)
    passed = failed = 0
    try:
        env.start()
        for t in TESTS:
            if a.pattern and a.pattern not in t.__name__:
                continue
            t0 = time.monotonic()
            try:
                t(env)
                passed += 1
                print("PASS %s (%.1f s)" % (t.__name__, time.monotonic() - t0), flush=True)
            except Failure as e:
                failed += 1
                print("FAIL %s: %s" % (t.__name__, e), flush=True)
            except Exception:
                failed += 1
                print("FAIL %s:\n%s" % (t.__name__, traceback.format_exc()), flush=True)
    finally:
        env.stop()
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed or not passed else 0


if __name__ == "__main__":
    sys.exit(main())
