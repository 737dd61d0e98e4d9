// "Upgrade SW": the main-processor download, followed by the scaler download.
//
// The projector's main processor is talked into taking a new image through
// its text console: "op dlmy", its 'y' prompt, our "y", its 40000H prompt,
// the size text, its "file" prompt, then the 262144 image bytes in 1024-byte
// writes, "Right!" and "BOOT". Every wait goes through Delay, so the receive
// handler keeps filling the reply buffer (Text2) meanwhile.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "upgrader/shell/app.h"
#include "upgrader/shell/text.h"

namespace upg {

namespace {

constexpr const char* kConfirmUpgrade =
    "This upgrading process may take 15 minutes. During this time, DO NOT EXIT THIS PROGRAM "
    "and DO NOT PULL OUT COMMUNICATION CABLE. Otherwise, it will cause serious damage to the "
    "projector. Do you want to continue?";

// The reply search of the download dialogue: the first occurrence of the
// word found ignoring case must be spelled exactly as one of `spellings`.
// A wrongly spelled first occurrence is not saved by a correct later one.
bool HoldsExactly(const std::string& text, const std::string& word,
                  std::initializer_list<const char*> spellings) {
  size_t at = FindIgnoringCase(text, word);
  if (at == std::string::npos) return false;
  for (const char* s : spellings)
    if (text.compare(at, word.size(), s) == 0) return true;
  return false;
}

bool HoldsExactly(const std::string& text, const std::string& word) {
  return HoldsExactly(text, word, {word.c_str()});
}

// The size text: the caption's leading decimal number in upper-case hex
// without leading zeros ("262144" -> "40000"); "0" when it holds no number.
std::string SizeText(const std::string& caption) {
  std::string t = TrimSpaces(caption);
  unsigned long long v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') break;
    v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > 0xFFFFFFFFull) break;  // far beyond any admitted image
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llX", v);
  return buf;
}

// Leaves the preparation early. `restored`: the error trap has already
// ended the run and restored the window; otherwise (a prompt that never
// came) the clean-up path follows.
struct EndRun {
  bool restored;
};

}  // namespace

void App::cmdUpgradeSW_Click() {
  Form2& f = form2;
  SerialControl& comm = host.comm;

  // Start.
  f.pExit.enabled = false;
  if (!Ask(kConfirmUpgrade)) {
    f.pExit.enabled = true;
    return;
  }
  f.mousePointer = MousePointer::Hourglass;
  f.StatusBar1.simpleText = "Downloading, please wait ...";
  Disable_object();
  f.ProgressBar1.value = 0;

  // The common end of every timeout and of every error from the transfer on.
  // Each of its own steps that fails is skipped.
  auto cleanUp = [&] {
    f.mousePointer = MousePointer::Default;
    Enable_object();
    f.StatusBar1.simpleText.clear();
    f.UpgradeRunning = false;
    try {
      comm.setInputMode(0);
    } catch (...) {
    }
    bool portClosed = false;
    try {
      comm.output("\r\n");
    } catch (const TrapError& e) {
      portClosed = e.number == kCommPortClosed;
    } catch (...) {
    }
    Enable_object();
    f.mousePointer = MousePointer::Default;
    if (portClosed) ReportError("Communication with projector failed.");
    f.pExit.enabled = true;
  };

  // A run that ends before the transfer leaves the window usable: pointer
  // back to normal and the controls enabled, as the clean-up path does.
  auto endEarly = [&] {
    f.StatusBar1.simpleText.clear();
    f.UpgradeRunning = false;
    f.mousePointer = MousePointer::Default;
    Enable_object();
    f.pExit.enabled = true;
  };

  if (!comm.portOpen()) {
    cleanUp();
    return;
  }
  const std::string sizeText = SizeText(f.lblSize.caption);

  // The preparation trap: runs one step; a port held by another program is
  // passed over, a missing port and any other error end the run.
  auto prep = [&](auto&& step) {
    try {
      step();
    } catch (const TrapError& e) {
      f.StatusBar1.simpleText.clear();
      f.UpgradeRunning = false;
      if (e.number == kCommPortInUse) return;
      if (e.number == kCommNoSuchPort) {
        ReportError("COM" + std::to_string(comm.commPort()) +
                    " is invalid. Please select an available RS232 port.");
        f.mousePointer = MousePointer::Default;
        Enable_object();
        f.cmdUpgradeSW.enabled = false;
        f.cmdOpenFile1.enabled = false;
        f.cmdTest.enabled = false;
        f.pExit.enabled = true;
        throw EndRun{true};
      }
      endEarly();
      throw EndRun{true};
    } catch (const std::exception&) {
      endEarly();
      throw EndRun{true};
    }
  };

  try {
    prep([&] { comm.setPortOpen(false); });
    prep([&] { comm.setPortOpen(true); });

    bool pinged = false;
    prep([&] { pinged = CheckConnection(); });
    if (!pinged) {
      endEarly();
      return;
    }
    prep([&] {
      Disable_object();  // a successful ping has enabled Open File
      f.lblFileCount.caption = "Processing, please wait ...";
      f.ProgressBar1.visible = true;
      f.UpgradeRunning = true;
    });

    // Stage 2: the projector's 'y' prompt, answered with "y".
    prep([&] { SendCommand("op dlmy"); });
    bool prompted = false;
    for (int k = 0; k <= 60 && !prompted; ++k) {
      prep([&] {
        if (HoldsExactly(f.Text2.text, "'y'")) {
          comm.output("y");
          f.Text2.text.clear();
          prompted = true;
        } else {
          Delay(500);
        }
      });
    }
    if (!prompted) throw EndRun{false};  // silent clean-up below

    // Stage 3: the size prompt.
    bool sizeAsked = false;
    for (int k = 0; k <= 20 && !sizeAsked; ++k) {
      if (HoldsExactly(TrimSpaces(f.Text2.text), "40000H")) {
        sizeAsked = true;
      } else if (k < 20) {
        Delay(500);
      }
    }
    if (!sizeAsked) throw EndRun{false};

    // Stage 4: the size text, then the "file" prompt.
    Delay(1000);
    prep([&] { comm.output(sizeText); });
    bool fileAsked = false;
    for (int k = 0; k <= 60 && !fileAsked; ++k) {
      Delay(500);
      if (HoldsExactly(TrimSpaces(f.Text2.text), "file", {"file", "File"})) {
        fileAsked = true;
      } else if (k < 60) {
        Delay(500);
      }
    }
    if (!fileAsked) throw EndRun{false};

    prep([&] { comm.setInputMode(1); });
  } catch (const EndRun& end) {
    if (!end.restored) cleanUp();
    return;
  } catch (const std::exception&) {
    endEarly();
    return;
  }

  // Stage 5: the transfer. From here on every error takes the clean-up path.
  try {
    const double size = gUPSize;
    const long blocks = static_cast<long>(std::floor(size / 1024));
    const long rest = static_cast<long>(std::fmod(size, 1024));
    f.lblFileCount.caption = "Downloading file 1 of 2";
    std::ifstream image(gUPFile, std::ios::binary);
    if (!image) throw TrapError(53, "cannot open " + gUPFile);

    std::vector<uint8_t> block(1024);
    auto sendNext = [&](size_t n) {
      block.resize(n);
      image.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(n));
      // An image that has become shorter since it was checked is not
      // padded out: half an image must never reach the projector as whole.
      if (static_cast<size_t>(image.gcount()) != n) throw TrapError(62, "image ended early");
      comm.outputBytes(block);
    };
    for (long b = 1; b <= blocks; ++b) {
      f.ProgressBar1.value = static_cast<double>(b) / static_cast<double>(blocks) * 100.0;
      host.loop.processEvents(0);
      sendNext(1024);
    }
    f.ProgressBar1.value = 100;
    host.loop.processEvents(0);
    if (rest != 0) sendNext(static_cast<size_t>(rest));
    image.close();
    comm.setInputMode(0);
    comm.output("\r\n");

    // Confirmation: "Right!", judged on the buffer taken before each wait.
    for (int k = 0; k <= 7; ++k) {
      std::string taken = TrimSpaces(f.Text2.text);
      Delay(500);
      size_t at = FindIgnoringCase(taken, "Right!");
      if (at == std::string::npos) {
        if (k == 7) {
          ReportError("ERROR: uP software download failed!");
          break;
        }
      } else if (taken.compare(at, 6, "Right!") == 0) {
        f.StatusBar1.simpleText =
            "uP software downloaded ok. Now starting scaler software download. Please wait ...";
        break;
      }
    }
    f.mousePointer = MousePointer::Default;
    f.UpgradeRunning = false;
    f.ProgressBar1.visible = false;
    host.shell.beep();
    Delay(500);

    // Stage 6: the boot report, in any case.
    bool booted = false;
    for (int k = 0; k <= 60 && !booted; ++k) {
      if (FindIgnoringCase(f.Text2.text, "BOOT") != std::string::npos) {
        f.Text2.text.clear();
        booted = true;
      } else {
        Delay(500);
      }
    }
    if (!booted) {
      cleanUp();
      return;
    }

    // Stage 7: hand over to the scaler download.
    Delay(4000);
    cmdFlashSW2_Click();
    f.pExit.enabled = true;
  } catch (...) {
    cleanUp();
  }
}

}  // namespace upg
