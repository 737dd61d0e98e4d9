#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/.

Targets that read their input through FuzzedDataProvider take bytes from
the front (ConsumeBytes, strings) and whole numbers from the back; Seed
below lays an input out that way, so each seed is a readable script of one
conversation."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


class Seed:
    def __init__(self):
        self.front = bytearray()
        self.back = bytearray()  # in the order the numbers are consumed

    def num(self, value, lo, hi):
        rng = hi - lo
        v = value - lo
        n = 0
        while n < 8 and (rng >> (8 * n)) > 0:
            n += 1
        # Consumed from the end, most significant byte first.
        self.back += bytes((v >> (8 * (n - 1 - i))) & 0xFF for i in range(n))
        return self

    def flag(self, b):
        self.back.append(1 if b else 0)
        return self

    def data(self, b):
        self.front += bytes(b)
        return self

    def build(self):
        return bytes(self.front) + bytes(reversed(self.back))


def frame(word0, params):
    words = [word0] + list(params)
    words.append((-sum(words)) & 0xFFFF)
    return b"".join(struct.pack("<H", w) for w in words)


def yenc(b, channel=b"G"):
    out = bytearray(b"=" + channel)
    for x in b:
        e = (x + 42) & 0xFF
        if e in (0x00, 0x09, 0x0A, 0x0D, 0x3D):
            out += bytes([0x3D, (e + 64) & 0xFF])
        else:
            out.append(e)
    out.append(0x0D)
    return bytes(out)


def write(target, name, content):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(content)


# --- isp_receive_fuzz -------------------------------------------------------
PROBE_ANSWER = frame(0x050E, [0x050E])
SETUP_ANSWER = frame(0x0502, [0])
READ_ANSWER = frame(0xF639, range(0x100, 0x110))


def isp_round(s, yenc_mode, action, reads, timeout=1, command=None):
    s.flag(yenc_mode).num(timeout, 0, 2).num(action, 0, 3)
    if command is not None:
        s.num(command, 0, 5)
    for chunk in reads:
        if chunk is None:
            s.num(12, 0, 15).num(200000, 0, 200000)  # a quiet read
            continue
        s.num(0, 0, 15).num(100, 0, 200000).num(len(chunk), 1, 40).data(chunk)


def isp_seeds():
    s = Seed()
    isp_round(s, False, 1, [PROBE_ANSWER])
    write("isp_receive_fuzz", "raw_probe_answer", s.build())

    s = Seed()
    isp_round(s, False, 1, [READ_ANSWER[:5], None, READ_ANSWER[5:]])
    write("isp_receive_fuzz", "raw_read_answer_split", s.build())

    s = Seed()
    line = yenc(READ_ANSWER)
    isp_round(s, True, 1, [line[:30], line[30:]])
    write("isp_receive_fuzz", "yenc_read_answer_split", s.build())

    s = Seed()
    isp_round(s, True, 3, [yenc(SETUP_ANSWER) + b"tail"], command=1)
    isp_round(s, True, 0, [b"=G***\r"])
    isp_round(s, True, 2, [b"junk\r"])
    isp_round(s, True, 1, [yenc(PROBE_ANSWER, b"H")])
    write("isp_receive_fuzz", "yenc_exchange_then_bad_lines", s.build())

    s = Seed()
    isp_round(s, False, 1, [frame(0x050E, [0x050E])[:-1] + b"\x00"], timeout=2)
    write("isp_receive_fuzz", "raw_wrong_checksum", s.build())


# --- boot_loader_fuzz -------------------------------------------------------
def boot_seeds():
    session = [
        frame(0x050E, [0]),
        yenc(frame(0x0504, [0])),
        yenc(frame(0x5502, [0x0000, 0, 0, 0, 64, 0])),
        yenc(frame(0xF501, range(16))),
        yenc(frame(0xF501, range(16, 32))),
        yenc(frame(0x5502, [0x0200, 0, 0, 0, 64, 0])),
        yenc(frame(0x0639, [0])),
        yenc(frame(0x5502, [0x0300, 0, 0, 0, 64, 0])),
        yenc(frame(0x0639, [0])),
        yenc(frame(0x0503, [0])),
    ]
    for start_raw, name in ((True, "raw_then_yenc_session"), (False, "yenc_only_session")):
        s = Seed().flag(start_raw).flag(False)
        for chunk in session:
            s.num(len(chunk), 1, 64).num(1, 0, 7).data(chunk)
        write("boot_loader_fuzz", name, s.build())

    s = Seed().flag(True).flag(False)
    broken = frame(0x050E, [0])[:3]
    for chunk in (broken, frame(0x050E, [0]), b"=Gnoise\r", yenc(frame(0x0777, [0]))):
        s.num(len(chunk), 1, 64).num(0 if chunk is broken else 1, 0, 7).data(chunk)
    write("boot_loader_fuzz", "partial_frame_then_noise", s.build())


# --- projector_fuzz ---------------------------------------------------------
def projector_seeds():
    def say(s, text, gap=0):
        for i in range(0, len(text), 32):
            part = text[i:i + 32]
            s.num(2, 0, 7).num(gap, 0, 2000).num(len(part), 1, 32).data(part)
            for _ in part:
                s.num(260, 0, 300)

    def wait(s):
        s.num(1, 0, 7).num(0, 0, 2000)
        s.num(0, 0, 7).num(5000000, 0, 5000000)

    s = Seed().flag(False)
    for cmd in (b"ky nop\r", b"op model.name ?\r", b"what\r"):
        say(s, cmd)
        wait(s)
    write("projector_fuzz", "console_commands", s.build())

    s = Seed().flag(False)
    say(s, b"op dlmy\r")
    wait(s)
    say(s, b"y")
    wait(s)
    say(s, b"100\r")
    wait(s)
    say(s, bytes(range(256)))
    wait(s)
    say(s, b"\r\nop dlgf\r")
    wait(s)
    say(s, b"\x0e\x05\x00\x00\xf2\xfa")
    write("projector_fuzz", "download_then_isp", s.build())


# --- profile_fuzz -----------------------------------------------------------
def profile_seeds():
    def seed(section, key, value, text, long_value=False):
        def s(x):
            return x.replace(b"\\", b"\\\\") + b"\\n"
        return s(section) + s(key) + s(value) + text + bytes([1 if long_value else 0])

    ini = b"[RS232Set]\r\nCOM=3\r\n\r\n[PATH]\r\nFILE=/home/user/list.txt\r\n"
    write("profile_fuzz", "replace_port", seed(b"RS232Set", b"COM", b"5", ini))
    write("profile_fuzz", "new_key", seed(b"PATH", b"Other", b" spaced value ", ini))
    write("profile_fuzz", "new_section_lf", seed(b"New", b"k", b"v", b"; note\n[a]\nx = 1\n"))
    write("profile_fuzz", "empty_file_long", seed(b"PATH", b"FILE", b"x", b"", True))
    write("profile_fuzz", "bom_cr_dup", seed(b"a", b"K", b"2",
                                             b"\xef\xbb\xbf[A]\rk=1\r[b]\rk=0\r[a]\rj=9"))


# --- list_file_fuzz ---------------------------------------------------------
def list_seeds():
    good = b"[uP]up.bin\r\n[SCALER]sc.bin\r\n[CHECKSUM1]ABCD\r\n[CHECKSUM2]0042\r\n"
    write("list_file_fuzz", "valid", good)
    write("list_file_fuzz", "valid_cr_lower_sub",
          b"; list\r  [CHECKSUM2]0042 \r[SCALER]sc.bin\r[uP]sub/up.bin\r[CHECKSUM1]1000")
    write("list_file_fuzz", "wrong_sizes",
          b"[uP]long.bin\r\n[SCALER]small.bin\r\n[CHECKSUM1]0000\r\n[CHECKSUM2]0010\r\n")
    write("list_file_fuzz", "missing_and_folder",
          b"[uP]up.bin\r\n[SCALER]dir.bin\r\n[CHECKSUM1]abcd\r\n[CHECKSUM2]0042\r\n")
    write("list_file_fuzz", "lf_only", good.replace(b"\r\n", b"\n"))
    write("list_file_fuzz", "backslash_subfolder", good.replace(b"[uP]up.bin", b"[uP]sub\\up.bin")
          .replace(b"ABCD", b"1000"))
    # A comment line of 8192 characters is taken; one of 8193 is not.
    write("list_file_fuzz", "longest_line", good + b";" * 8192 + b"\r\n")
    write("list_file_fuzz", "line_too_long", good + b";" * 8193 + b"\r\n")


# --- isp_run_fuzz -----------------------------------------------------------
P_LOW, P_HIGH = 0, 0xFFFFFFFF  # ConsumeProbability: 0.0 and 1.0


def isp_run(image, driver_extra=64, device=7, driver=True, program=True, verify=0,
            start_raw=False, late=None, drop=None, lose=None, bad_checksum=None,
            bad_read=None, flip=None, damage=(), damaged_read=None, late_any=None,
            lost_any=None, unstored=None):
    """One run of the tool; faults as (at, times), late as (at, ms), bad_read
    and damaged_read as (offset, times), damage as (to_device, index, mask);
    late_any and lost_any count every frame of the run."""
    size = len(image)
    frames = (driver_extra + 31) // 32 + (size + 31) // 32 + 1
    s = Seed().data(image)
    s.num(size, 0, 4096).num(driver_extra, 0, 256).num(device, 1, 7)
    s.num(P_LOW if driver else P_HIGH, 0, 0xFFFFFFFF)
    s.num(P_LOW if program else P_HIGH, 0, 0xFFFFFFFF)
    s.num(verify, 0, 2).flag(start_raw)
    s.num(P_HIGH, 0, 0xFFFFFFFF).num(1, 1, 14)  # not silent, answers the first probe
    for fault in (drop, lose, bad_checksum, None):  # the last: wrong channel
        s.flag(fault is not None)
        if fault:
            s.num(fault[0], 1, frames).num(fault[1], 1, 4)
    s.flag(late is not None)
    if late:
        s.num(late[0], 1, frames).num(late[1], 0, 25000)
    s.num(P_HIGH, 0, 0xFFFFFFFF)  # flash set-up not refused
    s.flag(bad_read is not None)
    if bad_read and size:
        s.num(bad_read[0], 0, size - 1).num(bad_read[1], 1, 4)
    s.num(P_HIGH, 0, 0xFFFFFFFF)  # no hang-up
    if verify:
        s.flag(flip is not None)
        if flip is not None and size:
            s.num(flip, 0, size - 1)
    s.num(len(damage), 0, 6)
    for to_device, index, mask in damage:
        s.flag(to_device).num(index, 0, 40 * frames + 200).num(mask, 0, 255)
    every = 3 * frames + 40  # fuzzline::TakeLineFaults
    s.flag(damaged_read is not None)
    if damaged_read and size:
        s.num(damaged_read[0], 0, size - 1).num(damaged_read[1], 1, 4)
    s.flag(late_any is not None)
    if late_any:
        s.num(late_any[0], 1, every).num(late_any[1], 0, 25000)
    for fault, bound in ((lost_any, every), (unstored, frames)):
        s.flag(fault is not None)
        if fault:
            s.num(fault[0], 1, bound).num(fault[1], 1, 4)
    s.num(P_HIGH, 0, 0xFFFFFFFF)  # (a kept position: not drawn)
    return s.build()


def isp_run_seeds():
    pattern = bytes((i * 37 + 11) & 0xFF for i in range(1000))
    write("isp_run_fuzz", "upgrader_call_yenc", isp_run(pattern))
    write("isp_run_fuzz", "raw_start_checksum_verified", isp_run(pattern[:600], start_raw=True, verify=2))
    write("isp_run_fuzz", "data_verified_bad_cell", isp_run(pattern[:96], verify=1, device=1, flip=40))
    write("isp_run_fuzz", "late_and_dropped_answers",
          isp_run(pattern, verify=1, late=(5, 21000), drop=(9, 2), lose=(14, 1)))
    write("isp_run_fuzz", "damaged_line_both_ways",
          isp_run(pattern[:300], verify=2, bad_checksum=(3, 1), bad_read=(100, 2),
                  damage=((True, 700, 0x10), (False, 300, 0), (True, 1500, 0))))
    # A late data answer, then a lost data frame: the burn's check finds it.
    write("isp_run_fuzz", "late_answer_then_lost_frame",
          isp_run(pattern, late=(40, 23000), lose=(45, 1)))
    # A stuck cell in 0xFF padding whose read answer comes damaged once.
    padded = pattern[:500] + b"\xff" * 500
    write("isp_run_fuzz", "damaged_read_over_padding",
          isp_run(padded, verify=1, flip=700, damaged_read=(700, 1)))
    write("isp_run_fuzz", "unstored_data_and_a_lost_answer",
          isp_run(pattern, unstored=(50, 1), drop=(60, 1)))
    write("isp_run_fuzz", "late_and_lost_set_ups", isp_run(pattern[:200], late_any=(25, 22000),
                                                           lost_any=(30, 2)))
    write("isp_run_fuzz", "verify_only_no_driver", isp_run(b"\xff" * 64, driver=False, program=False,
                                                           verify=1, start_raw=True))


# --- upgrade_dialogue_fuzz --------------------------------------------------
def faults_seed(s, frames, size, late=None, drop=None, bad_cell=None):
    """The boot loader's faults as fuzzline::TakeFaults reads them."""
    s.num(P_HIGH, 0, 0xFFFFFFFF).num(1, 1, 14)
    for fault in (drop, None, None, None):
        s.flag(fault is not None)
        if fault:
            s.num(fault[0], 1, frames).num(fault[1], 1, 4)
    s.flag(late is not None)
    if late:
        s.num(late[0], 1, frames).num(late[1], 0, 25000)
    s.num(P_HIGH, 0, 0xFFFFFFFF).flag(False).num(P_HIGH, 0, 0xFFFFFFFF)
    s.flag(bad_cell is not None)
    if bad_cell is not None:
        s.num(bad_cell, 0, size - 1)


def damage_seed(s, damage, max_index):
    s.num(len(damage), 0, 6)
    for to_device, index, mask in damage:
        s.flag(to_device).num(index, 0, max_index).num(mask, 0, 255)


# verify: 0 none, 1 checksum, 2 data (the upgrader's VerifyMode)
# tool_ends: per run, None (as it ended) or (how, keep) with how 0 killed,
# 1 log cut, 2 exit status lost; interruption: None or (kind, at_ms) with
# kind 0 a hang-up, 1 a stop request.
def dialogue(up=b"", scaler=b"\x5a" * 1000, verify=0, no_right=False, image_size=4096,
             reply_damage=(), late=None, drop=None, bad_cell=None, boot_delay=2000000,
             echo=True, reply_delay=5000, right_text=0, model=0, tool_ends=(None, None),
             interruption=None):
    s = Seed().data(up.ljust(4096, b"\x00")[:4096] if up else bytes((i * 13 + 1) & 0xFF for i in range(4096)))
    s.data(scaler)
    for _ in range(3):  # not silent, not garbled, not lower case
        s.num(P_HIGH, 0, 0xFFFFFFFF)
    s.num(P_HIGH if echo else P_LOW, 0, 0xFFFFFFFF)  # echoes
    s.num(0, 0, 2)  # the 'y' prompt as usual
    for _ in range(3):  # the size and file prompts as usual
        s.num(P_HIGH, 0, 0xFFFFFFFF)
    s.num(P_LOW if no_right else P_HIGH, 0, 0xFFFFFFFF)
    for _ in range(3):  # BOOT, in upper case; ISP mode
        s.num(P_HIGH, 0, 0xFFFFFFFF)
    s.num(image_size, 1, 8192).num(reply_delay, 0, 3000000).num(200000, 0, 5000000)
    s.num(boot_delay, 0, 40000000)
    s.num(P_LOW if right_text == 0 else P_HIGH, 0, 0xFFFFFFFF)  # "Right!", or one of three others
    if right_text:
        s.num(right_text, 1, 3)
    s.num(P_LOW if model == 0 else P_HIGH, 0, 0xFFFFFFFF)  # the list's model, or one of four others
    if model:
        s.num(model, 1, 4)
    damage_seed(s, reply_damage, 600)
    size = len(scaler)
    frames = 2 + (size + 31) // 32 + 1
    s.num(size, 1, 3000).num(verify, 0, 2).flag(False)
    faults_seed(s, frames, size, late=late, drop=drop, bad_cell=bad_cell)
    damage_seed(s, (), 40 * frames + 200)
    for end in tool_ends:
        s.num(9 if end is None else end[0], 0, 9)
        if end is not None:
            s.num(end[1], 0, 1000000)
    s.num(9 if interruption is None else interruption[0], 0, 9)
    if interruption is not None:
        s.num(interruption[1], 0, 120000)
    return s.build()


def dialogue_seeds():
    write("upgrade_dialogue_fuzz", "whole_upgrade", dialogue())
    write("upgrade_dialogue_fuzz", "verified_with_late_answer",
          dialogue(verify=2, late=(10, 21000), drop=(20, 1)))
    write("upgrade_dialogue_fuzz", "no_right", dialogue(no_right=True))
    write("upgrade_dialogue_fuzz", "damaged_replies",
          dialogue(reply_damage=((False, 120, 0x20), (False, 125, 0))))
    write("upgrade_dialogue_fuzz", "verified_bad_cell", dialogue(verify=2, bad_cell=500))
    write("upgrade_dialogue_fuzz", "unverified_bad_cell", dialogue(bad_cell=500))
    write("upgrade_dialogue_fuzz", "checksum_bad_last_cell_odd",
          dialogue(verify=1, scaler=b"\x5a" * 1001, bad_cell=1000))
    write("upgrade_dialogue_fuzz", "no_echo", dialogue(echo=False, reply_delay=500000))
    write("upgrade_dialogue_fuzz", "no_echo_slow_prompt",
          dialogue(echo=False, reply_delay=2500000, image_size=4096))
    write("upgrade_dialogue_fuzz", "right_lower_case", dialogue(right_text=1))
    write("upgrade_dialogue_fuzz", "right_without_mark", dialogue(right_text=2))
    write("upgrade_dialogue_fuzz", "other_model", dialogue(model=1))
    write("upgrade_dialogue_fuzz", "first_run_killed", dialogue(tool_ends=((0, 500), None)))
    write("upgrade_dialogue_fuzz", "log_cut_then_status_lost", dialogue(tool_ends=((1, 100000), (2, 0))))
    write("upgrade_dialogue_fuzz", "hang_up", dialogue(interruption=(0, 3000)))
    write("upgrade_dialogue_fuzz", "stop_request", dialogue(interruption=(1, 5000)))


# --- command_line_fuzz ------------------------------------------------------
def command_line_seeds():
    def argv(*a):
        return b"\0".join(a)
    write("command_line_fuzz", "upgrader_call",
          argv(b"-c", b"3", b"-l", b"VT5280_CFI_DRIVER.BIN", b"-d", b"7", b"-b", b"115200", b"-p",
               b"/tmp/SCALER~1.BIN"))
    write("command_line_fuzz", "usage", b"-?")
    write("command_line_fuzz", "verify", argv(b"-x", b"-v", b"-c", b"9", b"image.hex"))
    write("command_line_fuzz", "bad_baud", argv(b"-b", b"115K", b"a.bin"))
    write("command_line_fuzz", "driver_is_last", argv(b"-p", b"-l", b"image.bin"))
    write("command_line_fuzz", "com_255", argv(b"-c", b"255", b"-p", b"image.bin"))
    write("command_line_fuzz", "com_256", argv(b"-c", b"256", b"-p", b"image.bin"))
    write("command_line_fuzz", "com_signed", argv(b"-c", b"+10", b"image.bin"))


if __name__ == "__main__":
    isp_seeds()
    boot_seeds()
    projector_seeds()
    profile_seeds()
    list_seeds()
    command_line_seeds()
    isp_run_seeds()
    dialogue_seeds()
