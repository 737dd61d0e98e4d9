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
// After a late response (the late-response fault) the device works off the
// frames that came meanwhile one at a time, this pause before each answer.
constexpr int64_t kAfterLateResponseNs = 5'000'000;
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
    if (in_burn_ && last_burn_tx_ns_ != 0 && tx_.empty()) {
      burns_.back().host_turn_ns += b.read_ns - last_burn_tx_ns_;
      ++burns_.back().turns;
    }
    last_burn_tx_ns_ = 0;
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
  // A response held back (the late-response fault) takes the line only
  // when it is ready; what follows queues behind it. Once the late one is
  // out, each answer waits its pause until the device has caught up.
  const int64_t delay_ns = static_cast<int64_t>(loader_.TakeResponseDelayMs()) * 1'000'000;
  int64_t ready_ns = b.due_ns + delay_ns;
  if (tx_.empty()) recovering_ = false;
  if (recovering_ && !out_.empty())
    ready_ns = std::max(ready_ns, tx_.back().due_ns + kAfterLateResponseNs);
  size_t first = tx_.size();
  for (uint8_t o : out_) tx_.push_back(TxByte{o, in_burn_, pacer_.Departure(ready_ns)});
  if (delay_ns > 0 && !out_.empty()) tx_.back().held_end = true;
  if (!options_.byte_writes && !out_.empty()) {
    for (size_t i = first; i < tx_.size(); ++i) tx_[i].due_ns = tx_.back().due_ns;
  }
}

void LineServer::WriteDue(int64_t now) {
  wbuf_.clear();
  bool burn = false;
  int64_t due = 0;
  // Without byte writes one write is one response (the bytes that share a
  // due time), even when several are due: on a line they come one after
  // the other, not as one.
  bool held = false;
  while (!tx_.empty() && tx_.front().due_ns <= now && !held &&
         (options_.byte_writes || wbuf_.empty() || tx_.front().due_ns == due)) {
    wbuf_.push_back(tx_.front().byte);
    burn = burn || tx_.front().burn;
    due = tx_.front().due_ns;
    held = tx_.front().held_end;
    tx_.pop_front();
  }
  if (wbuf_.empty()) return;
  const int64_t write_start = Now();
  ssize_t n;
  do {
    n = fd_ >= 0 ? write(fd_, wbuf_.data(), wbuf_.size()) : -1;
  } while (n < 0 && errno == EINTR);
  // A host that is not reading (or not there) loses what it does not take,
  // as on a real line.
  size_t put = n > 0 ? static_cast<size_t>(n) : 0;
  totals_.tx_bytes += put;
  totals_.dropped_tx_bytes += wbuf_.size() - put;
  totals_.last_tx_ns = Now();
  if (burn && !burns_.empty()) {
    int64_t t = Now();
    burns_.back().end_ns = t;
    if (tx_.empty()) {  // the response is out
      burns_.back().device_late_ns += write_start - due;
      burns_.back().device_write_ns += t - write_start;
      last_burn_tx_ns_ = t;
    }
  }
  if (held) {
    // A late response goes out in a write of its own, and the responses
    // queued behind it follow kAfterLateResponseNs after it went out, each
    // byte after the ones before it: the late one reaches the host on its
    // own, as from a device that was busy. Without byte writes the bytes of
    // one response share its last byte's time, and keep sharing it.
    const int64_t t = Now();
    const int64_t resume = t + kAfterLateResponseNs;
    std::vector<int64_t> due_at(tx_.size());
    for (size_t k = 0; k < tx_.size(); ++k)
      due_at[k] = std::max(tx_[k].due_ns, resume + pacer_.LineTime(k + 1));
    for (size_t k = tx_.size(); k-- > 1;)
      if (!options_.byte_writes && tx_[k - 1].due_ns == tx_[k].due_ns) due_at[k - 1] = due_at[k];
    for (size_t k = 0; k < tx_.size(); ++k) tx_[k].due_ns = due_at[k];
    // Responses still to come leave after these.
    pacer_.TxBusyUntil(tx_.empty() ? resume : std::max(resume, tx_.back().due_ns));
    recovering_ = true;
  }
  if (tx_.empty() && !options_.busy_poll)
    turn_spin_until_ = Now() + int64_t{options_.turn_spin_ms} * 1'000'000;
}

void LineServer::WaitUntil(int64_t deadline, bool& readable, bool& stop, bool& hup) {
  pollfd p[2] = {{fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
  for (;;) {
    int64_t now = Now();
    int64_t left = deadline == INT64_MAX ? -1 : deadline - now;
    if (deadline != INT64_MAX && left <= 0) return;
    timespec ts{0, 0};
    timespec* tp = &ts;  // zero: one look at the line per spin round
    int64_t wake_due = 0;
    if (options_.busy_poll || now < turn_spin_until_) {
      // spin
    } else if (left < 0) {
      tp = nullptr;  // nothing due: sleep until input or stop
    } else if (left > margin_.ns()) {
      int64_t sleep = left - margin_.ns();
      ts.tv_sec = sleep / 1'000'000'000;
      ts.tv_nsec = sleep % 1'000'000'000;
      wake_due = now + sleep;
    }
    int k = ppoll(p, 2, tp, nullptr);
    if (k == 0 && wake_due != 0) margin_.Observe(wake_due, Now());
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
  // The boot loader takes each byte as soon as it is read; what the line
  // time changes is when its answer goes out (from the arrival time of the
  // byte that completed the frame) and when a hang-up or the end after the
  // closing command happens.
  int64_t hang_up_at = INT64_MAX;
  int64_t closed_at = INT64_MAX;
  uint8_t buf[4096];
  for (;;) {
    int64_t now = Now();
    if (now >= hang_up_at) {
      CloseFd();
      return ServeEnd::HungUp;
    }
    WriteDue(now);
    if (now >= closed_at && tx_.empty()) return ServeEnd::Closed;
    if (loader_.receiving() && now - last_rx_ns_ >= idle_ns) loader_.LineIdle();

    int64_t next = std::min(hang_up_at, closed_at);
    if (!tx_.empty()) next = std::min(next, tx_.front().due_ns);
    if (loader_.receiving()) next = std::min(next, last_rx_ns_ + idle_ns);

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
        for (ssize_t i = 0; i < n && hang_up_at == INT64_MAX; ++i) {
          RxByte b{buf[i], t, pacer_.Arrival(t)};
          Feed(b);
          if (loader_.hung_up()) hang_up_at = b.due_ns;
          if (options_.exit_on_close && closed_at == INT64_MAX &&
              loader_.counters().closes != closes_at_start)
            closed_at = b.due_ns;
        }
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
