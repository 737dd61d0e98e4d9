/*
 * Turns the emulator's command line into fault, line and dump settings, and at the end of a run
 * writes out the requested memory images. Parsing is one pass over the arguments: each switch is
 * matched by name, its value is checked and stored straight into the caller's EmulatorArgs, and
 * the first bad one stops the pass with an error text. Fields without a switch keep the values
 * they came with, so the defaults live in the option structs. WriteDumps reads the same struct
 * later, together with the boot loader whose memories it saves, and relies on the device numbers
 * the parser has let through.
 */
#include "emulator_args.h"

#include <cerrno>
#include <cstdlib>

namespace bootloader {
namespace {

// Base 0 lets the prefix choose the radix: "0x10" gives 16, "010" is octal and gives 8, "10" gives
// 10. A leading sign is refused up front because strtoull would accept "-1" and wrap it to a huge
// value. `v` is written only on success, so a default in it survives a bad string.
bool ParseNumber(const std::string& s, uint64_t& v) {
  if (s.empty() || s[0] == '-' || s[0] == '+') return false;
  // strtoull sets errno on overflow but does not clear it, so a stale error would otherwise reject
  // a good number.
  errno = 0;
  char* end = nullptr;
  unsigned long long x = std::strtoull(s.c_str(), &end, 0);
  // Three separate failures: out of range, no digits at all, and text left over after the number,
  // as in "12k".
  if (errno != 0 || end == s.c_str() || *end != '\0') return false;
  v = x;
  return true;
}

// "K" or "K:M".
bool ParseRun(const std::string& s, uint64_t& at, uint64_t& times) {
  // "5:3" gives at = 5 and times = 3, which hits frames 5, 6 and 7; a plain "5" hits frame 5
  // alone. Frame 0 is refused because 0 in `at` means the fault is off. "5:" fails on its empty
  // second half, and "5:3:1" on the text after the 3.
  auto colon = s.find(':');
  if (colon == std::string::npos) {
    times = 1;
    return ParseNumber(s, at) && at > 0;
  }
  return ParseNumber(s.substr(0, colon), at) && at > 0 &&
         ParseNumber(s.substr(colon + 1), times) && times > 0;
}

}  // namespace

// The defaults quoted in this text (21000 ms, yenc, no pacing) are plain words, not taken from the
// option structs, so a change to an initialiser there needs the same change here.
std::string EmulatorUsage(const std::string& program) {
  return "Usage: " + program + " [switches]\n"
         "Serves the scaler's ISP boot loader on a new pty (or --device).\n"
         "  --link PATH              symlink PATH to the pty slave (e.g. ports/COM3)\n"
         "  --device PATH            serve an existing serial device instead\n"
         "  --encoding raw|yenc      answer bare frames until switched (raw), or\n"
         "                           yEnc lines only (yenc, the default)\n"
         "  --baud N                 pace the line at N baud (default: no pacing)\n"
         "  --byte-writes            paced: write each response byte at its own time\n"
         "                           (default: the response at once, when its last\n"
         "                           byte has left the line)\n"
         "  --busy-poll              never sleep (answers faster; costs a CPU)\n"
         "  --exit-on-close          end after the host's closing command\n"
         "  --silent                 never answer\n"
         "  --answer-from-probe N    leave probes 1 to N-1 unanswered\n"
         "  --drop-data K[:M]        lose the responses to data frames K..K+M-1\n"
         "  --lose-data K[:M]        lose data frames K..K+M-1 themselves: neither\n"
         "                           written nor answered\n"
         "  --late-data K[:MS]       answer data frame K only MS ms after it arrived\n"
         "                           (default 21000: past the tool's 20 s time-out);\n"
         "                           the answers to later frames wait behind it\n"
         "  --bad-checksum K[:M]     damage their checksums instead\n"
         "  --wrong-channel K[:M]    answer them on yEnc channel 'H'\n"
         "  --refuse-flash-setup     answer flash set-ups with status 2\n"
         "  --bad-read OFFSET[:N]    the block read covering OFFSET is wrong N times\n"
         "  --hang-up-at K           drop the line on data frame K\n"
         "  --flip-flash OFFSET      a bad flash cell: the byte at OFFSET of a flash\n"
         "                           device reads back inverted once written (the\n"
         "                           burn's answers are all right; a read shows it)\n"
         "  --compensating-flips OFFSET  the flash data frame covering OFFSET is\n"
         "                           stored with two bits flipped in opposite ways\n"
         "                           (in the word at OFFSET and another word of the\n"
         "                           frame): its checksum and its KiB's block sum\n"
         "                           still hold, it is answered as good; only a data\n"
         "                           read-back (-v) shows it\n"
         "  --damaged-read OFFSET[:N]  the answer to the block read covering OFFSET\n"
         "                           travels with a wrong checksum N times (the block\n"
         "                           was read: the position has moved on)\n"
         "  --unstored-data K[:M]    answer data frames K..K+M-1 with status 1 and\n"
         "                           do not store them\n"
         "  --keep-position          acknowledge a repeated set-up but keep the\n"
         "                           position where the last frame left it\n"
         "  --lose-frame K[:M]       lose frames K..K+M-1 of any kind (counted over\n"
         "                           every frame received, probes included)\n"
         "  --late-frame K[:MS]      answer frame K (counted so; a set-up, data frame\n"
         "                           or read) only MS ms after it arrived (default\n"
         "                           21000); later answers wait\n"
         "  --dump-sram FILE         write the SRAM to FILE at the end\n"
         "  --dump-flashN FILE       write flash device N (1-7) to FILE at the end\n"
         "  --dump-dir DIR           write sram.bin and flash1.bin .. flash7.bin to DIR\n"
         "Prints \"READY <slave path>\" when it serves; ends on SIGINT/SIGTERM.\n";
}

// On failure `out` keeps whatever the earlier switches stored, so it is usable only after a true
// result. A repeated switch overwrites its earlier value. The help switch does not end the pass: a
// bad switch after it still makes the call fail.
bool ParseEmulatorArgs(const std::vector<std::string>& args, EmulatorArgs& out,
                       std::string& error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Steps `i` past the value so that the loop does not read it as a switch. The next argument is
    // taken as it stands, even if it begins with dashes. `a` stays bound to the switch itself, so
    // later messages still name it.
    auto value = [&](std::string& v) {
      if (i + 1 >= args.size()) {
        error = a + " needs a value";
        return false;
      }
      v = args[++i];
      return true;
    };
    // Returns false so that a branch can report and leave in one statement.
    auto bad = [&](const std::string& v) {
      error = "bad value for " + a + ": " + v;
      return false;
    };
    std::string v;
    Faults& f = out.loader.faults;
    if (a == "--help" || a == "-h") {
      out.help = true;
    } else if (a == "--link") {
      if (!value(out.link)) return false;
    } else if (a == "--device") {
      if (!value(out.device)) return false;
    } else if (a == "--encoding") {
      if (!value(v)) return false;
      if (v == "raw") out.loader.start = StartEncoding::Raw;
      else if (v == "yenc") out.loader.start = StartEncoding::YencOnly;
      else return bad(v);
    } else if (a == "--baud") {
      uint64_t n;
      if (!value(v)) return false;
      // Zero is let through and means no pacing; the upper bound also keeps the cast to unsigned
      // from losing bits.
      if (!ParseNumber(v, n) || n > 4'000'000) return bad(v);
      out.serve.baud = static_cast<unsigned>(n);
    } else if (a == "--busy-poll") {
      out.serve.busy_poll = true;
    } else if (a == "--byte-writes") {
      out.serve.byte_writes = true;
    } else if (a == "--exit-on-close") {
      out.serve.exit_on_close = true;
    } else if (a == "--silent") {
      f.silent = true;
    } else if (a == "--answer-from-probe") {
      if (!value(v)) return false;
      if (!ParseNumber(v, f.answer_from_probe) || f.answer_from_probe == 0) return bad(v);
    } else if (a == "--drop-data" || a == "--lose-data" || a == "--bad-checksum" ||
               a == "--wrong-channel" || a == "--unstored-data" || a == "--lose-frame") {
      // The last arm catches whatever the others do not name, so a switch added to the condition
      // above needs its own arm here or it would set the wrong-channel fault.
      DataFault& d = a == "--drop-data"        ? f.drop
                     : a == "--lose-data"      ? f.lose
                     : a == "--bad-checksum"   ? f.bad_checksum
                     : a == "--unstored-data"  ? f.unstored
                     : a == "--lose-frame"     ? f.lost_frame
                                               : f.wrong_channel;
      if (!value(v)) return false;
      if (!ParseRun(v, d.at, d.times)) return bad(v);
    } else if (a == "--late-data" || a == "--late-frame") {
      uint64_t& at = a == "--late-data" ? f.late_at : f.late_frame_at;
      uint64_t& ms = a == "--late-data" ? f.late_ms : f.late_frame_ms;
      if (!value(v)) return false;
      auto colon = v.find(':');
      // Without ":MS" the delay is left untouched, so "7" keeps the 21000 default, while "7:500"
      // sets 500 ms. The longest delay accepted is an hour.
      bool ok = colon == std::string::npos
                    ? ParseNumber(v, at)
                    : ParseNumber(v.substr(0, colon), at) &&
                          ParseNumber(v.substr(colon + 1), ms) && ms <= 3'600'000;
      if (!ok || at == 0) return bad(v);
    } else if (a == "--keep-position") {
      f.keep_position = true;
    } else if (a == "--refuse-flash-setup") {
      f.refuse_flash_setup = true;
    } else if (a == "--bad-read" || a == "--damaged-read") {
      uint64_t off, times;
      if (!value(v)) return false;
      auto colon = v.find(':');
      // The comma expression sets the count to 1 before parsing, so a bare offset means one faulty
      // read.
      bool ok = colon == std::string::npos
                    ? (times = 1, ParseNumber(v, off))
                    : ParseNumber(v.substr(0, colon), off) &&
                          ParseNumber(v.substr(colon + 1), times) && times > 0;
      // `ok` has to be tested first, since `off` has no value when parsing failed. Offset 0 is
      // valid here, unlike frame number 0, because an empty optional marks the fault as off.
      if (!ok || off >= kDeviceCapacity) return bad(v);
      (a == "--bad-read" ? f.bad_read_offset : f.damaged_read_offset) = static_cast<uint32_t>(off);
      (a == "--bad-read" ? f.bad_read_times : f.damaged_read_times) = times;
    } else if (a == "--hang-up-at") {
      if (!value(v)) return false;
      // Zero is the field's "never" value, so it is refused as a frame number.
      if (!ParseNumber(v, f.hang_up_at_data_frame) || f.hang_up_at_data_frame == 0)
        return bad(v);
    } else if (a == "--flip-flash" || a == "--compensating-flips") {
      uint64_t off;
      if (!value(v)) return false;
      if (!ParseNumber(v, off) || off >= kDeviceCapacity) return bad(v);
      (a == "--flip-flash" ? f.flip_flash_offset : f.compensating_flips_offset) =
          static_cast<uint32_t>(off);
    } else if (a == "--dump-sram") {
      if (!value(out.dump_sram)) return false;
    } else if (a.rfind("--dump-flash", 0) == 0 && a.size() == 13 && a[12] >= '1' &&
               a[12] <= '7') {
      if (!value(out.dump_flash[a[12] - '0'])) return false;
    } else if (a == "--dump-dir") {
      if (!value(out.dump_dir)) return false;
    } else {
      error = "unknown switch: " + a;
      return false;
    }
  }
  // Checked after the loop, so the order of the two switches does not matter.
  if (!out.link.empty() && !out.device.empty()) {
    error = "--link and --device exclude each other";
    return false;
  }
  return true;
}

// Stops at the first file that fails; those written before it stay. Single dumps and the directory
// dump are independent, so one memory can be saved twice.
bool WriteDumps(const BootLoader& loader, const EmulatorArgs& args, std::string& error) {
  if (!args.dump_sram.empty() && !loader.sram().SaveTo(args.dump_sram, error)) return false;
  // The device number indexes a seven-entry array through at(), which throws outside 1 to 7; the
  // parser accepts only those digits.
  for (const auto& [device, path] : args.dump_flash)
    if (!loader.flash(device).SaveTo(path, error)) return false;
  if (!args.dump_dir.empty()) {
    if (!loader.sram().SaveTo(args.dump_dir + "/sram.bin", error)) return false;
    for (int d = 1; d <= 7; ++d)
      if (!loader.flash(d).SaveTo(args.dump_dir + "/flash" + std::to_string(d) + ".bin", error))
        return false;
  }
  return true;
}

}  // namespace bootloader
