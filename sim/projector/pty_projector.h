// The emulated projector behind a pty, driven in real time by a thread, for
// tests of the real serial control:
// what the upgrader writes to the slave side reaches sim::Projector, and
// what the projector sends is written back at its time on the line.
#pragma once

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "sim/projector/projector.h"

namespace sim {

class PtyProjector {
 public:
  explicit PtyProjector(sim::ProjectorOptions options = {}) : projector_(std::move(options)) {
    int slave = -1;
    char name[256];
    if (openpty(&master_, &slave, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    close(slave);
    slavePath = name;
    thread_ = std::thread([this] { run(); });
  }
  ~PtyProjector() {
    stop_ = true;
    thread_.join();
    close(master_);
  }
  PtyProjector(const PtyProjector&) = delete;
  PtyProjector& operator=(const PtyProjector&) = delete;

  std::string received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return projector_.receivedText();
  }
  size_t imageBytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return projector_.receivedImage().size();
  }
  bool inIspMode() {
    std::lock_guard<std::mutex> lock(mutex_);
    return projector_.inIspMode();
  }

  std::string slavePath;

 private:
  using Clock = std::chrono::steady_clock;

  void run() {
    const auto t0 = Clock::now();
    auto now = [&] {
      return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
    };
    uint8_t buf[4096];
    while (!stop_) {
      int waitMs = 10;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        const int64_t t = now();
        projector_.advance(t);
        std::string out;
        for (const sim::OutByte& b : projector_.takeOutput(t)) out += static_cast<char>(b.byte);
        if (!out.empty()) (void)!write(master_, out.data(), out.size());
        if (auto next = projector_.nextEventTime())
          waitMs = static_cast<int>(std::clamp<int64_t>((*next - t) / 1000, 0, 10));
      }
      pollfd p{master_, POLLIN, 0};
      const int k = poll(&p, 1, waitMs);
      if (k > 0 && (p.revents & POLLIN)) {
        const ssize_t n = read(master_, buf, sizeof buf);
        std::lock_guard<std::mutex> lock(mutex_);
        for (ssize_t i = 0; i < n; ++i) projector_.receive(buf[i], now());
      } else if (k > 0) {
        // No slave side open (yet, or any more): nothing to read for now.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  }

  sim::Projector projector_;
  int master_ = -1;
  std::mutex mutex_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace sim
