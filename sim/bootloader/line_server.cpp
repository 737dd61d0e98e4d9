#include "line_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace bootloader {
namespace {

// The last stretch before a due time is busy-waited: a sleeping thread
// wakes tens of microseconds late, which would show up as line time.
constexpr int64_t kSpinNs = 60'000;

}  // namespace

const char* ServeEndName(ServeEnd e) {
  switch (e) {
    case ServeEnd::Stopped: return "stopped";
    case ServeEnd::Closed: return "closed by the host";
    case ServeEnd::HungUp: return "hung up";
    case ServeEnd::LineLost: return "line lost";
    case ServeEnd::Error: return "error";
  }
  return "?";
}

int64_t LineServer::Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

LineServer::LineServer(BootLoader& loader, int fd, ServeOptions options, bool own_fd)
    : loader_(loader), fd_(fd), own_fd_(own_fd), options_(options), pacer_(options.baud) {
  int fl = fcntl(fd_, F_GETFL);
  if (fl >= 0) fcntl(fd_, F_SETFL, fl | O_NONBLOCK);
  if (pipe2(stop_pipe_, O_NONBLOCK | O_CLOEXEC) != 0) stop_pipe_[0] = stop_pipe_[1] = -1;
  seen_flash_sessions_ = loader_.counters().flash_sessions;
  seen_flash_data_ = loader_.counters().flash_data_frames;
}

LineServer::~LineServer() {
  if (own_fd_) CloseFd();
  for (int p : stop_pipe_)
    if (p >= 0) close(p);
}

void LineServer::CloseFd() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void LineServer::RequestStop() {
  if (stop_pipe_[1] >= 0) {
    char c = 1;
    (void)!write(stop_pipe_[1], &c, 1);
  }
}

void LineServer::Feed(const RxByte& b) {
  if (!loader_.receiving()) {
    frame_start_ns_ = b.read_ns;
    frame_bytes_ = 0;
  }
  ++frame_bytes_;
  out_.clear();
  uint64_t frames_before = loader_.counters().frames;
  loader_.Receive(b.byte, out_);
  if (loader_.receiving()) return;

  // A frame has ended (or a stray byte was skipped): account it.
  const Counters& c = loader_.counters();
  if (c.frames != frames_before) {
    if (c.flash_sessions != seen_flash_sessions_) {
      seen_flash_sessions_ = c.flash_sessions;
      burns_.push_back(BurnStats{});
      burns_.back().start_ns = frame_start_ns_;
      in_burn_ = true;
    } else if (in_burn_) {
      uint16_t code = loader_.last_code();
      in_burn_ = loader_.in_flash_write() && (code == kCodeData || code == kCodeSetup);
    }
    if (in_burn_) {
      BurnStats& s = burns_.back();
      s.rx_bytes += frame_bytes_;
      s.tx_bytes += out_.size();
      if (c.flash_data_frames != seen_flash_data_) {
        if (s.data_frames == 0) s.first_data_ns = b.due_ns;
        s.last_data_ns = b.due_ns;
        ++s.data_frames;
      }
    }
  }
  seen_flash_data_ = c.flash_data_frames;
  frame_bytes_ = 0;
  for (uint8_t o : out_) tx_.push_back(TxByte{o, in_burn_, pacer_.Departure(b.due_ns)});
}

void LineServer::WriteDue(int64_t now) {
  wbuf_.clear();
  bool burn = false;
  while (!tx_.empty() && tx_.front().due_ns <= now) {
    wbuf_.push_back(tx_.front().byte);
    burn = burn || tx_.front().burn;
    tx_.pop_front();
  }
  if (wbuf_.empty()) return;
  ssize_t n;
  do {
    n = fd_ >= 0 ? write(fd_, wbuf_.data(), wbuf_.size()) : -1;
  } while (n < 0 && errno == EINTR);
  // A host that is not reading (or not there) loses what it does not take,
  // as on a real line.
  size_t put = n > 0 ? static_cast<size_t>(n) : 0;
  totals_.tx_bytes += put;
  totals_.dropped_tx_bytes += wbuf_.size() - put;
  if (burn && !burns_.empty()) burns_.back().end_ns = Now();
}

void LineServer::WaitUntil(int64_t deadline, bool& readable, bool& stop, bool& hup) {
  pollfd p[2] = {{fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
  for (;;) {
    int64_t now = Now();
    int64_t left = deadline == INT64_MAX ? -1 : deadline - now;
    if (deadline != INT64_MAX && left <= 0) return;
    timespec ts{0, 0};
    timespec* tp = &ts;
    if (left < 0) {
      tp = nullptr;  // nothing due: sleep until input or stop
    } else if (left > kSpinNs) {
      int64_t sleep = left - kSpinNs;
      ts.tv_sec = sleep / 1'000'000'000;
      ts.tv_nsec = sleep % 1'000'000'000;
    }
    int k = ppoll(p, 2, tp, nullptr);
    if (k < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      stop = true;
      return;
    }
    if (k > 0) {
      if (p[1].revents) stop = true;
      if (p[0].revents & POLLIN) readable = true;
      else if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) hup = true;
      return;
    }
    // Timed out: either the sleep before the spin, or one spin round.
  }
}

ServeEnd LineServer::Run() {
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  const uint64_t closes_at_start = loader_.counters().closes;
  const int64_t idle_ns = int64_t{options_.idle_reset_ms} * 1'000'000;
  uint8_t buf[4096];
  for (;;) {
    int64_t now = Now();
    while (!rx_.empty() && rx_.front().due_ns <= now && !loader_.hung_up()) {
      Feed(rx_.front());
      rx_.pop_front();
    }
    if (loader_.hung_up()) {
      CloseFd();
      return ServeEnd::HungUp;
    }
    WriteDue(now);
    if (options_.exit_on_close && loader_.counters().closes != closes_at_start && tx_.empty())
      return ServeEnd::Closed;
    if (loader_.receiving() && rx_.empty() && now - last_rx_ns_ >= idle_ns) loader_.LineIdle();

    int64_t next = INT64_MAX;
    if (!rx_.empty()) next = rx_.front().due_ns;
    if (!tx_.empty()) next = std::min(next, tx_.front().due_ns);
    if (loader_.receiving() && rx_.empty()) next = std::min(next, last_rx_ns_ + idle_ns);

    bool readable = false, stop = false, hup = false;
    WaitUntil(next, readable, stop, hup);
    if (stop) return error_ ? ServeEnd::Error : ServeEnd::Stopped;
    if (readable) {
      ssize_t n;
      do {
        n = read(fd_, buf, sizeof buf);
      } while (n < 0 && errno == EINTR);
      if (n > 0) {
        int64_t t = Now();
        last_rx_ns_ = t;
        totals_.rx_bytes += static_cast<uint64_t>(n);
        for (ssize_t i = 0; i < n; ++i) rx_.push_back(RxByte{buf[i], t, pacer_.Arrival(t)});
      } else if (n == 0 || errno == EIO) {
        return ServeEnd::LineLost;
      } else if (errno != EAGAIN) {
        error_ = errno;
        return ServeEnd::Error;
      }
    } else if (hup) {
      return ServeEnd::LineLost;
    }
  }
}

}  // namespace bootloader
