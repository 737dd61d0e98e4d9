/*
 * Runs a byte-driven dialogue against a caller-supplied clock. Each received byte first lets
 * earlier deadlines expire, then acts on the current state: a console line, the download
 * questions, the image and its closing line end. Replies are queued with a due time, then turned
 * into single bytes stamped with the moment each has left the line, which the caller collects.
 * Nothing happens between calls, so the caller has to keep time moving forward and poll for
 * output.
 */
#include "sim/projector/projector.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace sim {

namespace {

std::string TrimSpaces(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

// Taking uint8_t turns a negative char into 128..255, since isxdigit is undefined for other
// negative values than EOF.
bool IsHexDigit(uint8_t c) { return std::isxdigit(c) != 0; }

}  // namespace

Projector::Projector(ProjectorOptions options) : opt_(std::move(options)) {}

std::string Projector::cased(std::string s) const {
  if (opt_.lowerCase)
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

void Projector::send(const std::string& text, int64_t atUs) {
  // Silence drops only the output; the state machine still follows its input.
  if (opt_.silent || text.empty()) return;
  pending_.push_back({atUs, text});
  // Stable, so texts due at the same time keep their queuing order, as the echoed CR and LF must.
  std::stable_sort(pending_.begin(), pending_.end(),
                   [](const Pending& a, const Pending& b) { return a.atUs < b.atUs; });
}

// A byte takes 10e6 / baud microseconds, about 260.42 at 38400. Text due at 5000 on a free line
// has its bytes ready at 5261 and 5521: the running time keeps its fraction and only the stamp is
// rounded up, so errors don't add up. The 1e-6 stops floating-point noise from pushing a whole
// value up by one.
void Projector::flushPending(int64_t nowUs) {
  // Text whose time has come goes onto the line after whatever is queued.
  const double bt = opt_.pacing && opt_.baud > 0 ? 10e6 / opt_.baud : 0.0;
  while (!pending_.empty() && pending_.front().atUs <= nowUs) {
    Pending p = std::move(pending_.front());
    pending_.pop_front();
    double t = std::max(lineFreeUs_, static_cast<double>(p.atUs));
    for (char c : p.text) {
      t += bt;
      out_.push_back({static_cast<uint8_t>(c), static_cast<int64_t>(std::ceil(t - 1e-6))});
    }
    lineFreeUs_ = t;
  }
}

void Projector::echo(uint8_t byte, int64_t atUs) {
  if (opt_.echo) send(std::string(1, static_cast<char>(byte)), atUs);
}

void Projector::advance(int64_t nowUs) {
  // Passes the deadline itself, not nowUs, so a late call doesn't delay the file prompt.
  if (sizeDeadline_ && *sizeDeadline_ <= nowUs) endSize(*sizeDeadline_);
  flushPending(nowUs);
}

void Projector::receive(uint8_t byte, int64_t atUs) {
  // Must precede the switch: a byte arriving at or after the size deadline already belongs to the
  // image.
  advance(atUs);
  switch (state_) {
    case State::Console:
      if (isp_) {
        if (ispSink)
          ispSink(byte, atUs);
        else
          ispInput_.push_back(byte);
        return;
      }
      text_.push_back(static_cast<char>(byte));
      if (byte == '\r') {
        echo('\r', atUs);
        echo('\n', atUs);
        std::string line = TrimSpaces(line_);
        line_.clear();
        consoleLine(line, atUs);
      } else if (byte != '\n') {
        echo(byte, atUs);
        if (line_.size() < 256) line_.push_back(static_cast<char>(byte));
      }
      break;
    case State::AwaitYes:
      text_.push_back(static_cast<char>(byte));
      echo(byte, atUs);
      if (byte == 'y' || byte == 'Y') {
        state_ = State::AwaitSize;
        sizeText_.clear();
        std::string prompt = opt_.fileInSizePrompt ? "File size" : "Image size";
        prompt += opt_.sizePromptLowerCase ? " (max 40000h): " : " (max 40000H): ";
        send("\r\n" + prompt, atUs + opt_.replyDelayUs);
      } else if (byte == '\r') {
        state_ = State::Console;  // the dialogue was abandoned
      }
      break;
    case State::AwaitSize:
      text_.push_back(static_cast<char>(byte));
      if (byte == '\r' || byte == '\n') {
        // A line end before any size text is ignored, and no deadline runs until the first size
        // character.
        if (!sizeText_.empty()) endSize(atUs);
        break;
      }
      echo(byte, atUs);
      sizeText_.push_back(static_cast<char>(byte));
      sizeDeadline_ = atUs + opt_.sizeQuietUs;
      // Five hex digits end the size at once, so the next byte is image data.
      if (sizeText_.size() >= 5 && std::all_of(sizeText_.begin(), sizeText_.end(), IsHexDigit))
        endSize(atUs);
      break;
    case State::Image:
      image_.push_back(byte);
      if (image_.size() >= expected_) {
        imageDone_ = true;
        state_ = State::ImageEnd;
        imageEndSeen_ = 0;
        // Computed even when the confirmation is suppressed, so the boot report keeps its time:
        // 2,200,000 us after the last image byte by default.
        int64_t right = atUs + opt_.rightDelayUs;
        const std::string said = !opt_.rightText.empty() ? opt_.rightText
                                 : opt_.rightLowerCase   ? "right!"
                                                         : "Right!";
        if (!opt_.noRight) send("\r\n" + said + "\r\n", right);
        if (!opt_.noBoot)
          send(opt_.bootLowerCase ? "boot\r\n" : "BOOT\r\n", right + opt_.bootDelayUs);
      }
      break;
    case State::ImageEnd:
      // The CR LF that closes the image; anything else is a new command.
      if ((byte == '\r' || byte == '\n') && imageEndSeen_ < 2) {
        ++imageEndSeen_;
        if (byte == '\n' || imageEndSeen_ == 2) state_ = State::Console;
        break;
      }
      state_ = State::Console;
      // Recurses only once, because the state is now Console.
      receive(byte, atUs);
      break;
  }
}

void Projector::endSize(int64_t atUs) {
  sizeDeadline_.reset();
  if (state_ != State::AwaitSize) return;
  uint32_t n = 0;
  // At most six digits keeps stoul within range; "40000" gives 262144, while "0" or non-hex text
  // falls back to opt_.imageSize.
  bool ok = !sizeText_.empty() && sizeText_.size() <= 6 &&
            std::all_of(sizeText_.begin(), sizeText_.end(), IsHexDigit);
  if (ok) n = static_cast<uint32_t>(std::stoul(sizeText_, nullptr, 16));
  expected_ = ok && n > 0 ? n : opt_.imageSize;
  image_.clear();
  imageDone_ = false;
  state_ = State::Image;
  send(opt_.filePromptUpperCase ? "\r\nSend FILE now\r\n" : "\r\nSend file now\r\n",
       atUs + opt_.replyDelayUs);
}

void Projector::consoleLine(const std::string& line, int64_t atUs) {
  const int64_t at = atUs + opt_.replyDelayUs;
  if (line.empty()) return;
  if (opt_.garbled) {
    send("#%&~\x7f?\r\n", at);
    return;
  }
  if (line == "ky nop") {
    send(cased("NOP") + "\r\n", at);
  } else if (line == "op model.name ?") {
    send(cased("QM" + opt_.model) + "\r\n", at);
  } else if (line == "op dlmy") {
    // Changes at once, not when the prompt goes out, so an early 'y' counts.
    state_ = State::AwaitYes;
    switch (opt_.yesPrompt) {
      case ProjectorOptions::YesPrompt::Normal:
        send("Download main code, press 'y' to continue ", at);
        break;
      case ProjectorOptions::YesPrompt::UpperCase:
        send("Download main code, press 'Y' to continue ", at);
        break;
      case ProjectorOptions::YesPrompt::Missing:
        send("Download main code ", at);
        break;
    }
  } else if (line == "op dlgf") {
    if (opt_.noIsp) return;
    send("TAVRON ISP mode\r\n", at);
    isp_ = true;
  } else {
    send("?\r\n", at);
  }
}

// Has to use the same arithmetic as flushPending, or the caller would wake at the wrong time.
std::optional<int64_t> Projector::nextOutputTime() const {
  if (!out_.empty()) return out_.front().readyUs;
  if (pending_.empty()) return std::nullopt;
  const double bt = opt_.pacing && opt_.baud > 0 ? 10e6 / opt_.baud : 0.0;
  double t = std::max(lineFreeUs_, static_cast<double>(pending_.front().atUs)) + bt;
  return static_cast<int64_t>(std::ceil(t - 1e-6));
}

std::optional<int64_t> Projector::nextEventTime() const {
  std::optional<int64_t> t = nextOutputTime();
  if (sizeDeadline_ && (!t || *sizeDeadline_ < *t)) t = sizeDeadline_;
  return t;
}

std::vector<OutByte> Projector::takeOutput(int64_t uptoUs) {
  advance(uptoUs);
  std::vector<OutByte> r;
  while (!out_.empty() && out_.front().readyUs <= uptoUs) {
    r.push_back(out_.front());
    out_.pop_front();
  }
  return r;
}

}  // namespace sim
