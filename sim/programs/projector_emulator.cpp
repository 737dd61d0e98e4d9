// projector_emulator: a whole projector on one serial line, for running the
// upgrader and vt5280isp without hardware. The projector's main processor
// (sim::Projector) answers on the text side; once it has handed the line to
// the scaler ("op dlgf" ... "TAVRON"), the scaler's boot loader answers on
// the same line. Opens a pty (or serves --device), links it where the
// programs look for COM<n>, prints "READY <path>" and serves until SIGINT or
// SIGTERM (or the boot loader's closing command with --exit-after-close).
// At the end it writes what it received: up.bin, text.txt (its console text), sram.bin,
// flash7.bin.
//
// The other side may close and reopen the line at any time (the upgrader
// closes its port before vt5280isp opens it): the pty master stays open and
// the next opener is served. While nobody holds the slave the master reports
// POLLHUP; that state is checked every few milliseconds, not spun on.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "emulator_args.h"
#include "line_pacer.h"
#include "line_server.h"
#include "serial/serial_port.h"
#include "sim/projector/projector.h"
#include "sim/programs/port_link.h"

using sim::MakeLink;
using sim::RemoveLink;

namespace {

constexpr unsigned kTextBaud = 38400;
constexpr unsigned kIspBaud = 115200;
// How often the line is looked at while nobody holds the slave.
constexpr int64_t kHangUpPollNs = 5'000'000;
// Paced reading keeps this much line time queued ahead of the clock, so the
// receive line never idles between reads.
constexpr int64_t kReadAheadNs = 20'000'000;

int g_stop_pipe[2] = {-1, -1};
bootloader::LineServer* volatile g_server = nullptr;

void OnSignal(int) {
  if (g_server) g_server->RequestStop();
  char c = 1;
  if (g_stop_pipe[1] >= 0) (void)!write(g_stop_pipe[1], &c, 1);
}

void InstallSignals() {
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

bool StopRequested() {
  pollfd p{g_stop_pipe[0], POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

int64_t NowNs() { return bootloader::LineServer::Now(); }

struct Args {
  sim::ProjectorOptions projector;
  bootloader::EmulatorArgs bl;  // boot-loader faults and encoding
  std::vector<std::string> bl_switches;
  std::string link;
  std::string device;
  std::string folder;
  int com = 0;
  std::string dump_dir;
  std::string report;
  bool pace_text = false;
  bool pace_isp = false;
  bool exit_after_close = false;
  uint64_t bl_fail_runs = 0;
  bool help = false;
};

std::string Usage(const char* program) {
  return std::string("Usage: ") + program + " [switches]\n"
         "Plays a projector on a new pty: the main processor's text console and\n"
         "download dialogue, then, after \"op dlgf\", the scaler's ISP boot loader.\n"
         "Line:\n"
         "  --folder DIR --com N       link DIR/ports/COM<N> to the pty slave\n"
         "  --link PATH                link PATH to the pty slave\n"
         "  --device PATH              serve an existing serial device instead\n"
         "  --pace                     real line times: 38400 baud text, 115200 ISP\n"
         "  --pace-text, --pace-isp    pace one side only\n"
         "  --exit-after-close         end after the boot loader's closing command\n"
         "  --dump-dir DIR             write up.bin, text.txt (the console text received),\n"
         "                             sram.bin, flash7.bin to DIR at the end\n"
         "  --report FILE              write timings and counters (key=value) at the end\n"
         "Projector:\n"
         "  --model N                  model number answered as QM<N> (default 2640)\n"
         "  --silent                   sends nothing at all\n"
         "  --garbled                  answers commands with noise\n"
         "  --lower-case               answers in lower case\n"
         "  --no-echo                  does not echo what it receives\n"
         "  --reply-delay-ms N         thinking time before an answer (default 5)\n"
         "  --yes-prompt normal|missing|upper   the 'y' prompt of \"op dlmy\"\n"
         "  --size-prompt-lower        says 40000h\n"
         "  --file-prompt-upper        says FILE\n"
         "  --file-in-size-prompt      the size prompt already says File\n"
         "  --no-right                 never says Right!\n"
         "  --no-boot                  never reports BOOT\n"
         "  --boot-lower               reports boot\n"
         "  --no-isp                   never answers \"op dlgf\"\n"
         "  --image-size N             bytes taken when the size text is unusable\n"
         "  --right-delay-ms N         image end -> Right! (default 200)\n"
         "  --boot-delay-ms N          Right! -> BOOT (default 2000)\n"
         "Boot loader:\n"
         "  --bl-fail-runs N           silent for the first N tool runs, then answers\n"
         "  --bl-silent                never answers\n"
         "  --bl-encoding raw|yenc     start encoding (default yenc)\n"
         "  --bl-answer-from-probe N, --bl-drop-data K[:M], --bl-lose-data K[:M],\n"
         "  --bl-late-data K[:MS], --bl-bad-checksum K[:M], --bl-wrong-channel K[:M],\n"
         "  --bl-refuse-flash-setup, --bl-bad-read OFF[:N], --bl-flip-flash OFF,\n"
         "  --bl-hang-up-at K          the boot-loader faults (see bootloader_emulator)\n"
         "Prints \"READY <slave path>\" when it serves; ends on SIGINT/SIGTERM.\n";
}

bool ParseInt(const std::string& s, long long lo, long long hi, long long& v) {
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long long x = std::strtoll(s.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || x < lo || x > hi) return false;
  v = x;
  return true;
}

bool ParseArgs(const std::vector<std::string>& a, Args& out, std::string& error) {
  // Boot-loader switches are passed on to the boot loader's own parser
  // without their "--bl-" prefix; these take a value.
  static const std::set<std::string> kBlValued = {"encoding",  "answer-from-probe", "drop-data",
                                                  "lose-data", "late-data", "bad-checksum",
                                                  "wrong-channel", "bad-read", "hang-up-at",
                                                  "flip-flash"};
  static const std::set<std::string> kBlFlags = {"silent", "refuse-flash-setup"};
  sim::ProjectorOptions& p = out.projector;
  for (size_t i = 0; i < a.size(); ++i) {
    const std::string& s = a[i];
    std::string v;
    auto value = [&]() {
      if (i + 1 >= a.size()) {
        error = s + " needs a value";
        return false;
      }
      v = a[++i];
      return true;
    };
    auto number = [&](long long lo, long long hi, long long& n) {
      if (!value()) return false;
      if (!ParseInt(v, lo, hi, n)) {
        error = "bad value for " + s + ": " + v;
        return false;
      }
      return true;
    };
    long long n = 0;
    if (s == "--help" || s == "-h") {
      out.help = true;
    } else if (s == "--folder") {
      if (!value()) return false;
      out.folder = v;
    } else if (s == "--com") {
      if (!number(1, 255, n)) return false;
      out.com = static_cast<int>(n);
    } else if (s == "--link") {
      if (!value()) return false;
      out.link = v;
    } else if (s == "--device") {
      if (!value()) return false;
      out.device = v;
    } else if (s == "--pace") {
      out.pace_text = out.pace_isp = true;
    } else if (s == "--pace-text") {
      out.pace_text = true;
    } else if (s == "--pace-isp") {
      out.pace_isp = true;
    } else if (s == "--exit-after-close") {
      out.exit_after_close = true;
    } else if (s == "--dump-dir") {
      if (!value()) return false;
      out.dump_dir = v;
    } else if (s == "--report") {
      if (!value()) return false;
      out.report = v;
    } else if (s == "--model") {
      if (!value()) return false;
      if (v.empty() || v.size() > 16) {
        error = "bad value for --model: " + v;
        return false;
      }
      p.model = v;
    } else if (s == "--silent") {
      p.silent = true;
    } else if (s == "--garbled") {
      p.garbled = true;
    } else if (s == "--lower-case") {
      p.lowerCase = true;
    } else if (s == "--no-echo") {
      p.echo = false;
    } else if (s == "--reply-delay-ms") {
      if (!number(0, 600'000, n)) return false;
      p.replyDelayUs = n * 1000;
    } else if (s == "--yes-prompt") {
      if (!value()) return false;
      if (v == "normal") p.yesPrompt = sim::ProjectorOptions::YesPrompt::Normal;
      else if (v == "missing") p.yesPrompt = sim::ProjectorOptions::YesPrompt::Missing;
      else if (v == "upper") p.yesPrompt = sim::ProjectorOptions::YesPrompt::UpperCase;
      else {
        error = "bad value for --yes-prompt: " + v;
        return false;
      }
    } else if (s == "--size-prompt-lower") {
      p.sizePromptLowerCase = true;
    } else if (s == "--file-prompt-upper") {
      p.filePromptUpperCase = true;
    } else if (s == "--file-in-size-prompt") {
      p.fileInSizePrompt = true;
    } else if (s == "--no-right") {
      p.noRight = true;
    } else if (s == "--no-boot") {
      p.noBoot = true;
    } else if (s == "--boot-lower") {
      p.bootLowerCase = true;
    } else if (s == "--no-isp") {
      p.noIsp = true;
    } else if (s == "--image-size") {
      if (!number(1, 16 * 1024 * 1024, n)) return false;
      p.imageSize = static_cast<uint32_t>(n);
    } else if (s == "--right-delay-ms") {
      if (!number(0, 600'000, n)) return false;
      p.rightDelayUs = n * 1000;
    } else if (s == "--boot-delay-ms") {
      if (!number(0, 600'000, n)) return false;
      p.bootDelayUs = n * 1000;
    } else if (s == "--bl-fail-runs") {
      if (!number(0, 1'000'000, n)) return false;
      out.bl_fail_runs = static_cast<uint64_t>(n);
    } else if (s.rfind("--bl-", 0) == 0) {
      std::string name = s.substr(5);
      if (kBlFlags.count(name)) {
        out.bl_switches.push_back("--" + name);
      } else if (kBlValued.count(name)) {
        if (!value()) return false;
        out.bl_switches.push_back("--" + name);
        out.bl_switches.push_back(v);
      } else {
        error = "unknown switch: " + s;
        return false;
      }
    } else {
      error = "unknown switch: " + s;
      return false;
    }
  }
  if (!bootloader::ParseEmulatorArgs(out.bl_switches, out.bl, error)) return false;
  if ((out.com != 0) != !out.folder.empty()) {
    error = "--folder and --com go together";
    return false;
  }
  int places = !out.link.empty() + !out.device.empty() + !out.folder.empty();
  if (places > 1) {
    error = "--folder/--com, --link and --device exclude each other";
    return false;
  }
  return true;
}


bool SaveBytes(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  f.close();
  if (!f) {
    error = path + ": cannot write";
    return false;
  }
  return true;
}

// The serving line: a pty master (whose slave may come and go) or a device.
class Line {
 public:
  Line(int fd, bool pty) : fd_(fd), pty_(pty) {}
  int fd() const { return fd_; }

  // True while nobody holds the pty slave (never for a device).
  bool Vacant() const {
    if (!pty_) return false;
    pollfd p{fd_, 0, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & POLLHUP) && !(p.revents & POLLIN);
  }

  // Waits until somebody holds the slave again; false on a stop request.
  bool AwaitOpener() {
    while (Vacant()) {
      pollfd s{g_stop_pipe[0], POLLIN, 0};
      timespec ts{0, kHangUpPollNs};
      if (ppoll(&s, 1, &ts, nullptr) > 0) return false;
    }
    return !StopRequested();
  }

  // Writes what it can; what the other side does not take is lost, as on
  // a line with nobody listening. Nothing is written while the slave is
  // vacant, so no stale text waits for the next opener.
  void Write(const std::string& bytes) {
    if (bytes.empty() || Vacant()) return;
    size_t off = 0;
    while (off < bytes.size()) {
      ssize_t n = write(fd_, bytes.data() + off, bytes.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
  }

 private:
  int fd_;
  bool pty_;
};

struct TextStats {
  int64_t image_first_ns = 0;  // line arrival of the first image byte
  int64_t image_last_ns = 0;   // line arrival of the last image byte
  uint64_t image_bytes = 0;
  uint64_t rx_bytes = 0;
  uint64_t tx_bytes = 0;
};

enum class TextEnd { IspMode, Stopped, Error };

// The text side: feeds sim::Projector until it has handed the line over.
TextEnd ServeText(Line& line, bool pty, sim::Projector& projector, bool paced, int64_t t0,
                  TextStats& stats) {
  struct RxByte {
    uint8_t byte;
    int64_t due_ns;
  };
  std::deque<RxByte> rx;
  bootloader::LinePacer pacer(paced ? kTextBaud : 0);
  const int64_t byte_ns = pacer.LineTime(1);
  auto us = [t0](int64_t ns) { return (ns - t0) / 1000; };
  uint8_t buf[4096];
  for (;;) {
    int64_t now = NowNs();
    while (!rx.empty() && rx.front().due_ns <= now) {
      size_t before = projector.receivedImage().size();
      projector.receive(rx.front().byte, us(rx.front().due_ns));
      size_t after = projector.receivedImage().size();
      if (after == 1 && before != 1) stats.image_first_ns = rx.front().due_ns;
      if (after > before) {
        stats.image_last_ns = rx.front().due_ns;
        stats.image_bytes = after;
      }
      rx.pop_front();
    }
    std::string out;
    for (const sim::OutByte& b : projector.takeOutput(us(now))) out.push_back(static_cast<char>(b.byte));
    stats.tx_bytes += out.size();
    line.Write(out);
    if (projector.inIspMode() && rx.empty() && !projector.nextOutputTime()) return TextEnd::IspMode;

    // Paced: read only as fast as the line delivers, so the sender feels
    // the line's speed; unpaced: take whatever is there.
    bool want_read = !paced || rx.empty() || rx.back().due_ns - now < kReadAheadNs;
    int64_t next = INT64_MAX;
    if (!rx.empty()) next = rx.front().due_ns;
    if (paced && !want_read) next = std::min(next, rx.back().due_ns - kReadAheadNs);
    if (auto t = projector.nextEventTime()) next = std::min(next, t0 + *t * 1000);

    // While nobody holds the slave the master reports POLLHUP at once:
    // look again after a short sleep instead of spinning on it.
    const bool vacant = line.Vacant();
    if (vacant) next = std::min(next, NowNs() + kHangUpPollNs);
    pollfd p[2] = {{g_stop_pipe[0], POLLIN, 0},
                   {line.fd(), static_cast<short>(want_read ? POLLIN : 0), 0}};
    timespec ts{0, 0};
    timespec* tp = nullptr;
    if (next != INT64_MAX) {
      int64_t left = std::max<int64_t>(0, next - NowNs());
      ts.tv_sec = left / 1'000'000'000;
      ts.tv_nsec = left % 1'000'000'000;
      tp = &ts;
    }
    int k = ppoll(p, vacant ? 1 : 2, tp, nullptr);
    if (k < 0) {
      if (errno == EINTR) continue;
      return TextEnd::Error;
    }
    if (p[0].revents) return TextEnd::Stopped;
    if (vacant) continue;
    if (p[1].revents & POLLIN) {
      size_t cap = sizeof buf;
      if (paced) cap = static_cast<size_t>(std::max<int64_t>(1, 2 * kReadAheadNs / byte_ns));
      ssize_t n = read(line.fd(), buf, cap);
      if (n > 0) {
        int64_t t = NowNs();
        stats.rx_bytes += static_cast<uint64_t>(n);
        for (ssize_t i = 0; i < n; ++i) rx.push_back({buf[i], pacer.Arrival(t)});
      } else if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO) {
        return TextEnd::Error;
      }
      // 0 or EIO: the other side has just closed; the next pass sees it.
    } else if (!pty && (p[1].revents & (POLLHUP | POLLERR))) {
      return TextEnd::Error;  // the device itself has gone
    }
  }
}

struct IspResult {
  bootloader::ServeEnd end = bootloader::ServeEnd::Stopped;
  uint64_t runs = 0;  // sessions in which the boot loader was spoken to
  std::vector<bootloader::BurnStats> burns;
  uint64_t rx_bytes = 0, tx_bytes = 0;
};

// The boot-loader side: one LineServer per session of the other side. The
// first `fail_runs` sessions that send anything meet a silent boot loader.
IspResult ServeIsp(Line& line, bootloader::BootLoader& loader, const Args& args,
                   const std::vector<uint8_t>& early) {
  IspResult r;
  bootloader::Options silent_opts = args.bl.loader;
  silent_opts.faults.silent = true;
  bootloader::BootLoader silent(silent_opts);
  bootloader::ServeOptions so;
  so.baud = args.pace_isp ? kIspBaud : 0;
  so.exit_on_close = args.exit_after_close;

  // Bytes that came in the same read as "op dlgf" belong to the boot loader.
  if (!early.empty()) {
    std::vector<uint8_t> out;
    loader.Receive(early.data(), early.size(), out);
    line.Write(std::string(out.begin(), out.end()));
  }
  for (;;) {
    if (!line.AwaitOpener()) return r;
    bootloader::BootLoader& now_loader = r.runs < args.bl_fail_runs ? silent : loader;
    int fd = dup(line.fd());
    if (fd < 0) {
      r.end = bootloader::ServeEnd::Error;
      return r;
    }
    bootloader::LineServer server(now_loader, fd, so, /*own_fd=*/true);
    g_server = &server;
    if (StopRequested()) server.RequestStop();
    r.end = server.Run();
    g_server = nullptr;
    const auto& t = server.totals();
    if (t.rx_bytes > 0) ++r.runs;
    r.rx_bytes += t.rx_bytes;
    r.tx_bytes += t.tx_bytes;
    for (const auto& b : server.burns()) r.burns.push_back(b);
    if (r.end != bootloader::ServeEnd::LineLost) return r;
    if (StopRequested()) return r;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> argl(argv + 1, argv + argc);
  Args args;
  std::string error;
  if (!ParseArgs(argl, args, error)) {
    std::fprintf(stderr, "%s\n%s", error.c_str(), Usage(argv[0]).c_str());
    return 2;
  }
  if (args.help) {
    std::fputs(Usage(argv[0]).c_str(), stdout);
    return 0;
  }
  if (pipe2(g_stop_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
    std::perror("pipe");
    return 1;
  }
  args.projector.pacing = args.pace_text;
  args.projector.baud = static_cast<int>(kTextBaud);

  std::string link = args.link;
  if (!args.folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(args.folder + "/ports", ec);
    link = args.folder + "/ports/COM" + std::to_string(args.com);
  }

  int fd = -1;
  bool pty = args.device.empty();
  std::string served;
  if (!pty) {
    serial::OpenResult o = serial::OpenExclusive(args.device, kTextBaud);
    if (o.status != serial::OpenStatus::Ok) {
      std::fprintf(stderr, "cannot open %s: %s\n", args.device.c_str(), std::strerror(o.error));
      return 1;
    }
    fd = o.fd;
    served = args.device;
  } else {
    int slave = -1;
    if (openpty(&fd, &slave, nullptr, nullptr, nullptr) != 0) {
      std::perror("openpty");
      return 1;
    }
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Raw from the start, so nothing sent before the other side sets up its
    // port is echoed back to it.
    struct termios t {};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    served = ttyname(slave);
    // The slave is not held: a program that opens the port exclusively
    // must be able to open it again after another one closed it.
    close(slave);
    if (!link.empty() && !MakeLink(link, served, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
  }

  InstallSignals();
  // Wake-ups on time: a paced line shows every late wake-up as line time.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  std::printf("READY %s\n", served.c_str());
  std::fflush(stdout);

  Line line(fd, pty);
  sim::Projector projector(args.projector);
  std::vector<uint8_t> early;
  projector.ispSink = [&early](uint8_t b, int64_t) { early.push_back(b); };
  bootloader::BootLoader loader(args.bl.loader);
  TextStats text;
  IspResult isp;
  const int64_t t0 = NowNs();

  int status = 0;
  TextEnd te = ServeText(line, pty, projector, args.pace_text, t0, text);
  if (te == TextEnd::Error) status = 1;
  if (te == TextEnd::IspMode) {
    if (!pty && args.pace_isp) serial::SetBaud(fd, kIspBaud);
    isp = ServeIsp(line, loader, args, early);
    if (isp.end == bootloader::ServeEnd::Error) status = 1;
  }
  if (pty)
    close(fd);
  else
    serial::Close(fd);
  if (!link.empty()) RemoveLink(link, served);

  if (!args.dump_dir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(args.dump_dir, ec);
    const std::string& d = args.dump_dir;
    const std::string& text_in = projector.receivedText();
    if (!SaveBytes(d + "/up.bin", projector.receivedImage(), error) ||
        !SaveBytes(d + "/text.txt", std::vector<uint8_t>(text_in.begin(), text_in.end()), error) ||
        !loader.sram().SaveTo(d + "/sram.bin", error) ||
        !loader.flash(7).SaveTo(d + "/flash7.bin", error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      status = 1;
    }
  }

  const char* isp_end = te == TextEnd::IspMode ? bootloader::ServeEndName(isp.end) : "not reached";
  if (!args.report.empty()) {
    std::ofstream r(args.report, std::ios::trunc);
    r << "t0_ns=" << t0 << "\n"
      << "text_baud=" << (args.pace_text ? kTextBaud : 0) << "\n"
      << "isp_baud=" << (args.pace_isp ? kIspBaud : 0) << "\n"
      << "text_rx_bytes=" << text.rx_bytes << "\n"
      << "text_tx_bytes=" << text.tx_bytes << "\n"
      << "image_bytes=" << text.image_bytes << "\n"
      << "image_first_ns=" << (text.image_first_ns ? text.image_first_ns - t0 : 0) << "\n"
      << "image_last_ns=" << (text.image_last_ns ? text.image_last_ns - t0 : 0) << "\n"
      << "isp_mode=" << (te == TextEnd::IspMode ? 1 : 0) << "\n"
      << "isp_end=" << isp_end << "\n"
      << "isp_runs=" << isp.runs << "\n"
      << "isp_rx_bytes=" << isp.rx_bytes << "\n"
      << "isp_tx_bytes=" << isp.tx_bytes << "\n"
      << "burns=" << isp.burns.size() << "\n";
    for (size_t i = 0; i < isp.burns.size(); ++i) {
      const auto& b = isp.burns[i];
      std::string k = "burn" + std::to_string(i) + "_";
      r << k << "start_ns=" << b.start_ns - t0 << "\n"
        << k << "end_ns=" << b.end_ns - t0 << "\n"
        << k << "data_frames=" << b.data_frames << "\n"
        << k << "rx_bytes=" << b.rx_bytes << "\n"
        << k << "tx_bytes=" << b.tx_bytes << "\n";
    }
    if (!r) {
      std::fprintf(stderr, "%s: cannot write\n", args.report.c_str());
      status = 1;
    }
  }
  const auto& c = loader.counters();
  std::fprintf(stderr,
               "projector_emulator: uP image %zu bytes; ISP %s, %llu tool runs, "
               "frames %llu, data frames %llu\n",
               projector.receivedImage().size(), isp_end,
               static_cast<unsigned long long>(isp.runs),
               static_cast<unsigned long long>(c.frames),
               static_cast<unsigned long long>(c.data_frames));
  return status;
}
