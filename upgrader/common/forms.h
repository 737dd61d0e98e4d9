// The upgrader's windows as plain state. Members are the controls the
// logic reads and writes; a front end shows them and forwards clicks.
// Places are in twips (15 twips = 1 pixel at 96 dpi), left, top, width,
// height, relative to the window's client area (or to Frame1 inside it).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace upg {

// The progress window's caption beside its elapsed time.
inline constexpr const char* kElapsedTimeCaption = "Elapsed time:";

struct Place {
  int left = 0, top = 0, width = 0, height = 0;
};

enum class MousePointer { Default = 0, Hourglass = 11 };

struct Font {
  std::string name = "Arial";
  double points = 8.25;
  bool bold = false;
};

struct Control {
  std::string caption;  // caption of buttons, labels, frames; text of text boxes
  bool enabled = true;
  bool visible = true;
  Place place;
};

struct CommandButton : Control {};
struct Label : Control {
  bool rightAligned = false;
  Font font;
};
struct Frame : Control {};
struct TextBox : Control {
  std::string text;
  Font font{"MS Sans Serif", 8.25, false};
};
struct ProgressBar : Control {
  double value = 0;  // 0 to 100
};
struct MenuItem : Control {};
struct OptionButton : Control {
  bool value = false;
};
struct StatusBar : Control {
  std::string simpleText;
};
struct ComboBox : Control {
  std::string text;
  std::vector<std::string> items;
};

struct FormBase {
  std::string caption;
  bool visible = false;
  MousePointer mousePointer = MousePointer::Default;
  Place client;  // left, top of the window; width, height of its client area
  Font font;
};

// The hidden loader.
struct Form1 : FormBase {
  Form1() {
    caption = "Form1";
    client = {0, 0, 4680, 3090};
  }
};

// The main window.
struct Form2 : FormBase {
  Form2();

  MenuItem RS_232;  // "&RS232"
  MenuItem pExit;   // "&Exit"

  CommandButton cmdTest;
  Frame Frame1;
  TextBox txtTxtSourceFilePath;
  Label lblSize;
  Label Label1_0;  // "Bytes"
  ProgressBar ProgressBar1;
  CommandButton cmdOpenFile1;
  CommandButton cmdUpgradeSW;
  Label lblFileCount;

  // Hidden controls with a role.
  TextBox Text2;  // its text is the reply buffer
  StatusBar StatusBar1;
  CommandButton cmdFlashSW2;
  CommandButton Command1;
  Frame Frame5;
  OptionButton Option2[2];  // the ISP-mode marker: [0] "Yes", [1] "No"
  Label Label5;

  // Main-window state.
  bool UpgradeRunning = false;
  bool ListFileOK = false;
  int32_t ElapsedSeconds = 0;
};

// The port dialog; created on first use, destroyed by its close box.
struct COM_Set : FormBase {
  COM_Set();
  Label Label8;  // "COM:"
  ComboBox Combo_Com;
  CommandButton RS232;  // "OK"
  int16_t PreviousPort = 0;
};

// The progress window; created hidden by the first timer tick.
struct Form3 : FormBase {
  Form3();
  Label Label1;  // the animation line
  Label Label3;  // "Elapsed time:"
  Label Label2;  // the elapsed time
  bool topMost = false;
};

inline Form2::Form2() {
  caption = "Orvane Firmware Upgrade Tool";
  client = {3030, 2925, 9885, 2295};
  RS_232.caption = "&RS232";
  pExit.caption = "&Exit";
  cmdTest.caption = "Projector communication test";
  cmdTest.place = {120, 480, 2775, 1095};
  Frame1.caption = "Upgrade Projector Software";
  Frame1.place = {3120, 120, 6615, 1935};
  txtTxtSourceFilePath.enabled = false;
  txtTxtSourceFilePath.place = {240, 360, 4455, 405};
  lblSize.place = {4800, 420, 855, 255};
  Label1_0.caption = "Bytes";
  Label1_0.place = {5850, 420, 495, 255};
  ProgressBar1.place = {240, 960, 4455, 255};
  cmdOpenFile1.caption = "Open File";
  cmdOpenFile1.place = {240, 1320, 1215, 495};
  cmdUpgradeSW.caption = "Upgrade SW";
  cmdUpgradeSW.place = {1560, 1320, 1695, 495};
  lblFileCount.place = {4410, 1410, 1965, 315};

  Text2.visible = false;
  Text2.place = {120, 2640, 7575, 4815};
  StatusBar1.visible = false;
  cmdFlashSW2.caption = "Flash SW";
  cmdFlashSW2.visible = false;
  Command1.caption = "Command1";
  Command1.visible = false;
  Frame5.caption = "ISP Mode";
  Frame5.visible = false;
  Option2[0].caption = "Yes";
  Option2[0].visible = false;
  Option2[1].caption = "No";
  Option2[1].visible = false;
  Option2[1].value = true;
  Label5.caption = "Label2";
  Label5.visible = false;
}

inline COM_Set::COM_Set() {
  caption = "RS232 Com Port";
  client = {4500, 4125, 3210, 1620};
  Label8.caption = "COM:";
  Label8.rightAligned = true;
  Label8.font = {"Arial", 9.75, true};
  Label8.place = {240, 240, 1095, 255};
  Combo_Com.text = "1";
  Combo_Com.place = {1560, 240, 1335, 330};
  RS232.caption = "OK";
  RS232.place = {1800, 840, 1215, 615};
}

inline Form3::Form3() {
  caption = "Orvane Firmware Upgrade Tool";
  client = {0, 0, 5685, 2325};
  Label1.place = {240, 480, 5295, 975};
  Label1.font = {"Arial", 18, false};
  Label3.caption = kElapsedTimeCaption;
  Label3.place = {120, 1680, 2535, 495};
  Label3.font = {"Arial", 18, false};
  Label2.place = {2880, 1680, 2175, 495};
  Label2.font = {"Arial", 18, false};
}

}  // namespace upg
