// The native Win32 front end: one App over the Win32 hosts, its windows as
// real windows and controls, and the forwarding of every click, menu, close
// request, timer tick and serial event to the App's handlers.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "upgrader/shell/app.h"
#include "upgrader/win32/dialogs.h"
#include "upgrader/win32/execution_state.h"
#include "upgrader/win32/process_host.h"
#include "upgrader/win32/win32_event_loop.h"
#include "upgrader/win32/win32_file_system.h"
#include "upgrader/win32/win32_serial_control.h"

namespace upg::win32 {

// Control ids: the menu items and the controls of the three windows.
enum : int {
  kIdRS232Menu = 201,
  kIdExitMenu = 202,
  kIdVerifyDataMenu = 203,      // "Verify burn by reading back" under "&Options"
  kIdVerifyChecksumMenu = 204,  // "Verify burn by checksum (quick)" under "&Options"
  kIdCmdTest = 101,
  kIdFrame1,
  kIdPath,
  kIdLblSize,
  kIdBytes,
  kIdProgress,
  kIdCmdOpenFile1,
  kIdCmdUpgradeSW,
  kIdLblFileCount,
  kIdLabel8 = 301,
  kIdComboCom,
  kIdComOk,
  kIdForm3Label1 = 401,
  kIdForm3Label3,
  kIdForm3Label2,
  kIdForm3ToolText,  // the ISP tool's last lines, below the burn line
  kIdForm3BurnText,  // the burn's phase, percentage and time left, below the elapsed time
};

// Window classes, so other programs (and the tests) can find the windows.
// Each class carries the program's icon (resource 1 of the program).
constexpr int kProgramIconId = 1;
constexpr const char* kForm2Class = "UpgraderForm2";
constexpr const char* kComSetClass = "UpgraderCOM_Set";
constexpr const char* kForm3Class = "UpgraderForm3";

// Registers the three window classes with `proc`, each carrying the icon
// of `iconModule` (the program itself, or the program loaded for its
// resources). False when a class could not be registered.
bool RegisterWindowClasses(HINSTANCE instance, HINSTANCE iconModule, WNDPROC proc);

class FrontEnd {
 public:
  // `programFolder` holds the programs and the flash driver; `dataFolder`
  // is the folder in use (settings.ini, log.txt; the tool runs there).
  FrontEnd(std::string programFolder, std::string dataFolder);
  ~FrontEnd();
  FrontEnd(const FrontEnd&) = delete;
  FrontEnd& operator=(const FrontEnd&) = delete;

  // Start-up: the hidden loader's Load, which shows the main window.
  void start();
  // Runs one App handler with its escaping errors caught, then syncs.
  void dispatch(const char* what, const std::function<void()>& handler);
  // Brings the windows in line with the App's forms.
  void sync();
  // The main-loop filter for keyboard navigation in the port dialog.
  bool preTranslate(MSG& msg);

 private:
  class Shell;
  struct Form2Windows;
  struct ComSetWindows;
  struct Form3Windows;

  static LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l);
  LRESULT form2Message(HWND h, UINT m, WPARAM w, LPARAM l);
  LRESULT comSetMessage(HWND h, UINT m, WPARAM w, LPARAM l);
  LRESULT form3Message(HWND h, UINT m, WPARAM w, LPARAM l);

  // Fonts and places follow the DPI of the window they are for: each window
  // keeps its own, which WM_DPICHANGED updates when it moves to a monitor
  // of another scale.
  HFONT font(const Font& f, int dpi);
  static int px(int twips, int dpi);
  HWND mainWindow() const;
  void createForm2();
  void createComSet();
  void createForm3();
  void layoutForm2();
  void layoutComSet();
  void layoutForm3();
  // A new DPI for `w`: its controls laid out anew, then the window sized
  // for its client area at that DPI, its top-left where the system
  // suggests (`suggested` may be null: it stays where it is).
  void dpiChanged(HWND w, int dpi, const RECT* suggested);
  void syncForm2();
  void syncComSet();
  void syncForm3();
  // The burn line and the tool's last lines, from the burn event.
  void showBurn(const BurnReport& report);

  TimerWindow timers_;
  Win32SerialControl comm_;
  Win32EventLoop loop_;
  Win32MessageBoxHost messages_;
  Win32FileDialogHost fileDialog_;
  Win32FileSystem fs_;
  Win32ProcessHost process_;
  ExecutionStateInhibitor awake_;  // held while "Upgrade SW" runs
  std::unique_ptr<Shell> shell_;
  std::unique_ptr<Host> host_;
  EventCallbacks events_;  // what the App raises, rendered here; outlives the App
  std::unique_ptr<App> app_;

  std::unique_ptr<Form2Windows> f2_;
  std::unique_ptr<ComSetWindows> cs_;
  std::unique_ptr<Form3Windows> f3_;
  std::map<std::tuple<std::string, int, bool, int>, HFONT> fonts_;
  std::string titleNote_;  // after the main window's caption
  int dpi_ = 96;  // the system's, for a window until it has its own
  bool syncing_ = false;
};

}  // namespace upg::win32
