// The scaler download: "op dlgf" puts the projector's scaler into ISP mode,
// then vt5280isp burns the scaler image over the same serial port and the
// last line of its log.txt tells whether it got through. A failed run is
// repeated once.
//
// Every step that fails is passed over and the download goes on with the
// next one, except where a step says otherwise.
#include <cctype>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "upgrader/shell/app.h"
#include "upgrader/shell/text.h"
#include "upgrader/shell/file_helpers.h"

namespace upg {

namespace {

constexpr const char* kToolFile = "vt5280isp";
constexpr const char* kSuccessLine = "Command: 0503 0000 fafd";
constexpr const char* kDownloadComplete =
    "Download complete. Don't forget to turn the projector AC power off and on again to "
    "complete the software upgrading process.";

template <typename F>
void Try(F&& step) {
  try {
    step();
  } catch (...) {
  }
}

}  // namespace

void App::Command1_Click() { cmdFlashSW2_Click(); }

void App::cmdFlashSW2_Click() {
  Form2& f = form2;
  SerialControl& comm = host.comm;
  auto setIspMode = [&](bool on) {
    f.Option2[0].value = on;
    f.Option2[1].value = !on;
  };

  // 1. Entry.
  const std::string logPath = LogPath();
  f.UpgradeRunning = true;
  int retries = 0;
  f.ElapsedSeconds = 0;
  f.mousePointer = MousePointer::Hourglass;
  Try([&] { Disable_object(); });
  f.lblFileCount.caption = "Downloading file 2 of 2";
  const std::string animation = "Downloading, please wait ...";

  auto commonExit = [&] {
    setIspMode(false);
    Try([&] { Enable_object(); });
    f.mousePointer = MousePointer::Default;
    Try([&] { Form3_().mousePointer = MousePointer::Default; });
    f.UpgradeRunning = false;
  };

  // 2. The port, opened if need be; no port, no download.
  if (!comm.portOpen()) {
    try {
      comm.setPortOpen(true);
    } catch (...) {
      commonExit();
      return;
    }
  }

  // 3, 4. Ask for ISP mode and wait for the scaler's report.
  Try([&] { SendCommand("op dlgf"); });
  if (f.Option2[1].value) {
    setIspMode(true);
    for (int k = 0; k <= 60; ++k) {
      Try([&] { f.Text2.text += comm.input(); });
      if (ContainsIgnoringCase(f.Text2.text, "TAVRON")) break;
      Delay(500);
    }
  }
  Delay(4000);

  // 6, 7. The old log goes, and the port is left to the tool.
  Try([&] {
    if (FileExists(host.fs, logPath)) std::remove(logPath.c_str());
  });
  Try([&] {
    if (comm.portOpen()) comm.setPortOpen(false);
  });

  // 8. The image path as the tool gets it.
  std::string shortImage;
  Try([&] { shortImage = GetShortNameFromLongName(host.fs, gScalerFile); });

  const std::string folder = host.shell.programFolder();
  const std::string program = folder + kPathSeparator + kToolFile;
  // One element each: a path with blanks or shell characters stays one
  // argument and can never add options. An empty short path leaves "-p"
  // last, as a command line ending in "-p " would.
  std::vector<std::string> args = {"-c", std::to_string(comm.commPort()),
                                   "-l", "VT5280_CFI_DRIVER.BIN",
                                   "-d", "7",
                                   "-b", "115200",
                                   "-p"};
  if (!shortImage.empty()) args.push_back(shortImage);

  for (;;) {
    // 9, 10. Start the tool.
    StartResult started = StartResult::Other;
    try {
      started = host.process.start(program, args, folder);
    } catch (...) {
      started = StartResult::Other;
    }
    if (started != StartResult::Started) {
      switch (started) {
        case StartResult::FileNotFound: ReportError("ERROR: Can't find file."); break;
        case StartResult::NoResources: ReportError("Error!"); break;
        default: ReportError("ERROR: Can't open file."); break;
      }
      commonExit();
      return;
    }

    // 11. The progress window, top-most, while the tool runs.
    Form3& progress = Form3_();
    progress.topMost = true;
    int n = 0;
    for (;;) {
      host.loop.processEvents(0);
      Delay(100);
      progress.visible = true;
      progress.Label1.caption.clear();
      if (n >= 29) {
        n = 0;
      } else {
        progress.Label1.caption = animation.substr(0, static_cast<size_t>(n));
        ++n;
      }
      bool ended = true;
      try {
        ended = host.process.hasEnded();
      } catch (...) {
      }
      if (ended) break;
    }

    // 12-14. Back to an ordinary window, and the verdict from the log.
    progress.topMost = false;
    progress.visible = false;
    f.mousePointer = MousePointer::Default;
    progress.mousePointer = MousePointer::Default;
    Try([&] { ReadLogLastLine(); });
    if (f.Label5.caption == kSuccessLine) break;

    // 15. One more run with the same arguments, the port still closed.
    if (retries < 1) {
      ++retries;
      continue;
    }
    ReportError("Communication with projector failed.");
    setIspMode(false);
    commonExit();
    return;
  }

  // 16. Success.
  f.StatusBar1.simpleText = kDownloadComplete;
  f.lblFileCount.caption.clear();
  ReportError(f.StatusBar1.simpleText, MsgIcon::Information);
  setIspMode(false);
  commonExit();
}

void App::ReadLogLastLine() {
  form2.Label5.caption.clear();
  std::ifstream log(LogPath(), std::ios::binary);
  if (!log) return;
  log.seekg(0, std::ios::end);
  std::streamoff size = log.tellg();
  if (size < 24) return;
  log.seekg(size - 24);
  char tail[24];
  if (!log.read(tail, sizeof tail)) return;
  // One line: up to a CR (alone or before an LF) or the end of the file.
  std::string line(tail, sizeof tail);
  size_t cr = line.find('\r');
  if (cr != std::string::npos) line.resize(cr);
  size_t b = line.find_first_not_of(' ');
  if (b == std::string::npos) return;
  size_t e = line.find_last_not_of(' ');
  form2.Label5.caption = line.substr(b, e - b + 1);
}

}  // namespace upg
