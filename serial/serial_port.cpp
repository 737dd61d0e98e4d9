#include "serial_port.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace serial {
namespace {

speed_t SpeedOf(unsigned baud) {
  switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    default: return 0;
  }
}

OpenStatus StatusOf(int err) {
  switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR: return OpenStatus::NoSuchDevice;
    case EBUSY:
    case EWOULDBLOCK: return OpenStatus::Busy;
    case EACCES:
    case EPERM: return OpenStatus::PermissionDenied;
    default: return OpenStatus::Failed;
  }
}

// USB adapters hold received bytes for their latency timer (16 ms on FTDI)
// before passing them on, which dominates a stop-and-wait dialogue. Ask for
// low latency and set the timer to 1 ms where the adapter exposes it.
void RequestLowLatency(int fd, const std::string& device) {
  struct serial_struct ss;
  if (ioctl(fd, TIOCGSERIAL, &ss) == 0) {
    ss.flags |= ASYNC_LOW_LATENCY;
    (void)ioctl(fd, TIOCSSERIAL, &ss);
  }
  char real[PATH_MAX];
  if (!realpath(device.c_str(), real)) return;
  std::string name(real);
  name = name.substr(name.rfind('/') + 1);
  std::string timer = "/sys/class/tty/" + name + "/device/latency_timer";
  int t = open(timer.c_str(), O_WRONLY | O_CLOEXEC);
  if (t < 0) return;
  (void)!write(t, "1", 1);
  close(t);
}

}  // namespace

OpenResult OpenExclusive(const std::string& device, unsigned baud) {
  OpenResult r;
  int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    r.error = errno;
    r.status = StatusOf(r.error);
    return r;
  }
  if (!isatty(fd)) {
    close(fd);
    r.status = OpenStatus::NotATerminal;
    r.error = ENOTTY;
    return r;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    r.error = errno;
    close(fd);
    r.status = OpenStatus::Busy;
    return r;
  }
  // Ptys accept TIOCEXCL as well; a failure here is not fatal because the
  // flock already keeps cooperating programs out.
  (void)ioctl(fd, TIOCEXCL);

  // Linux raises DTR and RTS on open; drop them at once.
  SetModemLine(fd, TIOCM_DTR, false);
  SetModemLine(fd, TIOCM_RTS, false);

  struct termios t {};
  if (tcgetattr(fd, &t) != 0) {
    r.error = errno;
    Close(fd);
    r.status = OpenStatus::Failed;
    return r;
  }
  cfmakeraw(&t);
  t.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS | CSIZE);
  t.c_cflag |= CS8 | CREAD | CLOCAL;
  t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | ISTRIP);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  speed_t sp = SpeedOf(baud);
  if (sp) {
    cfsetispeed(&t, sp);
    cfsetospeed(&t, sp);
  }
  tcsetattr(fd, TCSANOW, &t);
  RequestLowLatency(fd, device);

  r.fd = fd;
  r.status = OpenStatus::Ok;
  return r;
}

void Close(int fd) {
  if (fd < 0) return;
  (void)ioctl(fd, TIOCNXCL);
  flock(fd, LOCK_UN);
  close(fd);
}

bool SetBaud(int fd, unsigned baud) {
  speed_t sp = SpeedOf(baud);
  struct termios t {};
  if (!sp || tcgetattr(fd, &t) != 0) return false;
  cfsetispeed(&t, sp);
  cfsetospeed(&t, sp);
  return tcsetattr(fd, TCSANOW, &t) == 0;
}

bool SetModemLine(int fd, int line, bool on) {
  return ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line) == 0;
}

bool GetModemLines(int fd, int& bits) { return ioctl(fd, TIOCMGET, &bits) == 0; }

bool GetErrorCounters(int fd, ErrorCounters& counters) {
  serial_icounter_struct c{};
  if (ioctl(fd, TIOCGICOUNT, &c) != 0) return false;
  counters.framing = static_cast<unsigned>(c.frame);
  counters.overrun = static_cast<unsigned>(c.overrun) + static_cast<unsigned>(c.buf_overrun);
  counters.parity = static_cast<unsigned>(c.parity);
  return true;
}

ReadResult ReadTimed(int fd, uint8_t* buf, size_t cap, int timeout_ms) {
  // A raw tty with VMIN = VTIME = 0 reads 0 bytes when nothing waits, so an
  // end of file is told apart only through poll(): POLLHUP, or POLLIN with
  // nothing (or EIO) to read, means the device has gone.
  ReadResult r;
  struct pollfd p {fd, POLLIN, 0};
  int k;
  do {
    k = poll(&p, 1, timeout_ms < 0 ? 0 : timeout_ms);
  } while (k < 0 && errno == EINTR);
  if (k < 0) {
    r.status = ReadStatus::Error;
    r.error = errno;
    return r;
  }
  if (k == 0) return r;  // Timeout
  if (!(p.revents & POLLIN)) {
    r.status = (p.revents & POLLNVAL) ? ReadStatus::Error : ReadStatus::HangUp;
    return r;
  }
  ssize_t n;
  do {
    n = read(fd, buf, cap);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    r.status = ReadStatus::Data;
    r.count = static_cast<size_t>(n);
  } else if (n == 0 || errno == EIO) {
    r.status = ReadStatus::HangUp;
    r.error = n == 0 ? 0 : errno;
  } else if (errno != EAGAIN) {
    r.status = ReadStatus::Error;
    r.error = errno;
  }
  return r;
}

bool WriteAll(int fd, const uint8_t* data, size_t len) {
  while (len > 0) {
    ssize_t n = write(fd, data, len);
    if (n > 0) {
      data += n;
      len -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      struct pollfd p {fd, POLLOUT, 0};
      int k = poll(&p, 1, 1000);
      if (k < 0 && errno != EINTR) return false;
      if (k > 0 && (p.revents & (POLLHUP | POLLERR))) return false;
      continue;
    }
    return false;
  }
  return true;
}

void DiscardInput(int fd) { tcflush(fd, TCIFLUSH); }

}  // namespace serial
