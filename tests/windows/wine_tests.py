#!/usr/bin/env python3
"""Runs the Windows program folder under Wine against the emulators.

COM<n> reaches an emulator through $WINEPREFIX/dosdevices/com<n>, a symlink
to the pty the emulator serves. Every test gets a fresh program folder under
/tmp; the Wine prefix is private to the run.

Prints one line per test as it ends and closes with "N passed, N failed";
the exit status is 1 when any test failed. With --jobs N, N workers run
the tests side by side, each in a Wine prefix of its own (COM<n> links and
drive letters are the prefix's) and, with --xvfb, on an X server of its own.
"""

import argparse
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import traceback

KMARK = b"Command: 0503 0000 fafd "
FOLDER_LOCK = "upgrader.lock"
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
        try:
            r = subprocess.run(["wine"] + args, cwd=cwd, env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, timeout=timeout)
        except subprocess.TimeoutExpired as e:
            raise Failure("%s did not end within %d s; its output so far:\n%s%s" % (
                os.path.basename(args[0]), timeout, console_text(e.stdout or b""),
                console_text(e.stderr or b"")))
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


def isp_folder(env, name, image_size=3000, seed=1, image_name="image.bin"):
    d = env.folder(name)
    shutil.copy(env.program("vt5280isp.exe"), d)
    rnd = random.Random(seed)
    write(os.path.join(d, DRIVER), bytes(rnd.getrandbits(8) for _ in range(4096)))
    image = bytes(rnd.getrandbits(8) for _ in range(image_size))
    write(os.path.join(d, image_name), image)
    return d, image


# Names that the system code page of a Western PC (1252) cannot hold all
# of: Latin letters it has, Greek and Cyrillic ones it lacks.
WIDE_FOLDER = "M\u00fcller-\u00c5ngstr\u00f6m \u03a9\u03bc\u03ad\u03b3\u03b1 \u041f\u0430\u043a\u0435\u0442"
WIDE_IMAGE = "\u0441\u043a\u0430\u043b\u0435\u0440 \u03b5\u03b9\u03ba\u03cc\u03bd\u03b1.bin"


ISP_ARGS = ["vt5280isp.exe", "-c", "3", "-l", DRIVER, "-d", "7", "-b", "115200", "-p", "image.bin"]


# ---------------------------------------------------------------------------
# vt5280isp.exe

def burn_case(env, name, encoding, verify, image_name="image.bin"):
    d, image = isp_folder(env, name, image_name=image_name)
    dump = os.path.join(d, "dump")
    os.makedirs(dump)
    emu = env.serve("bootloader_emulator", 3, ["--encoding", encoding, "--dump-dir", dump])
    args = ISP_ARGS[:-1] + [image_name]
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


def test_isp_burns_an_image_named_beyond_the_code_page(env):
    # Run in a folder, and given an image, whose names the system code page
    # cannot hold: the image is found, log.txt is written in that folder.
    burn_case(env, os.path.join(WIDE_FOLDER, "isp"), "yenc", None, image_name=WIDE_IMAGE)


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


def test_isp_device_hanging_up(env):
    # The line drops on the second data frame of the driver download (what a
    # pulled USB adapter does): told once as the device hanging up, status
    # 1, at once rather than after the reply deadlines.
    d, _ = isp_folder(env, "isp-hangup")
    emu = env.serve("bootloader_emulator", 3, ["--hang-up-at", "2"], exit_on_close=False)
    r, seconds = env.wine(ISP_ARGS, d, 120)
    stop_process(emu)
    out = console_text(r.stdout)
    check(r.returncode == 1, "status %d, output:\n%s" % (r.returncode, out))
    check(out.endswith("Loading driver to SRAM..\nSerial port closed by the device!\n"),
          "output:\n" + out)
    check(out.count("Serial port closed by the device!") == 1 and "Serial Read Error" not in out,
          "output:\n" + out)
    check(seconds < 8.0, "the hang-up took %.1f s to be told" % seconds)
    check(KMARK not in read(os.path.join(d, "log.txt")), "the log holds a closing command")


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
    # The program is given for the checks of its window classes' icons.
    r, _ = env.wine([env.bin("win32_host_checks.exe"), win_path(env.program("upgrader.exe"))],
                    env.root, 240)
    out = console_text(r.stdout)
    check(r.returncode == 0 and out.endswith(" 0 failed\n"), "checks:\n" + out)


def test_upgrader_serial_control_hang_up(env):
    # The upgrader's serial control on COM6: the system's word that its
    # device was removed, then the line dropped for real (the emulator ends
    # once the checks ask for it), each closes the port and is told once.
    flag = os.path.join(env.root, "pull-now")
    emu = env.serve("projector_emulator", 6, [], exit_on_close=False)
    p = subprocess.Popen(["wine", env.bin("win32_host_checks.exe"), "--hang-up", "6", win_path(flag)],
                         cwd=env.root, env=env.env, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL)
    env.procs.append(p)
    try:
        deadline = time.monotonic() + 120
        while not os.path.exists(flag) and p.poll() is None and time.monotonic() < deadline:
            time.sleep(0.05)
        stop_process(emu)
        out, _ = p.communicate(timeout=120)
    finally:
        stop_process(p)
        stop_process(emu)
    out = console_text(out)
    check(p.returncode == 0 and out.endswith(" 0 failed\n"), "checks:\n" + out)


def win_path(path):
    """The Windows form of a Linux path: Wine's drive Z: is the root."""
    return "Z:" + path.replace("/", "\\")


def checksum(data):
    return "%04X" % (sum(data) & 0xFFFF)


def upgrader_folder(env, name, settings):
    d = env.folder(name)
    shutil.copy(env.program("upgrader.exe"), d)
    if settings is not None:
        write(os.path.join(d, "settings.ini"), settings)
    return d


def start_upgrader(env, d):
    app = subprocess.Popen(["wine", os.path.join(d, "upgrader.exe")], cwd=d, env=env.env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    env.procs.append(app)
    return app


def drive(env, d, steps, timeout=120):
    """Runs the window driver's steps in the folder `d`; returns its output
    lines."""
    r, _ = env.wine([env.bin("ui_driver.exe")] + steps, d, timeout)
    out = console_text(r.stdout)
    check(r.returncode == 0, "driver in %s:\n%s" % (os.path.basename(d), out))
    return out.splitlines()


# 201 is the "&RS232" menu item, 202 "&Exit"; 203 and 204 are "Verify burn
# by reading back" and "Verify burn by checksum (quick)" under "&Options".
MENU_RS232, MENU_EXIT = "menu:201", "menu:202"
MENU_VERIFY_DATA, MENU_VERIFY_CHECKSUM = "menu:203", "menu:204"


def test_upgrader_window_and_port_dialog(env):
    # settings.ini as found at start, the port the emulator serves (without
    # a remembered port the serial control's initial one, 3), the port field
    # shown by the menu, what is typed into it (None: nothing), and what OK
    # leaves in the file.
    cases = [
        (b"[RS232Set]\r\nCOM=4\r\n", 4, "4", None, "COM=4"),
        (None, 3, "1", "3", "COM=3"),
    ]
    for i, (settings, com, shown, typed, saved) in enumerate(cases):
        d = upgrader_folder(env, "upgrader-ui-%d" % i, settings)
        emu = env.serve("projector_emulator", com, [], exit_on_close=False)
        app = start_upgrader(env, d)
        try:
            steps = ["main", "enabled:Open File", "enabled:Upgrade SW", MENU_RS232, "port-field"]
            if typed is not None:
                steps.append("port-type:" + typed)
            steps += ["port-ok", "port-hidden", MENU_EXIT, "box:yes"]
            lines = drive(env, d, steps)
            what = "case %d:\n%s" % (i, "\n".join(lines))
            check(lines[0] == "CAPTION Firmware Upgrade Tool 1.1.6", what)
            # No list file remembered: Upgrade SW off; the port answers: Open File on.
            check("ENABLED Open File 1" in lines and "ENABLED Upgrade SW 0" in lines, what)
            check("PORTDIALOG RS232 Com Port field " + shown in lines, what)
            check("BOX Exit this program?" in lines, what)
            app.wait(30)
            ini = read(os.path.join(d, "settings.ini")).decode(errors="replace")
            check(saved in ini.splitlines(), "case %d, settings.ini after OK:\n%s" % (i, ini))
            check("VERIFY" not in ini, "case %d, OK wrote the untouched verification:\n%s" % (i, ini))
        finally:
            stop_process(app)
            stop_process(emu)


def test_upgrader_verify_menu_items(env):
    # The two items are exclusive: from the checksum that an earlier version
    # remembered as VERIFY=1, "reading back" chooses data; clicking the
    # checked one then turns the verification off.
    cases = [([MENU_VERIFY_DATA], "VERIFY=data"),
             ([MENU_VERIFY_CHECKSUM], "VERIFY=0"),
             ([MENU_VERIFY_DATA, MENU_VERIFY_DATA], "VERIFY=0")]
    for i, (clicks, saved) in enumerate(cases):
        d = upgrader_folder(env, "upgrader-verify-%d" % i, b"[RS232Set]\r\nCOM=4\r\n[ISP]\r\nVERIFY=1\r\n")
        emu = env.serve("projector_emulator", 4, [], exit_on_close=False)
        app = start_upgrader(env, d)
        try:
            drive(env, d, ["main", "enabled:Open File"] + clicks + [MENU_EXIT, "box:yes"])
            app.wait(30)
        finally:
            stop_process(app)
            stop_process(emu)
        ini = read(os.path.join(d, "settings.ini")).decode(errors="replace")
        check(saved in ini.splitlines(), "case %d, settings.ini after %s:\n%s" % (i, clicks, ini))
        check("COM=4" in ini.splitlines(), "case %d, the port changed:\n%s" % (i, ini))


def frame_colour(lines):
    """(points, button-face points, black points) from the driver's FRAME line."""
    frame = [l for l in lines if l.startswith("FRAME ")]
    check(len(frame) == 1, "no FRAME line:\n" + "\n".join(lines))
    f = frame[0].split()
    return int(f[1]), int(f[3]), int(f[5])


def test_upgrader_frame_interior_is_dialog_colour(env):
    # The inside of the "Upgrade Projector Software" group box, read back
    # from the screen: every point not under another control shows the
    # button-face colour, none black. Before the emulator answers and after
    # (Open File enabled: the window has been redrawn with its controls on).
    d = upgrader_folder(env, "upgrader-frame", b"[RS232Set]\r\nCOM=4\r\n")
    emu = env.serve("projector_emulator", 4, [], exit_on_close=False)
    app = start_upgrader(env, d)
    try:
        lines = drive(env, d, ["main", "enabled:Open File", "frame-colour", MENU_EXIT, "box:yes"])
        app.wait(30)
    finally:
        stop_process(app)
        stop_process(emu)
    points, face, black = frame_colour(lines)
    what = "\n".join(lines)
    check(points >= 100, "only %d points inside the frame were free of controls:\n%s"
          % (points, what))
    check(black == 0 and face == points,
          "the group box interior is not the button-face colour:\n" + what)


DOWNLOAD_COMPLETE = ("Download complete. Don't forget to turn the projector AC power off and on "
                     "again to complete the software upgrading process.")


def write_package(root, up_size=262144, scaler_size=2500000, seed=7, wide=False):
    """An upgrade package in a folder with blanks under `root`; returns the
    list file's path, the uP image and the scaler image's path. `wide`: the
    folder and its images have names beyond the system code page (the list,
    in code page 1252, names images with letters it has)."""
    package = os.path.join(root, WIDE_FOLDER if wide else "Orvane Upgrade Files")
    os.makedirs(package)
    rnd = random.Random(seed)
    up = rnd.randbytes(up_size)
    scaler = rnd.randbytes(scaler_size)
    up_name = "QM2640 M\u00fcller image.bin" if wide else "QM2640 main image.bin"
    scaler_name = "\u00c5ngstr\u00f6m scaler.bin" if wide else "scaler image.bin"
    write(os.path.join(package, up_name), up)
    scaler_path = os.path.join(package, scaler_name)
    write(scaler_path, scaler)
    listing = os.path.join(package, "upgrade list.txt")
    write(listing, ("[uP]%s\r\n[SCALER]%s\r\n[CHECKSUM1]%s\r\n[CHECKSUM2]%s\r\n"
                    % (up_name, scaler_name, checksum(up), checksum(scaler))).encode("cp1252"))
    return listing, up, scaler_path


def upgrade_case(env, name, stand_in, wide=False):
    """A whole upgrade from "Upgrade SW" on, the question answered Yes, with
    `stand_in` in place of vt5280isp.exe. The images lie in a folder with
    blanks; `wide`: the package, its images and the program folder have
    names beyond the system code page (the list, in code page 1252, names
    images with letters it has). Returns (driver lines but the burn lines,
    stand-in record lines, what the emulator received as the uP image, the
    uP image, the scaler image's path, the program folder, the burn lines
    the progress window showed while the first run went on)."""
    root = env.folder(name)
    listing, up, scaler_path = write_package(root, wide=wide)

    d = os.path.join(root, "\u041f\u0440\u043e\u0433\u0440\u0430\u043c\u043c\u0430 program" if wide else "program")
    os.makedirs(d)
    shutil.copy(env.program("upgrader.exe"), d)
    shutil.copy(env.bin(stand_in), os.path.join(d, "vt5280isp.exe"))
    write(os.path.join(d, DRIVER), bytes(4096))
    # A path beyond the code page is kept in a UTF-16 settings.ini.
    settings = "[RS232Set]\r\nCOM=4\r\n[PATH]\r\nFILE=%s\r\n" % win_path(listing)
    write(os.path.join(d, "settings.ini"),
          ("\ufeff" + settings).encode("utf-16-le") if wide else settings.encode())
    # A log left from an earlier run must not count for this one.
    write(os.path.join(d, "log.txt"), b"\r\n" + KMARK)

    dump = os.path.join(root, "dump")
    emu = env.serve("projector_emulator", 4, ["--dump-dir", dump, "--boot-delay-ms", "500"],
                    exit_on_close=False)
    app = start_upgrader(env, d)
    try:
        lines = drive(env, d, ["main", "path-text", "enabled:Upgrade SW", "click:Upgrade SW", "box:yes",
                               "wait:240", "progress-window", "burn-line", "box:ok", "wait:30",
                               "layout:progress", "dpi:progress:192", "layout:progress",
                               MENU_EXIT, "box:yes"], 400)
        app.wait(30)
    finally:
        stop_process(app)
        stop_process(emu)
    record = os.path.join(d, "stand-in.txt")
    runs = read(record).decode(errors="replace").splitlines() if os.path.exists(record) else []
    received = read(os.path.join(dump, "up.bin"))
    # The list path box shows the remembered path, every letter as it is.
    check(("PATH " + win_path(listing)) in lines, "the list path box shows otherwise:\n"
          + "\n".join(l for l in lines if l.startswith("PATH ")))
    burn = [l[len("BURN "):] for l in lines if l.startswith("BURN ")]
    lines = [l for l in lines if not l.startswith(("BURN ", "PATH "))]
    return lines, runs, received, up, scaler_path, d, burn


def check_tool_runs(runs, count, program_folder):
    """`count` runs of the tool, each with the fixed arguments and the image
    named by its path from the tool's working folder: the copy of the
    validated scaler image in the run's own folder, taken before anything
    was sent, one argument without blanks. The run folder does not outlive
    the run."""
    check(len(runs) == 2 * count, "%d runs expected, the stand-in recorded:\n%s"
          % (count, "\n".join(runs)))
    for k in range(count):
        args, long_path = runs[2 * k:2 * k + 2]
        prefix = "ARGS -c 4 -l VT5280_CFI_DRIVER.BIN -d 7 -b 115200 -p "
        check(args.startswith(prefix), "arguments %r" % args)
        image = args[len(prefix):]
        check(re.fullmatch(r"upgrader-run-[A-Za-z0-9]{6}\\scaler_image\.bin", image),
              "image path %r" % image)
        check(long_path != "LONG -", "the image path %r names nothing" % image)
    left = [n for n in os.listdir(program_folder) if n.startswith("upgrader-run-")]
    check(not left, "the run folder outlived the run: %r" % left)
    check(not os.path.exists(os.path.join(program_folder, "scaler_image.bin")),
          "a copy of the scaler image was left in the program folder")


def test_upgrader_whole_upgrade(env):
    # In a program folder, with a package, named beyond the system code
    # page: the list is validated, the tool runs in the program folder and
    # leaves its log.txt there.
    lines, runs, received, up, scaler_path, d, burn = upgrade_case(env, "upgrade-ok", "isp_stand_in.exe",
                                                                   wide=True)
    what = "\n".join(lines)
    check("ENABLED Upgrade SW 1" in lines, "list or model not accepted:\n" + what)
    check(lines[2].startswith("BOX This upgrading process may take 15 minutes."), what)
    # The progress window of the tool's run sits centred over the main window.
    progress = lines[3].split()
    check(progress[0] == "PROGRESS" and abs(int(progress[1])) <= 2 and abs(int(progress[2])) <= 2,
          "the progress window is not centred over the main window:\n" + what)
    check(lines[4] == "BOX " + DOWNLOAD_COMPLETE, what)
    # While the tool burns, the progress window shows the burn's phase and
    # its percentage, rising as the tool's dots come.
    percents = [int(m.group(1)) for m in (re.search(r"^Burning flash +(\d+) %", l) for l in burn) if m]
    check(len(set(percents)) >= 3, "the burn's percentage did not show and rise:\n" + "\n".join(burn))
    check(percents == sorted(percents), "the burn's percentage went back:\n" + "\n".join(burn))
    check(len(received) == len(up), "the emulator received %d bytes of the uP image"
          % len(received))
    check(received == up, "the uP image arrived changed")
    check_tool_runs(runs, 1, d)
    check(read(os.path.join(d, "log.txt")).endswith(KMARK), "log.txt is not the tool's")
    # The tool has no console window of its own: its output comes through
    # the upgrader's pipe and is kept in isp-output.txt.
    kept = os.path.join(d, "isp-output.txt")
    output = read(kept).decode(errors="replace").replace("\r\n", "\n") if os.path.exists(kept) else ""
    check("ARGV 1 -c\n" in output and "ARGV 2 4\n" in output,
          "the tool's output did not reach isp-output.txt: %r" % output[:400])
    # The progress window, made for the run and kept hidden since, follows
    # a DPI change as the other windows do.
    progress96, progress192 = layouts(lines)
    check(len(progress96) > 3, "the progress window's labels were not found:\n" + what)
    check_scaled(progress96, progress192, 2.0, "progress window at 192 dpi")


def test_upgrader_tool_failing_twice(env):
    lines, runs, received, up, scaler_path, d, burn = upgrade_case(env, "upgrade-fail",
                                                             "isp_stand_in_fails.exe")
    what = "\n".join(lines)
    # A message with a detail shows as a task dialog: the system's text as
    # its main instruction, the tool's failure as its content (the stand-in
    # ends with status 0 and a log without the closing command), and
    # nothing of the line, which had no trouble.
    check(lines[4] == "BOX Communication with projector failed.", what)
    check(lines[5] == "DETAIL vt5280isp ended with status 0, but its log.txt does not end "
                      "with the closing command.", what)
    check(not lines[6].startswith("DETAIL"), what)
    check(received == up, "the uP image arrived changed")
    # The run is repeated once; the old log was deleted before the first.
    check_tool_runs(runs, 2, d)
    check(not os.path.exists(os.path.join(d, "log.txt")), "the old log.txt was kept")


def test_upgrader_lock_across_drive_letters(env):
    # A second drive letter for the same folder (as subst or a mapped drive
    # makes one): the upgrader started through it finds the folder locked.
    d = upgrader_folder(env, "upgrader-lock", b"[RS232Set]\r\nCOM=4\r\n")
    alias = os.path.join(env.prefix, "dosdevices", "y:")
    if os.path.lexists(alias):
        os.unlink(alias)
    os.symlink(env.root, alias)
    emu = env.serve("projector_emulator", 4, [], exit_on_close=False)
    # Each by its drive's spelling: a Linux path would be given the spelling
    # of the deepest drive that holds it, Y: for both.
    def start(exe):
        p = subprocess.Popen(["wine", exe], cwd=d, env=env.env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        env.procs.append(p)
        return p
    first = start(win_path(os.path.join(d, "upgrader.exe")))
    second = None
    try:
        drive(env, d, ["main"])
        second = start("Y:\\upgrader-lock\\upgrader.exe")
        lines = drive(env, d, ["box:ok"])
        check(lines == ["BOX Another upgrader is already running in Y:\\upgrader-lock. "
                        "Close it first."], "\n".join(lines))
        check(second.wait(30) == 3, "the refused upgrader's status is %r" % second.returncode)
        drive(env, d, ["main", MENU_EXIT, "box:yes"])
        first.wait(30)
        check(not os.path.exists(os.path.join(d, "upgrader.lock")), "the lock file outlived the run")
    finally:
        stop_process(first)
        if second:
            stop_process(second)
        stop_process(emu)
        os.unlink(alias)


def layouts(lines):
    """The driver's layout blocks: a list of {"CLIENT": (w, h), id: (x, y, w, h)}."""
    blocks = []
    for line in lines:
        f = line.split()
        if f[0] == "CLIENT":
            blocks.append({"CLIENT": (int(f[1]), int(f[2]))})
        elif f[0] == "RECT":
            blocks[-1][int(f[1])] = tuple(int(v) for v in f[2:])
    return blocks


def check_scaled(before, after, factor, what, free_height=()):
    # Each place is computed from twips at the new DPI, so it may differ
    # from the old pixels times the factor by the rounding of both.
    check(set(before) == set(after), "%s: other controls %s" % (what, sorted(map(str, after))))
    for key, old in before.items():
        new = after[key]
        for i, (o, n) in enumerate(zip(old, new)):
            if i == 3 and key in free_height:
                continue
            check(abs(o * factor - n) <= 2, "%s: %s was %s, is %s at x%.1f" % (what, key, old, new, factor))


def test_upgrader_windows_follow_dpi_changes(env):
    d = upgrader_folder(env, "upgrader-dpi", b"[RS232Set]\r\nCOM=4\r\n")
    emu = env.serve("projector_emulator", 4, [], exit_on_close=False)
    app = start_upgrader(env, d)
    try:
        lines = drive(env, d, ["main", "layout:main", "dpi:main:144", "layout:main",
                               "dpi:main:96", "layout:main", MENU_RS232, "port-field",
                               "layout:port", "dpi:port:192", "layout:port", "port-ok",
                               "port-hidden", MENU_EXIT, "box:yes"])
        app.wait(30)
    finally:
        stop_process(app)
        stop_process(emu)
    what = "\n".join(lines)
    # 144 dpi for the main window: at 192 it would not fit the 1280-pixel
    # screen, and the system keeps a window within the screen's size.
    main96, main144, main96again, port96, port192 = layouts(lines)
    check(len(main96) > 5, "the main window's controls were not found:\n" + what)
    check_scaled(main96, main144, 1.5, "main window at 144 dpi")
    check(main96again == main96, "back at 96 dpi the main window is not as it was:\n" + what)
    # The combo box sets its own height from its font (its list drops below).
    check_scaled(port96, port192, 2.0, "port dialog at 192 dpi", free_height=(302,))
    # That height follows the font alone: grown, the field has its new font.
    check(port192[302][3] >= 1.4 * port96[302][3],
          "the port field kept its font at 192 dpi:\n" + what)


# ---------------------------------------------------------------------------
# upgrader-console.exe: the console front end, as cmd.exe runs it

def console_folder(env, root, stand_in):
    """A program folder of upgrader-console.exe with `stand_in` in place of
    vt5280isp.exe and the flash driver."""
    d = os.path.join(root, "program")
    os.makedirs(d)
    shutil.copy(env.program("upgrader-console.exe"), d)
    shutil.copy(env.bin(stand_in), os.path.join(d, "vt5280isp.exe"))
    write(os.path.join(d, DRIVER), bytes(4096))
    return d


def run_console_against_emulator(env, d, args, emulator_args, seconds_allowed):
    """upgrader-console.exe `args` in program folder `d` against the projector
    emulator on COM4; its status, its output and a description of both for
    a failed check."""
    emu = env.serve("projector_emulator", 4, emulator_args, exit_on_close=False)
    try:
        r, seconds = env.wine(["upgrader-console.exe"] + args, d, seconds_allowed)
    finally:
        stop_process(emu)
    out = console_text(r.stdout)
    what = "status %d after %.0f s, output:\n%s\nerrors:\n%s" % (
        r.returncode, seconds, out, console_text(r.stderr))
    return r, out, what


def test_console_version_help_and_usage(env):
    # Each answered at once with its status, no port touched, nothing
    # written into the program folder. (arguments, status, what the output
    # starts with, a line it holds)
    d = env.folder("console-options")
    shutil.copy(env.program("upgrader-console.exe"), d)
    cases = [(["--version"], 0, "upgrader 1.1.6\n", None),
             (["--console", "--version"], 0, "upgrader 1.1.6\n", None),
             (["--help"], 0, "Usage: upgrader-console --help | --version\n",
              "               run of its own with its folder DIR\\fleet\\port-COM<n>"),
             (["--port", "0"], 2, "", None),
             (["--bogus"], 2, "", None)]
    for args, status, starts, holds in cases:
        r, _ = env.wine(["upgrader-console.exe"] + args, d, 60)
        out, err = console_text(r.stdout), console_text(r.stderr)
        what = "%s: status %d, output:\n%s\nerrors:\n%s" % (args, r.returncode, out, err)
        check(r.returncode == status, what)
        check(out.startswith(starts), what)
        if holds:
            check(holds in out.splitlines(), what)
        if status == 2:
            # The error's one line and where the help is, not the help.
            lines = err.splitlines()
            check(len(lines) == 2 and lines[0].startswith("upgrader: ")
                  and lines[1] == "see upgrader-console --help", what)
        if args == ["--help"]:
            # Windows words only: no Linux folder, link or signal.
            for linux in ("DIR/fleet", "ln -s", "ports/", "SIGTERM", "SIGHUP", "$XDG", "Ctrl-C"):
                check(linux not in out, "%r in the help:\n%s" % (linux, out))
    # A path is told with the system's separator throughout.
    r, _ = env.wine(["upgrader-console.exe", "--history", "3"], d, 60)
    out = console_text(r.stdout)
    check(r.returncode == 0 and out == "No upgrade is recorded in %s\\history.jsonl.\n" % win_path(d),
          "history of a folder without one: status %d, output:\n%s" % (r.returncode, out))
    check(sorted(os.listdir(d)) == ["upgrader-console.exe"], "files left: %r" % os.listdir(d))


def test_console_list_ports(env):
    # The ports the system lists: Wine's registry has COM1 on its first
    # serial device; every line names a COM port and its device.
    d = env.folder("console-ports")
    shutil.copy(env.program("upgrader-console.exe"), d)
    r, _ = env.wine(["upgrader-console.exe", "--list-ports"], d, 60)
    out = console_text(r.stdout)
    check(r.returncode == 0, "status %d, output:\n%s" % (r.returncode, out))
    lines = out.splitlines()
    check(lines and all(re.match(r"COM\d+ +\S", l) for l in lines), "output:\n" + out)
    check(any(l.startswith("COM1 ") for l in lines), "no COM1:\n" + out)


def test_console_whole_upgrade(env):
    # From cmd.exe: upgrader-console.exe --port 4 --list FILE --yes, against
    # the projector emulator on COM4 and the stand-in tool; status 0 once
    # the uP image arrived whole and the tool's log ends with the closing
    # command. The port and the list are remembered as in the window.
    root = env.folder("console-upgrade")
    listing, up, _ = write_package(root)
    d = console_folder(env, root, "isp_stand_in.exe")
    dump = os.path.join(root, "dump")
    r, out, what = run_console_against_emulator(
        env, d, ["--port", "4", "--list", win_path(listing), "--yes", "--no-stay-awake"],
        ["--dump-dir", dump], 300)
    check(r.returncode == 0, what)
    check(DOWNLOAD_COMPLETE in out, what)
    check("Burning flash" in out, "the burn's progress was not shown:\n" + what)
    received = read(os.path.join(dump, "up.bin"))
    check(received == up, "the emulator received %d bytes of the uP image, %s"
          % (len(received), "whole" if len(received) == len(up) else "not whole"))
    check_tool_runs(read(os.path.join(d, "stand-in.txt")).decode(errors="replace").splitlines(), 1, d)
    check(read(os.path.join(d, "log.txt")).endswith(KMARK), "log.txt is not the tool's")
    ini = read(os.path.join(d, "settings.ini")).decode(errors="replace").splitlines()
    check("COM=4" in ini and "FILE=" + win_path(listing) in ini, "settings.ini:\n%s" % "\n".join(ini))
    check(not os.path.exists(os.path.join(d, FOLDER_LOCK)), "the lock file outlived the run")
    # The upgrade is in the folder's history, read back as the table.
    r, _ = env.wine(["upgrader-console.exe", "--history", "5"], d, 60)
    table = console_text(r.stdout).splitlines()
    check(r.returncode == 0 and len(table) == 2 and table[0].startswith("End (UTC)"),
          "history: status %d:\n%s" % (r.returncode, "\n".join(table)))
    row = table[1].split()
    check(row[2:4] == ["console", "COM4"] and "completed" in row and
          table[1].endswith("QM2640 main image.bin"), "history row:\n" + table[1])


def test_console_tool_hang_up_names_the_adapter(env):
    # The tool says its device hung up in both runs: the upgrade ends as a
    # pull during the uP transfer does, the adapter named with the device
    # the port opened, status 5, and the history says failed with that text.
    root = env.folder("console-hang-up")
    listing, _, _ = write_package(root)
    d = console_folder(env, root, "isp_stand_in_hangs_up.exe")
    r, out, what = run_console_against_emulator(
        env, d, ["--port", "4", "--list", win_path(listing), "--yes", "--no-stay-awake"], [], 300)
    check(r.returncode == 5, what)
    pulled = [l for l in out.splitlines() if l.startswith("The serial adapter COM4 (")]
    check(len(pulled) == 1 and pulled[0].endswith(
        ") was pulled out or lost power during the upgrade. The upgrade is not complete."), what)
    check("Communication with projector failed." not in out and DOWNLOAD_COMPLETE not in out, what)
    check(out.count("Serial port closed by the device!") == 2, what)
    history = [json.loads(l) for l in read(os.path.join(d, "history.jsonl")).decode().splitlines()]
    check(len(history) == 1 and history[0]["outcome"] == "failed" and history[0]["error"] == pulled[0]
          and history[0]["tool_attempts"] == 2, "history:\n%s" % json.dumps(history))


def test_console_and_fleet_named_beyond_the_code_page(env):
    # A program folder and a package named in Cyrillic and Greek, as a
    # technician types them on the command line: the console run, and a
    # fleet run whose port's run is started with those names in turn, each
    # upgrade the projector. Read through the ANSI argv, every such letter
    # was a '?' and the list or the port's folder was not found.
    root = env.folder("console-wide")
    listing, up, _ = write_package(root, wide=True)
    d = os.path.join(root, "\u041f\u0440\u043e\u0433\u0440\u0430\u043c\u043c\u0430")
    os.makedirs(d)
    shutil.copy(env.program("upgrader-console.exe"), d)
    shutil.copy(env.bin("isp_stand_in.exe"), os.path.join(d, "vt5280isp.exe"))
    write(os.path.join(d, DRIVER), bytes(4096))
    for ports, done in [(["--port", "4"], DOWNLOAD_COMPLETE), (["--ports", "4"], "1 of 1 projectors upgraded.")]:
        dump = os.path.join(root, "dump")
        shutil.rmtree(dump, ignore_errors=True)
        emu = env.serve("projector_emulator", 4, ["--dump-dir", dump], exit_on_close=False)
        try:
            r, seconds = env.wine(["upgrader-console.exe"] + ports + ["--list", win_path(listing), "--yes",
                                                                       "--no-stay-awake"], d, 400)
        finally:
            stop_process(emu)
        out = console_text(r.stdout)
        what = "%s: status %d after %.0f s, output:\n%s\nerrors:\n%s" % (
            ports, r.returncode, seconds, out, console_text(r.stderr))
        check(r.returncode == 0 and done in out, what)
        check(read(os.path.join(dump, "up.bin")) == up, "the uP image did not arrive whole: " + what)
    fleet_log = os.path.join(d, "fleet", "port-COM4", "log.txt")
    check(read(fleet_log).endswith(KMARK), "the port's run left no tool log in its folder")


def test_console_not_ready_and_folder_taken(env):
    # No projector on the port: "Upgrade SW" is not available, status 3 and
    # nothing burned. The folder in use held by another upgrader: refused
    # with the window's words, status 3, before any port is opened.
    root = env.folder("console-refused")
    listing, _, _ = write_package(root)
    d = console_folder(env, root, "isp_stand_in.exe")
    link = env.dosdevice(6)
    if os.path.lexists(link):
        os.unlink(link)
    # A run folder with its copy, left by a run ended with its job: gone
    # after this run, though it never burns.
    stale = os.path.join(d, "upgrader-run-Ab12Cd")
    os.makedirs(stale)
    write(os.path.join(stale, "scaler_image.bin"), b"old copy")
    r, _ = env.wine(["upgrader-console.exe", "--port", "6", "--list", win_path(listing), "--yes"], d, 120)
    out = console_text(r.stdout)
    check(r.returncode == 3, "no projector: status %d, output:\n%s" % (r.returncode, out))
    check("COM6" in out and "nothing was upgraded" in out, "no projector, output:\n" + out)
    check(not os.path.exists(stale), "the console run left the stale run folder")
    # So does a fleet that starts nothing (the list names no image), in the
    # folder and in a port's folder of a stopped fleet.
    bad_list = os.path.join(root, "bad list.txt")
    write(bad_list, b"[uP]none.bin\r\n[SCALER]none.bin\r\n[CHECKSUM1]0000\r\n[CHECKSUM2]0000\r\n")
    stale_port = os.path.join(d, "fleet", "port-COM7", "upgrader-run-Cd34Ef")
    for run in (stale, stale_port):
        os.makedirs(run)
        write(os.path.join(run, "scaler_image.bin"), b"old copy")
    r, _ = env.wine(["upgrader-console.exe", "--ports", "6,8", "--list", win_path(bad_list), "--yes"], d, 120)
    out = console_text(r.stdout)
    check(r.returncode == 3, "fleet with a bad list: status %d, output:\n%s" % (r.returncode, out))
    check(not os.path.exists(stale) and not os.path.exists(stale_port),
          "the fleet left a stale run folder: %r" % [p for p in (stale, stale_port) if os.path.exists(p)])
    # The same as events: JSON lines, the last one the end with status 3.
    r, _ = env.wine(["upgrader-console.exe", "--port", "6", "--list", win_path(listing), "--yes",
                     "--events"], d, 120)
    events = [json.loads(l) for l in console_text(r.stdout).splitlines()]
    check(r.returncode == 3 and events and all(e["schema"] == 1 for e in events) and
          events[-1]["type"] == "end" and events[-1]["status"] == 3,
          "events: status %d:\n%s" % (r.returncode, console_text(r.stdout)))
    check(not os.path.exists(os.path.join(d, "stand-in.txt")), "the tool ran without a projector")
    # The window program running in the same folder holds it.
    shutil.copy(env.program("upgrader.exe"), d)
    write(os.path.join(d, "settings.ini"), b"[RS232Set]\r\nCOM=6\r\n")
    emu = env.serve("projector_emulator", 6, [], exit_on_close=False)
    app = start_upgrader(env, d)
    try:
        drive(env, d, ["main"])
        r, _ = env.wine(["upgrader-console.exe", "--port", "6", "--list", win_path(listing), "--yes"],
                        d, 120)
        drive(env, d, ["main", MENU_EXIT, "box:yes"])
        app.wait(30)
    finally:
        stop_process(app)
        stop_process(emu)
    out = console_text(r.stdout)
    check(r.returncode == 3, "folder taken: status %d, output:\n%s" % (r.returncode, out))
    check(out == "Another upgrader is already running in %s. Close it first.\n" % win_path(d),
          "folder taken, output:\n" + out)


def test_console_fleet_two_ports_one_failing(env):
    # From cmd.exe: upgrader-console.exe --ports 4,5 --list FILE --yes
    # --report FILE, a projector emulator on COM4 and nothing on COM5: COM4
    # upgraded, COM5 refused with its run's error (nothing was sent to it),
    # status 5. The table, the report, each port's own folder and the
    # history say the same.
    root = env.folder("console-fleet")
    listing, up, _ = write_package(root)
    d = console_folder(env, root, "isp_stand_in.exe")
    report = os.path.join(root, "fleet report.json")
    link = env.dosdevice(5)
    if os.path.lexists(link):
        os.unlink(link)
    dump = os.path.join(root, "dump")
    r, out, what = run_console_against_emulator(
        env, d, ["--ports", "4,5", "--list", win_path(listing), "--yes", "--report", win_path(report)],
        ["--dump-dir", dump], 400)
    check(r.returncode == 5, what)
    lines = out.splitlines()
    check(lines[0] == "Upgrading 2 projectors (COM4, COM5) with %s." % win_path(listing), what)
    check(lines[1] == "Each port's output and log.txt are kept in %s\\fleet\\port-COM<n>." % win_path(d), what)
    check(any(re.match(r"COM4 +done +\d\d:\d\d$", l) for l in lines), what)
    check("1 of 2 projectors upgraded." in lines, what)
    failed = [l for l in lines if l.startswith("COM5 refused: ")]
    check(len(failed) == 1 and "COM5" in failed[0][len("COM5 refused: "):], what)
    check(lines[-1] == "Report written to %s." % win_path(report), what)
    received = read(os.path.join(dump, "up.bin"))
    check(received == up, "the emulator received %d bytes of the uP image" % len(received))

    rep = json.loads(read(report))
    ports = {p["port"]: p for p in rep["ports"]}
    check(rep["status"] == 5 and rep["list"] == win_path(listing) and sorted(ports) == [4, 5],
          "report:\n%s" % json.dumps(rep, indent=1))
    for n, outcome, status in [(4, "upgraded", 0), (5, "refused", 3)]:
        p = ports[n]
        check(p["outcome"] == outcome and p["exit_status"] == status and
              p["folder"] == win_path(os.path.join(d, "fleet", "port-COM%d" % n)) and p["ended"],
              "report of COM%d:\n%s" % (n, json.dumps(p, indent=1)))
    check(ports[4]["error"] is None and ports[4]["tool_attempts"] == 1 and ports[4]["model"],
          "report of COM4:\n%s" % json.dumps(ports[4], indent=1))
    check(ports[5]["error"] == failed[0][len("COM5 refused: "):], "report of COM5 and the table differ")

    # Each port ran in its own folder: its settings, its output, its tool's log.
    for n in (4, 5):
        own = os.path.join(d, "fleet", "port-COM%d" % n)
        ini = read(os.path.join(own, "settings.ini")).decode(errors="replace").splitlines()
        check("COM=%d" % n in ini and "FILE=" + win_path(listing) in ini,
              "COM%d settings.ini:\n%s" % (n, "\n".join(ini)))
        events = [json.loads(l) for l in console_text(read(os.path.join(own, "console.txt"))).splitlines()]
        check(events and events[-1]["type"] == "end" and events[-1]["status"] == (0 if n == 4 else 3),
              "COM%d console.txt ends with %r" % (n, events[-1:] ))
    # The tool ran once in COM4's folder, the driver named in the program
    # folder by its short form (no blank in the tool's arguments).
    runs = read(os.path.join(d, "fleet", "port-COM4", "stand-in.txt")).decode(errors="replace").splitlines()
    check(len(runs) == 2 and re.fullmatch(r"ARGS -c 4 -l \S+\\VT5280_CFI_DRIVER\.BIN -d 7 -b 115200 -p "
                                          r"upgrader-run-[A-Za-z0-9]{6}\\scaler_image\.bin", runs[0]),
          "the stand-in recorded:\n" + "\n".join(runs))
    check(read(os.path.join(d, "fleet", "port-COM4", "log.txt")).endswith(KMARK), "COM4 log.txt is not the tool's")
    check(not os.path.exists(os.path.join(d, "fleet", "port-COM5", "stand-in.txt")), "the tool ran on COM5")
    history = [json.loads(l) for l in read(os.path.join(d, "history.jsonl")).decode().splitlines()]
    check([(h["port"], h["outcome"], h["front_end"]) for h in history] ==
          [(4, "completed", "fleet child"), (5, "refused", "fleet child")] or
          [(h["port"], h["outcome"], h["front_end"]) for h in history] ==
          [(5, "refused", "fleet child"), (4, "completed", "fleet child")],
          "history:\n%s" % "\n".join(json.dumps(h) for h in history))
    check(not os.path.exists(os.path.join(d, FOLDER_LOCK)), "the lock file outlived the run")


def test_console_stop_requests(env):
    # Ctrl+C, Ctrl+Break and a closed console as the console run's stop
    # requests (Wine sends no control event to a program on a pipe: the
    # checks call the handler as the system would).
    r, _ = env.wine([env.bin("console_stop_checks.exe")], env.root, 120)
    out = console_text(r.stdout)
    check(r.returncode == 0 and out.endswith(" 0 failed\n"), "checks:\n" + out)


def test_console_fleet_runs_stopped_and_ended(env):
    # A fleet's runs: a stop request taken by the fleet's wait, a run asked
    # to stop by Ctrl+Break to its own process group and ending by itself
    # with status 130, a run ended with its job.
    r, _ = env.wine([env.bin("fleet_stop_checks.exe")], env.root, 180)
    out = console_text(r.stdout)
    check(r.returncode == 0 and out.endswith(" 0 failed\n"), "checks:\n" + out)


TESTS = [
    test_isp_burns_yenc_device,
    test_isp_burns_an_image_named_beyond_the_code_page,
    test_isp_burns_raw_device_and_verifies_by_data,
    test_isp_silent_device_times_out,
    test_isp_device_hanging_up,
    test_isp_missing_port,
    test_hosts_match_system_functions,
    test_upgrader_serial_control_hang_up,
    test_upgrader_window_and_port_dialog,
    test_upgrader_verify_menu_items,
    test_upgrader_frame_interior_is_dialog_colour,
    test_upgrader_lock_across_drive_letters,
    test_upgrader_windows_follow_dpi_changes,
    test_upgrader_whole_upgrade,
    test_upgrader_tool_failing_twice,
    test_console_version_help_and_usage,
    test_console_list_ports,
    test_console_and_fleet_named_beyond_the_code_page,
    test_console_not_ready_and_folder_taken,
    test_console_whole_upgrade,
    test_console_tool_hang_up_names_the_adapter,
    test_console_fleet_two_ports_one_failing,
    test_console_fleet_runs_stopped_and_ended,
    test_console_stop_requests,
]


# The longest tests, started first so that none is left to run alone at
# the end of a run with several workers.
LONG_FIRST = {
    test_console_and_fleet_named_beyond_the_code_page,
    test_upgrader_tool_failing_twice,
    test_upgrader_whole_upgrade,
    test_console_tool_hang_up_names_the_adapter,
    test_console_fleet_two_ports_one_failing,
    test_console_whole_upgrade,
}


class Display:
    """A virtual X server of one worker's own; Xvfb picks a free number."""

    def __init__(self):
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            number = f.readline().strip()
        if not number.isdigit():
            self.stop()
            raise Failure("Xvfb did not start")
        self.name = ":" + number

    def stop(self):
        stop_process(self.proc)


def run_test(env, t):
    """Runs one test; returns whether it passed and its report line."""
    t0 = time.monotonic()
    try:
        t(env)
        return True, "PASS %s (%.1f s)" % (t.__name__, time.monotonic() - t0)
    except Failure as e:
        return False, "FAIL %s: %s" % (t.__name__, e)
    except Exception:
        return False, "FAIL %s:\n%s" % (t.__name__, traceback.format_exc())


class Run:
    """The tests still to run and the results so far, shared by the workers."""

    def __init__(self, tests):
        self.todo = list(tests)
        self.passed = self.failed = 0
        self.lock = threading.Lock()

    def next_test(self):
        with self.lock:
            return self.todo.pop(0) if self.todo else None

    def report(self, ok, line):
        with self.lock:
            if ok:
                self.passed += 1
            else:
                self.failed += 1
            print(line, flush=True)


def work(a, run):
    """One worker: its own Wine prefix (and X server with --xvfb), taking
    tests until none is left."""
    display = env = None
    try:
        try:
            display = Display() if a.xvfb else None
            env = Env(a.win_build, a.host_build, a.keep)
            if display:
                env.env["DISPLAY"] = display.name
            env.start()
        except Exception:
            run.report(False, "FAIL worker start:\n%s" % traceback.format_exc())
            return
        t = run.next_test()
        while t is not None:
            run.report(*run_test(env, t))
            t = run.next_test()
    finally:
        if env:
            env.stop()
        if display:
            display.stop()


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--win-build", required=True, help="the mingw build folder (program/, bin/)")
    ap.add_argument("--host-build", required=True, help="a Linux build folder with the emulators")
    ap.add_argument("--keep", action="store_true", help="keep the temporary folders")
    ap.add_argument("-k", dest="pattern", default="", help="run only tests whose name holds this")
    ap.add_argument("--jobs", type=int, default=1,
                    help="workers running tests side by side, each with a Wine prefix of its own")
    ap.add_argument("--xvfb", action="store_true",
                    help="give each worker a virtual X server of its own (else $DISPLAY is shared)")
    a = ap.parse_args()

    chosen = [t for t in TESTS if a.pattern in t.__name__]
    chosen.sort(key=lambda t: t not in LONG_FIRST)
    run = Run(chosen)
    workers = [threading.Thread(target=work, args=(a, run))
               for _ in range(max(1, min(a.jobs, len(chosen))))]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    print("%d passed, %d failed" % (run.passed, run.failed))
    return 1 if run.failed or not run.passed else 0


if __name__ == "__main__":
    sys.exit(main())
