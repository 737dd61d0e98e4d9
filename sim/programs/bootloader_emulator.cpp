// bootloader_emulator: the scaler's ISP boot loader on a pty, for running
// vt5280isp without a projector. Prints "READY <slave path>" once it serves.

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "emulator_args.h"
#include "sim/programs/port_link.h"
#include "serial/serial_port.h"

using sim::MakeLink;
using sim::RemoveLink;

namespace {

bootloader::LineServer* g_server = nullptr;

void OnSignal(int) {
  if (g_server) g_server->RequestStop();
}

void InstallSignals() {
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocked poll returns at once
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}


}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  bootloader::EmulatorArgs ea;
  std::string error;
  if (!bootloader::ParseEmulatorArgs(args, ea, error)) {
    std::fprintf(stderr, "%s\n%s", error.c_str(), bootloader::EmulatorUsage(argv[0]).c_str());
    return 2;
  }
  if (ea.help) {
    std::fputs(bootloader::EmulatorUsage(argv[0]).c_str(), stdout);
    return 0;
  }

  int fd = -1;
  int slave = -1;  // held open so the line stays up between host sessions
  std::string served;
  if (!ea.device.empty()) {
    serial::OpenResult r = serial::OpenExclusive(ea.device, ea.serve.baud ? ea.serve.baud : 115200);
    if (r.status != serial::OpenStatus::Ok) {
      std::fprintf(stderr, "cannot open %s\n", ea.device.c_str());
      return 1;
    }
    fd = r.fd;
    served = ea.device;
  } else {
    if (openpty(&fd, &slave, nullptr, nullptr, nullptr) != 0) {
      std::perror("openpty");
      return 1;
    }
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    // Raw and without echo from the start, so nothing the host sends before
    // it sets up its port comes back to it.
    struct termios t {};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    served = ttyname(slave);
    if (!ea.link.empty() && !MakeLink(ea.link, served, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
  }

  bootloader::BootLoader loader(ea.loader);
  bootloader::LineServer server(loader, fd, ea.serve, /*own_fd=*/true);
  g_server = &server;
  InstallSignals();
  std::printf("READY %s\n", served.c_str());
  std::fflush(stdout);

  bootloader::ServeEnd end = server.Run();
  g_server = nullptr;
  if (slave >= 0) close(slave);
  if (!ea.link.empty()) RemoveLink(ea.link, served);

  int status = end == bootloader::ServeEnd::Error ? 1 : 0;
  if (!bootloader::WriteDumps(loader, ea, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    status = 1;
  }
  const auto& c = loader.counters();
  std::fprintf(stderr,
               "bootloader_emulator: %s; frames %llu, data frames %llu, responses %llu, "
               "rx %llu bytes, tx %llu bytes\n",
               bootloader::ServeEndName(end), static_cast<unsigned long long>(c.frames),
               static_cast<unsigned long long>(c.data_frames),
               static_cast<unsigned long long>(c.responses),
               static_cast<unsigned long long>(server.totals().rx_bytes),
               static_cast<unsigned long long>(server.totals().tx_bytes));
  return status;
}
