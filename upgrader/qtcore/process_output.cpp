#include "upgrader/qtcore/process_output.h"

#include <QSocketNotifier>

namespace upg::qt {

FeedingProcessHost::FeedingProcessHost(ProcessHost& inner, OutputPipe pipe)
    : inner_(inner),
      pipe_(std::move(pipe)),
      notifier_(std::make_unique<QSocketNotifier>(QSocketNotifier::Read)) {
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { feed(); });
}

FeedingProcessHost::~FeedingProcessHost() { stopWatching(); }

StartResult FeedingProcessHost::start(const std::string& program,
                                      const std::vector<std::string>& args,
                                      const std::string& workDir) {
  stopWatching();
  StartResult r = inner_.start(program, args, workDir);
  if (r != StartResult::Started) return r;
  running_ = true;
  if (onStarted) onStarted();
  int fd = pipe_.fd ? pipe_.fd() : -1;
  if (fd >= 0 && pipe_.drain) {
    notifier_->setSocket(fd);
    notifier_->setEnabled(true);
  }
  return r;
}

bool FeedingProcessHost::hasEnded() {
  bool ended = inner_.hasEnded();
  if (ended && running_) {
    feed();  // what the tool wrote last
    stopWatching();
    running_ = false;
    if (onEnded) onEnded();
  }
  return ended;
}

void FeedingProcessHost::stop() {
  inner_.stop();
  hasEnded();  // drains the last output and tells the sink the run is over
}

std::string FeedingProcessHost::takeOutput() {
  pull();  // what waits in the pipe now goes to the sink first
  std::string out;
  out.swap(kept_);
  return out;
}

void FeedingProcessHost::feed() {
  // Readable with nothing to read: the write end is closed. Stop watching
  // so the dispatcher does not wake again and again for the end of file.
  if (!pull() && notifier_->isEnabled()) notifier_->setEnabled(false);
}

bool FeedingProcessHost::pull() {
  if (!pipe_.drain) return false;
  std::string text = pipe_.drain();
  if (text.empty()) return false;
  kept_ += text;
  if (kept_.size() > kMaxKeptOutput) kept_.erase(0, kept_.size() - kMaxKeptOutput);
  if (onOutput) onOutput(text);
  return true;
}

void FeedingProcessHost::stopWatching() {
  if (notifier_ && notifier_->isEnabled()) notifier_->setEnabled(false);
}

std::string ConsoleText(const std::string& raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(raw[i]);
    if (c == '\r') {
      if (i + 1 < raw.size() && raw[i + 1] == '\n') continue;
      out += '\n';
    } else if (c == '\n' || c == '\t' || c >= 0x20) {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace upg::qt
