// The projector's text side as a time-driven state machine: its console
// (echo, "ky nop", "op model.name ?"), the main-processor download
// dialogue ("op dlmy" ... "Right!" ... "BOOT") and the hand-over of the
// line to the scaler's boot loader ("op dlgf" ... "TAVRON").
//
// Time is in microseconds of whatever clock the driver uses (virtual time
// in the simulation host, a monotonic clock over a pty). The driver feeds
// every received byte with the time its last bit arrived, and takes the
// bytes the projector sends, each with the time it is ready on the line.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct ProjectorOptions {
  // Console behaviour.
  bool silent = false;     // sends nothing at all, not even the echo
  bool garbled = false;    // answers commands with noise
  bool lowerCase = false;  // answers in lower case ("nop", "qm2640")
  bool echo = true;        // echoes each received character
  std::string model = "2640";

  // Line pacing of what the projector sends: 10 bits per byte at `baud`.
  bool pacing = true;
  int baud = 38400;

  // How long the projector thinks before an answer begins.
  int64_t replyDelayUs = 5'000;

  // Download dialogue and its faults.
  enum class YesPrompt { Normal, Missing, UpperCase };
  YesPrompt yesPrompt = YesPrompt::Normal;  // "'y'", none, or "'Y'"
  bool sizePromptLowerCase = false;         // "40000h" instead of "40000H"
  bool filePromptUpperCase = false;         // "FILE" instead of "file"
  bool fileInSizePrompt = false;            // the size prompt already says "file"
  bool noRight = false;                     // never says "Right!"
  bool rightLowerCase = false;              // says "right!" instead
  std::string rightText;                    // says this instead of "Right!" when not empty
  bool noBoot = false;                      // never reports "BOOT"
  bool bootLowerCase = false;               // reports "boot"
  bool noIsp = false;                       // "op dlgf" is never answered
  uint32_t imageSize = 262144;              // bytes taken after the file prompt
  int64_t sizeQuietUs = 300'000;            // size text ends after this pause (or 5 digits, or CR)
  int64_t rightDelayUs = 200'000;           // image end -> "Right!"
  int64_t bootDelayUs = 2'000'000;          // "Right!" -> "BOOT"
};

struct OutByte {
  uint8_t byte;
  int64_t readyUs;  // the time its last bit has left the projector
};

class Projector {
 public:
  explicit Projector(ProjectorOptions options = {});

  ProjectorOptions& options() { return opt_; }

  // One byte whose last bit arrived at `atUs`. Times must not decrease.
  void receive(uint8_t byte, int64_t atUs);
  // Lets time-outs inside the projector run up to `nowUs` (the end of the
  // size text is a pause). receive() and takeOutput() call it themselves.
  void advance(int64_t nowUs);

  // Ready time of the next byte the projector sends, or of the next
  // internal deadline, whichever is first; nothing when idle.
  std::optional<int64_t> nextEventTime() const;
  // Ready time of the next byte the projector sends.
  std::optional<int64_t> nextOutputTime() const;
  // Every output byte ready at or before `uptoUs`, in order.
  std::vector<OutByte> takeOutput(int64_t uptoUs);

  // Everything received in console mode (not the image, not ISP traffic).
  const std::string& receivedText() const { return text_; }
  // The bytes taken as the main-processor image.
  const std::vector<uint8_t>& receivedImage() const { return image_; }
  // The size text as it arrived after the size prompt.
  const std::string& sizeText() const { return sizeText_; }
  bool imageComplete() const { return imageDone_; }
  // True once "op dlgf" has been answered: the line now belongs to the
  // scaler's boot loader.
  bool inIspMode() const { return isp_; }
  // Bytes received in ISP mode go here when set (else to ispInput()).
  std::function<void(uint8_t, int64_t)> ispSink;
  const std::vector<uint8_t>& ispInput() const { return ispInput_; }
  // Lets a boot-loader emulator send through the projector's line.
  void sendRaw(const std::string& bytes, int64_t atUs) { send(bytes, atUs); }

 private:
  enum class State { Console, AwaitYes, AwaitSize, Image, ImageEnd };

  void send(const std::string& text, int64_t atUs);
  void echo(uint8_t byte, int64_t atUs);
  void consoleLine(const std::string& line, int64_t atUs);
  void endSize(int64_t atUs);
  std::string cased(std::string s) const;

  ProjectorOptions opt_;
  State state_ = State::Console;
  std::string line_;
  std::string text_;
  std::string sizeText_;
  std::optional<int64_t> sizeDeadline_;
  uint32_t expected_ = 0;
  std::vector<uint8_t> image_;
  bool imageDone_ = false;
  int imageEndSeen_ = 0;
  bool isp_ = false;
  std::vector<uint8_t> ispInput_;
  struct Pending {
    int64_t atUs;
    std::string text;
  };
  void flushPending(int64_t nowUs);
  std::deque<Pending> pending_;  // text to send once its time has come
  std::deque<OutByte> out_;
  double lineFreeUs_ = 0;  // when the projector's transmitter is free again
};

}  // namespace sim
