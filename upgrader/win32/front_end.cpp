#include "upgrader/win32/front_end.h"

#include <commctrl.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "upgrader/common/messages.h"
#include "upgrader/common/sleep_inhibitor.h"
#include "upgrader/common/wall_clock.h"
#include "upgrader/shell/app.h"
#include "upgrader/shell/run_catching.h"
#include "wintext/utf16.h"

namespace upg::win32 {

namespace {

enum class Kind { Form2 = 1, ComSet, Form3 };

std::string WindowText(HWND h) {
  int n = GetWindowTextLengthW(h);
  std::wstring s(static_cast<size_t>(n) + 1, L'\0');
  n = GetWindowTextW(h, s.data(), n + 1);
  s.resize(static_cast<size_t>(n < 0 ? 0 : n));
  return wintext::ToUtf8(s);
}

void SyncText(HWND h, const std::string& text) {
  if (h && WindowText(h) != text) SetWindowTextW(h, wintext::TextW(text).c_str());
}

void SyncControl(HWND h, const Control& c) {
  if (!h) return;
  if ((IsWindowEnabled(h) != FALSE) != c.enabled) EnableWindow(h, c.enabled);
  const bool shown = (GetWindowLongPtrA(h, GWL_STYLE) & WS_VISIBLE) != 0;
  if (shown != c.visible) ShowWindow(h, c.visible ? SW_SHOWNA : SW_HIDE);
}

// Places `w` with its centre on the centre of `over`, kept inside the work
// area of the monitor that shows `over` (no part of it off the screen or
// under the task bar when that can be helped).
void CentreOver(HWND w, HWND over) {
  RECT o, r;
  if (!over || !GetWindowRect(over, &o) || !GetWindowRect(w, &r)) return;
  const int width = r.right - r.left, height = r.bottom - r.top;
  int x = o.left + ((o.right - o.left) - width) / 2;
  int y = o.top + ((o.bottom - o.top) - height) / 2;
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  if (GetMonitorInfoA(MonitorFromWindow(over, MONITOR_DEFAULTTONEAREST), &mi)) {
    const RECT& a = mi.rcWork;
    if (x + width > a.right) x = a.right - width;
    if (y + height > a.bottom) y = a.bottom - height;
    if (x < a.left) x = a.left;
    if (y < a.top) y = a.top;
  }
  SetWindowPos(w, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void SyncShown(HWND h, bool visible) {
  if ((IsWindowVisible(h) != FALSE) != visible) ShowWindow(h, visible ? SW_SHOW : SW_HIDE);
}

void Trace(const char* what, const char* detail) {
  char line[512];
  std::snprintf(line, sizeof line, "upgrader: %s: %s\n", what, detail);
  OutputDebugStringA(line);
}

}  // namespace

struct FrontEnd::Form2Windows {
  HWND window = nullptr;
  int dpi = 96;
  HMENU menu = nullptr;
  HWND cmdTest = nullptr, Frame1 = nullptr, path = nullptr, lblSize = nullptr, bytes = nullptr,
       progress = nullptr, cmdOpenFile1 = nullptr, cmdUpgradeSW = nullptr, lblFileCount = nullptr;
  HMENU options = nullptr;  // "&Options"
  bool menuRS232 = true, menuExit = true, menuVerify = true;
  VerifyMode verifyChecked = VerifyMode::None;
};

struct FrontEnd::ComSetWindows {
  const COM_Set* state = nullptr;  // the dialog these windows show
  HWND window = nullptr, Label8 = nullptr, combo = nullptr, ok = nullptr;
  size_t items = 0;
  int dpi = 96;
};

struct FrontEnd::Form3Windows {
  HWND window = nullptr, Label1 = nullptr, Label3 = nullptr, Label2 = nullptr;
  HWND burnText = nullptr;  // the burn's phase, percentage and time left
  HWND toolText = nullptr;  // the tool's last lines
  std::vector<std::string> toolLines;
  bool topMost = false;
  int dpi = 96;
};

namespace {
// The tool has no window of its own: its last lines show in the progress
// window, below the elapsed time.
constexpr int kToolLinesShown = 3;
// The burn's line and the tool's last lines below the progress window's
// labels, in twips.
constexpr int kBurnTextHeightTwips = 20 * 15;
constexpr int kToolTextHeightTwips = 48 * 15, kToolTextMarginTwips = 8 * 15;
constexpr int kToolAreaTwips = kBurnTextHeightTwips + kToolTextHeightTwips + kToolTextMarginTwips;
}  // namespace

class FrontEnd::Shell : public ShellHost {
 public:
  Shell(SerialControl& comm, std::string folder, std::string dataFolder)
      : comm_(comm), folder_(std::move(folder)), dataFolder_(std::move(dataFolder)) {}
  std::string programFolder() override { return folder_; }
  std::string dataFolder() override { return dataFolder_; }
  // The serial-port control is built into the program: nothing to register.
  void registerComponent(const std::string&) override {}
  void beep() override { MessageBeep(MB_OK); }
  int64_t utcMilliseconds() override { return UtcMillisecondsNow(); }
  std::string frontEndName() override { return "win32 window"; }
  void endProgram() override {
    try {
      comm_.setPortOpen(false);
    } catch (const std::exception&) {
    }
    std::fflush(nullptr);
    ExitProcess(0);
  }

 private:
  SerialControl& comm_;
  std::string folder_;
  std::string dataFolder_;
};

bool RegisterWindowClasses(HINSTANCE instance, HINSTANCE iconModule, WNDPROC proc) {
  // The program's icon in the caption, the task bar and Alt+Tab; the
  // system's own when the program carries none.
  HICON icon = LoadIconA(iconModule, MAKEINTRESOURCEA(kProgramIconId));
  HICON smallIcon = static_cast<HICON>(
      LoadImageA(iconModule, MAKEINTRESOURCEA(kProgramIconId), IMAGE_ICON,
                 GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  bool all = true;
  // Unicode windows: a caption may name a folder with any letters.
  for (const char* name : {kForm2Class, kComSetClass, kForm3Class}) {
    const std::wstring className = wintext::TextW(name);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = instance;
    wc.hIcon = icon;
    wc.hIconSm = smallIcon;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = className.c_str();
    if (!RegisterClassExW(&wc)) all = false;
  }
  return all;
}

FrontEnd::FrontEnd(std::string programFolder, std::string dataFolder)
    : comm_(timers_), loop_(timers_) {
  // The main window's title names the folder in use when it is not the
  // program folder: that is where settings.ini and log.txt are found.
  if (dataFolder != programFolder) titleNote_ = " - files in " + dataFolder;
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&icc);
  HDC screen = GetDC(nullptr);
  if (screen) {
    dpi_ = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
  }
  if (dpi_ <= 0) dpi_ = 96;

  const HINSTANCE inst = GetModuleHandleA(nullptr);
  RegisterWindowClasses(inst, inst, Proc);

  messages_.owner = [this] { return mainWindow(); };
  messages_.before = [this] { sync(); };
  fileDialog_.owner = [this] { return mainWindow(); };
  fileDialog_.before = [this] { sync(); };
  process_.owner = [this] { return mainWindow(); };
  shell_ = std::make_unique<Shell>(comm_, std::move(programFolder), std::move(dataFolder));
  host_ = std::make_unique<Host>(
      Host{comm_, loop_, messages_, fileDialog_, fs_, process_, *shell_});
  app_ = std::make_unique<App>(*host_);

  comm_.onComm = [this] { dispatch("MSComm1_OnComm", [this] { app_->MSComm1_OnComm(); }); };
  comm_.onHangUp = [this](const std::string& device) {
    dispatch("MSComm1_OnHangUp", [this, device] { app_->MSComm1_OnHangUp(device); });
  };
  // The windows show the upgrade's state; the burn event also brings the
  // tool's lines and the burn line of the progress window.
  events_.onStage = [this](UpgradeStage, const std::string&) { sync(); };
  events_.onTransfer = [this](uint64_t, uint64_t) { sync(); };
  events_.onBurn = [this](const BurnReport& report) { showBurn(report); };
  events_.onOutcome = [this](const UpgradeOutcome&) { sync(); };
  app_->observer = &events_;
  loop_.onPass = [this] { sync(); };
  loop_.dispatch = [this](const std::function<void()>& tick) { dispatch("Timer1_Timer", tick); };
  loop_.preTranslate = [this](MSG& msg) { return preTranslate(msg); };

  createForm2();
}

FrontEnd::~FrontEnd() {
  comm_.onComm = nullptr;
  comm_.onHangUp = nullptr;
  for (auto& f : fonts_) DeleteObject(f.second);
}

HWND FrontEnd::mainWindow() const {
  return f2_ && IsWindowVisible(f2_->window) ? f2_->window : nullptr;
}

int FrontEnd::px(int twips, int dpi) { return MulDiv(twips, dpi, 1440); }

HFONT FrontEnd::font(const Font& f, int dpi) {
  const int tenths = static_cast<int>(std::lround(f.points * 100));
  auto key = std::make_tuple(f.name, tenths, f.bold, dpi);
  auto it = fonts_.find(key);
  if (it != fonts_.end()) return it->second;
  HFONT h = CreateFontA(-MulDiv(tenths, dpi, 7200), 0, 0, 0, f.bold ? FW_BOLD : FW_NORMAL, 0, 0,
                        0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                        DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, f.name.c_str());
  fonts_[key] = h;
  return h;
}

namespace {

// A control, placed and given its font by the window's layout. A Unicode
// control: the list path it may show can hold any letter.
HWND Child(HWND parent, const char* cls, const std::string& text, DWORD style, int id,
           DWORD exStyle = 0) {
  return CreateWindowExW(exStyle, wintext::TextW(cls).c_str(), wintext::TextW(text).c_str(),
                         WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, parent,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                         GetModuleHandleA(nullptr), nullptr);
}

// Moves a control to its pixel rectangle and gives it its font (none:
// the control keeps its own).
void PlaceControl(HWND c, int x, int y, int w, int h, HFONT f) {
  if (!c) return;
  SetWindowPos(c, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
  if (f) SendMessageA(c, WM_SETFONT, reinterpret_cast<WPARAM>(f), TRUE);
}

// The DPI a window was given by the system (that of its monitor), or
// `fallback` where the system cannot tell (before Windows 10).
int WindowDpi(HWND w, int fallback) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  static const auto get = reinterpret_cast<GetDpiForWindowFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("user32.dll"), "GetDpiForWindow")));
  const UINT dpi = get && w ? get(w) : 0;
  return dpi > 0 ? static_cast<int>(dpi) : fallback;
}

// The group box control leaves its interior unpainted: its background is
// meant to be the parent's, which the main window (WS_CLIPCHILDREN, so its
// controls do not flicker) no longer paints under its children. Left alone
// that area shows whatever was on the screen, black on a fresh surface.
// The group box erases its own client area with the window's colour
// instead; its frame line and caption are drawn over that as usual.
LRESULT CALLBACK GroupBoxProc(HWND h, UINT m, WPARAM w, LPARAM l, UINT_PTR, DWORD_PTR) {
  if (m == WM_ERASEBKGND) {
    RECT r;
    GetClientRect(h, &r);
    FillRect(reinterpret_cast<HDC>(w), &r, GetSysColorBrush(COLOR_BTNFACE));
    return TRUE;
  }
  if (m == WM_NCDESTROY) RemoveWindowSubclass(h, GroupBoxProc, 1);
  return DefSubclassProc(h, m, w, l);
}

// The outer size of a window whose client area is `w` x `h`, with its
// frame, caption and menu bar as drawn at `dpi`.
SIZE Outer(DWORD style, DWORD exStyle, bool menu, int w, int h, int dpi) {
  using AdjustForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  static const auto adjust = reinterpret_cast<AdjustForDpiFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("user32.dll"), "AdjustWindowRectExForDpi")));
  RECT r{0, 0, w, h};
  if (!adjust || !adjust(&r, style, menu, exStyle, static_cast<UINT>(dpi)))
    AdjustWindowRectEx(&r, style, menu, exStyle);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

// Sizes a top-level window for a client area of `client`, from the outer
// size `outer` that should give it, at `at` or where it is. A frame drawn
// at another scale than the one asked for (a system that scales no
// non-client area) gives another client area: the outer size is then
// corrected by the difference.
void SizeWindow(HWND w, SIZE client, SIZE outer, const POINT* at) {
  SetWindowPos(w, nullptr, at ? at->x : 0, at ? at->y : 0, outer.cx, outer.cy,
               SWP_NOZORDER | SWP_NOACTIVATE | (at ? 0 : SWP_NOMOVE));
  RECT got;
  if (!GetClientRect(w, &got)) return;
  const int dx = client.cx - got.right, dy = client.cy - got.bottom;
  if (dx == 0 && dy == 0) return;
  SetWindowPos(w, nullptr, 0, 0, outer.cx + dx, outer.cy + dy,
               SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
}

constexpr DWORD kForm2Style = WS_OVERLAPPED | WS_CAPTION | WS_BORDER | WS_CLIPCHILDREN;
constexpr DWORD kComSetStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr DWORD kForm3Style = WS_POPUP | WS_CAPTION | WS_BORDER;
constexpr DWORD kForm3ExStyle = WS_EX_TOOLWINDOW;
// The port field's list below its edit field, in pixels at 96 dpi.
constexpr int kComboListHeight = 200;

}  // namespace

void FrontEnd::createForm2() {
  const Form2& f = app_->form2;
  f2_ = std::make_unique<Form2Windows>();
  // Fixed single border, a caption, no control box.
  f2_->menu = CreateMenu();
  AppendMenuA(f2_->menu, MF_STRING, kIdRS232Menu, f.RS_232.caption.c_str());
  AppendMenuA(f2_->menu, MF_STRING, kIdExitMenu, f.pExit.caption.c_str());
  // The burn's verification, remembered in settings.ini: two exclusive items.
  f2_->options = CreatePopupMenu();
  AppendMenuA(f2_->options, MF_STRING | MF_UNCHECKED, kIdVerifyDataMenu,
              "Verify burn by reading back");
  AppendMenuA(f2_->options, MF_STRING | MF_UNCHECKED, kIdVerifyChecksumMenu,
              "Verify burn by checksum (quick)");
  AppendMenuA(f2_->menu, MF_POPUP, reinterpret_cast<UINT_PTR>(f2_->options), "&Options");
  SIZE outer = Outer(kForm2Style, 0, true, px(f.client.width, dpi_), px(f.client.height, dpi_), dpi_);
  HWND w = CreateWindowExW(0, wintext::TextW(kForm2Class).c_str(),
                           wintext::TextW(f.caption + titleNote_).c_str(), kForm2Style,
                           px(f.client.left, dpi_), px(f.client.top, dpi_), outer.cx, outer.cy,
                           nullptr, f2_->menu, GetModuleHandleA(nullptr), nullptr);
  f2_->window = w;
  SetWindowLongPtrA(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetPropA(w, "UpgraderKind", reinterpret_cast<HANDLE>(static_cast<INT_PTR>(Kind::Form2)));
  f2_->cmdTest = Child(w, "BUTTON", f.cmdTest.caption, BS_PUSHBUTTON | BS_MULTILINE | WS_TABSTOP,
                       kIdCmdTest);
  // WS_CLIPSIBLINGS: the box's painting leaves out the controls that lie
  // on it, which stand above it (it goes to the bottom once they exist).
  f2_->Frame1 = Child(w, "BUTTON", f.Frame1.caption, BS_GROUPBOX | WS_CLIPSIBLINGS, kIdFrame1);
  SetWindowSubclass(f2_->Frame1, GroupBoxProc, 1, 0);
  f2_->path = Child(w, "EDIT", f.txtTxtSourceFilePath.text, ES_AUTOHSCROLL | ES_READONLY, kIdPath,
                    WS_EX_CLIENTEDGE);
  f2_->lblSize = Child(w, "STATIC", f.lblSize.caption, SS_LEFT | SS_NOPREFIX, kIdLblSize);
  f2_->bytes = Child(w, "STATIC", f.Label1_0.caption, SS_LEFT | SS_NOPREFIX, kIdBytes);
  f2_->progress = Child(w, PROGRESS_CLASSA, "", 0, kIdProgress);
  SendMessageA(f2_->progress, PBM_SETRANGE32, 0, 100);
  f2_->cmdOpenFile1 = Child(w, "BUTTON", f.cmdOpenFile1.caption, BS_PUSHBUTTON | WS_TABSTOP,
                            kIdCmdOpenFile1);
  f2_->cmdUpgradeSW = Child(w, "BUTTON", f.cmdUpgradeSW.caption, BS_PUSHBUTTON | WS_TABSTOP,
                            kIdCmdUpgradeSW);
  f2_->lblFileCount = Child(w, "STATIC", f.lblFileCount.caption, SS_LEFT | SS_NOPREFIX,
                            kIdLblFileCount);
  // Below every other control, so that those inside it are drawn over it.
  // It takes no focus, so the tab order of the others stays as created.
  SetWindowPos(f2_->Frame1, HWND_BOTTOM, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOREDRAW);
  f2_->dpi = dpi_;
  const int own = WindowDpi(w, dpi_);
  if (own != dpi_) dpiChanged(w, own, nullptr);
  else layoutForm2();
}

void FrontEnd::layoutForm2() {
  const Form2& f = app_->form2;
  Form2Windows& v = *f2_;
  const int dpi = v.dpi;
  HFONT ui = font(f.font, dpi);
  // Controls inside the group box are placed from its top-left.
  const int fx = f.Frame1.place.left, fy = f.Frame1.place.top;
  auto at = [&](HWND c, const Place& p, int dx, int dy, HFONT fnt) {
    PlaceControl(c, px(p.left + dx, dpi), px(p.top + dy, dpi), px(p.width, dpi),
                 px(p.height, dpi), fnt);
  };
  at(v.cmdTest, f.cmdTest.place, 0, 0, ui);
  at(v.Frame1, f.Frame1.place, 0, 0, ui);
  at(v.path, f.txtTxtSourceFilePath.place, fx, fy, font(f.txtTxtSourceFilePath.font, dpi));
  at(v.lblSize, f.lblSize.place, fx, fy, ui);
  at(v.bytes, f.Label1_0.place, fx, fy, ui);
  at(v.progress, f.ProgressBar1.place, fx, fy, nullptr);
  at(v.cmdOpenFile1, f.cmdOpenFile1.place, fx, fy, ui);
  at(v.cmdUpgradeSW, f.cmdUpgradeSW.place, fx, fy, ui);
  at(v.lblFileCount, f.lblFileCount.place, fx, fy, ui);
}

void FrontEnd::createComSet() {
  const COM_Set& d = *app_->comSet;
  cs_ = std::make_unique<ComSetWindows>();
  cs_->state = &d;
  SIZE outer =
      Outer(kComSetStyle, 0, false, px(d.client.width, dpi_), px(d.client.height, dpi_), dpi_);
  HWND w = CreateWindowExW(0, wintext::TextW(kComSetClass).c_str(), wintext::TextW(d.caption).c_str(),
                           kComSetStyle,
                           px(d.client.left, dpi_), px(d.client.top, dpi_), outer.cx, outer.cy,
                           nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
  cs_->window = w;
  SetWindowLongPtrA(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetPropA(w, "UpgraderKind", reinterpret_cast<HANDLE>(static_cast<INT_PTR>(Kind::ComSet)));
  cs_->Label8 = Child(w, "STATIC", d.Label8.caption, SS_RIGHT | SS_NOPREFIX, kIdLabel8);
  // An editable drop-down: the list below, the edit field on top.
  cs_->combo = Child(w, "COMBOBOX", "", CBS_DROPDOWN | WS_VSCROLL | WS_TABSTOP, kIdComboCom);
  cs_->ok = Child(w, "BUTTON", d.RS232.caption, BS_PUSHBUTTON | WS_TABSTOP, kIdComOk);
  cs_->dpi = dpi_;
  const int own = WindowDpi(w, dpi_);
  if (own != dpi_) dpiChanged(w, own, nullptr);
  else layoutComSet();
}

void FrontEnd::layoutComSet() {
  const COM_Set& d = *cs_->state;
  ComSetWindows& v = *cs_;
  const int dpi = v.dpi;
  auto at = [&](HWND c, const Place& p, int listHeight, HFONT fnt) {
    PlaceControl(c, px(p.left, dpi), px(p.top, dpi), px(p.width, dpi),
                 px(p.height, dpi) + listHeight, fnt);
  };
  at(v.Label8, d.Label8.place, 0, font(d.Label8.font, dpi));
  at(v.combo, d.Combo_Com.place, MulDiv(kComboListHeight, dpi, 96), font(d.font, dpi));
  at(v.ok, d.RS232.place, 0, font(d.font, dpi));
}

void FrontEnd::createForm3() {
  const Form3& f = *app_->form3;
  f3_ = std::make_unique<Form3Windows>();
  // A caption without a control box, kept out of the task bar.
  SIZE outer = Outer(kForm3Style, kForm3ExStyle, false, px(f.client.width, dpi_),
                     px(f.client.height + kToolAreaTwips, dpi_), dpi_);
  HWND w = CreateWindowExW(kForm3ExStyle, wintext::TextW(kForm3Class).c_str(),
                           wintext::TextW(f.caption).c_str(), kForm3Style,
                           CW_USEDEFAULT, CW_USEDEFAULT, outer.cx, outer.cy, nullptr, nullptr,
                           GetModuleHandleA(nullptr), nullptr);
  f3_->window = w;
  SetWindowLongPtrA(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetPropA(w, "UpgraderKind", reinterpret_cast<HANDLE>(static_cast<INT_PTR>(Kind::Form3)));
  auto label = [&](const Label& l, int id) {
    return Child(w, "STATIC", l.caption, SS_LEFT | SS_NOPREFIX, id);
  };
  f3_->Label1 = label(f.Label1, kIdForm3Label1);
  f3_->Label3 = label(f.Label3, kIdForm3Label3);
  f3_->Label2 = label(f.Label2, kIdForm3Label2);
  f3_->burnText = Child(w, "STATIC", "", SS_LEFT | SS_NOPREFIX, kIdForm3BurnText);
  f3_->toolText = Child(w, "STATIC", "", SS_LEFT | SS_NOPREFIX, kIdForm3ToolText);
  f3_->dpi = dpi_;
  const int own = WindowDpi(w, dpi_);
  if (own != dpi_) dpiChanged(w, own, nullptr);
  else layoutForm3();
}

void FrontEnd::showBurn(const BurnReport& report) {
  sync();
  if (!f3_) return;
  SyncText(f3_->burnText, BurnLineText(report, BurnLineStyle::Plain));
  std::vector<std::string>& lines = f3_->toolLines;
  for (const std::string& l : report.toolLines) lines.push_back(l);
  if (lines.size() > kToolLinesShown) lines.erase(lines.begin(), lines.end() - kToolLinesShown);
  std::string text;
  for (const std::string& l : lines) text += (text.empty() ? "" : "\r\n") + l;
  SyncText(f3_->toolText, text);
}

void FrontEnd::layoutForm3() {
  const Form3& f = *app_->form3;
  Form3Windows& v = *f3_;
  auto at = [&](HWND c, const Label& l) {
    PlaceControl(c, px(l.place.left, v.dpi), px(l.place.top, v.dpi), px(l.place.width, v.dpi),
                 px(l.place.height, v.dpi), font(l.font, v.dpi));
  };
  at(v.Label1, f.Label1);
  at(v.Label3, f.Label3);
  at(v.Label2, f.Label2);
  // The burn's line, then the tool's last lines, below the labels.
  const int width = f.client.width - 2 * kToolTextMarginTwips;
  PlaceControl(v.burnText, px(kToolTextMarginTwips, v.dpi), px(f.client.height, v.dpi),
               px(width, v.dpi), px(kBurnTextHeightTwips, v.dpi), font(Font{}, v.dpi));
  PlaceControl(v.toolText, px(kToolTextMarginTwips, v.dpi),
               px(f.client.height + kBurnTextHeightTwips, v.dpi), px(width, v.dpi),
               px(kToolTextHeightTwips, v.dpi), font(Font{}, v.dpi));
}

void FrontEnd::dpiChanged(HWND w, int dpi, const RECT* suggested) {
  if (dpi <= 0) return;
  const POINT topLeft = suggested ? POINT{suggested->left, suggested->top} : POINT{};
  const POINT* at = suggested ? &topLeft : nullptr;
  auto size = [&](const Place& client, DWORD style, DWORD ex, bool menu) {
    const SIZE inner{px(client.width, dpi), px(client.height, dpi)};
    SizeWindow(w, inner, Outer(style, ex, menu, inner.cx, inner.cy, dpi), at);
  };
  if (f2_ && w == f2_->window) {
    f2_->dpi = dpi;
    layoutForm2();
    size(app_->form2.client, kForm2Style, 0, true);
  } else if (cs_ && w == cs_->window) {
    cs_->dpi = dpi;
    layoutComSet();
    size(cs_->state->client, kComSetStyle, 0, false);
  } else if (f3_ && w == f3_->window && app_->form3) {
    f3_->dpi = dpi;
    layoutForm3();
    Place client = app_->form3->client;
    client.height += kToolAreaTwips;
    size(client, kForm3Style, kForm3ExStyle, false);
  }
  InvalidateRect(w, nullptr, TRUE);
}

void FrontEnd::start() {
  dispatch("Form1_Load", [this] { app_->Form1_Load(); });
}

void FrontEnd::dispatch(const char* what, const std::function<void()>& handler) {
  if (const std::optional<std::string> fault = RunCatching(handler)) Trace(what, fault->c_str());
  sync();
}

void FrontEnd::sync() {
  if (syncing_ || !app_) return;
  syncing_ = true;
  syncForm2();
  syncComSet();
  syncForm3();
  syncing_ = false;
}

namespace {
void SyncPointer(HWND w, MousePointer p) {
  const bool busy = p == MousePointer::Hourglass;
  const bool was = GetPropA(w, "UpgraderBusy") != nullptr;
  if (busy == was) return;
  if (busy)
    SetPropA(w, "UpgraderBusy", reinterpret_cast<HANDLE>(1));
  else
    RemovePropA(w, "UpgraderBusy");
  // Takes effect at once when the pointer is over the window.
  POINT pt;
  if (GetCursorPos(&pt)) {
    HWND under = WindowFromPoint(pt);
    if (under && (under == w || IsChild(w, under)))
      SetCursor(LoadCursor(nullptr, busy ? IDC_WAIT : IDC_ARROW));
  }
}
}  // namespace

void FrontEnd::syncForm2() {
  const Form2& f = app_->form2;
  Form2Windows& v = *f2_;
  SyncText(v.window, f.caption + titleNote_);
  SyncPointer(v.window, f.mousePointer);
  SyncControl(v.cmdTest, f.cmdTest);
  SyncText(v.cmdTest, f.cmdTest.caption);
  SyncControl(v.Frame1, f.Frame1);
  SyncControl(v.path, f.txtTxtSourceFilePath);
  SyncText(v.path, f.txtTxtSourceFilePath.text);
  SyncControl(v.lblSize, f.lblSize);
  SyncText(v.lblSize, f.lblSize.caption);
  SyncControl(v.bytes, f.Label1_0);
  SyncControl(v.progress, f.ProgressBar1);
  const int pos = static_cast<int>(std::lround(f.ProgressBar1.value));
  if (SendMessageA(v.progress, PBM_GETPOS, 0, 0) != pos) SendMessageA(v.progress, PBM_SETPOS, pos, 0);
  SyncControl(v.cmdOpenFile1, f.cmdOpenFile1);
  SyncControl(v.cmdUpgradeSW, f.cmdUpgradeSW);
  SyncControl(v.lblFileCount, f.lblFileCount);
  SyncText(v.lblFileCount, f.lblFileCount.caption);
  bool redraw = false;
  if (v.menuRS232 != f.RS_232.enabled) {
    EnableMenuItem(v.menu, kIdRS232Menu, MF_BYCOMMAND | (f.RS_232.enabled ? MF_ENABLED : MF_GRAYED));
    v.menuRS232 = f.RS_232.enabled;
    redraw = true;
  }
  if (v.menuExit != f.pExit.enabled) {
    EnableMenuItem(v.menu, kIdExitMenu, MF_BYCOMMAND | (f.pExit.enabled ? MF_ENABLED : MF_GRAYED));
    v.menuExit = f.pExit.enabled;
    redraw = true;
  }
  // Settings are not changed while a download runs (the RS232 menu is off then).
  if (v.menuVerify != f.RS_232.enabled) {
    const UINT state = MF_BYCOMMAND | (f.RS_232.enabled ? MF_ENABLED : MF_GRAYED);
    EnableMenuItem(v.options, kIdVerifyDataMenu, state);
    EnableMenuItem(v.options, kIdVerifyChecksumMenu, state);
    v.menuVerify = f.RS_232.enabled;
  }
  if (v.verifyChecked != app_->verifyBurn) {
    const VerifyMode mode = app_->verifyBurn;
    CheckMenuItem(v.options, kIdVerifyDataMenu,
                  MF_BYCOMMAND | (mode == VerifyMode::Data ? MF_CHECKED : MF_UNCHECKED));
    CheckMenuItem(v.options, kIdVerifyChecksumMenu,
                  MF_BYCOMMAND | (mode == VerifyMode::Checksum ? MF_CHECKED : MF_UNCHECKED));
    v.verifyChecked = mode;
  }
  if (redraw) DrawMenuBar(v.window);
  SyncShown(v.window, f.visible);
}

void FrontEnd::syncComSet() {
  const COM_Set* d = app_->comSet.get();
  if (cs_ && cs_->state != d) {
    // Closed through its close box, or made anew since: these windows go.
    HWND w = cs_->window;
    cs_.reset();
    DestroyWindow(w);
  }
  if (!d) return;
  if (!cs_) createComSet();
  ComSetWindows& v = *cs_;
  SyncText(v.window, d->caption);
  if (v.items != d->Combo_Com.items.size()) {
    SendMessageA(v.combo, CB_RESETCONTENT, 0, 0);
    for (const std::string& item : d->Combo_Com.items)
      SendMessageA(v.combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
    v.items = d->Combo_Com.items.size();
  }
  SyncControl(v.Label8, d->Label8);
  SyncText(v.Label8, d->Label8.caption);
  SyncControl(v.combo, d->Combo_Com);
  SyncText(v.combo, d->Combo_Com.text);
  SyncControl(v.ok, d->RS232);
  SyncText(v.ok, d->RS232.caption);
  SyncShown(v.window, d->visible);
}

void FrontEnd::syncForm3() {
  if (!app_->form3) return;
  const Form3& f = *app_->form3;
  if (!f3_) createForm3();
  Form3Windows& v = *f3_;
  SyncText(v.window, f.caption);
  SyncPointer(v.window, f.mousePointer);
  SyncControl(v.Label1, f.Label1);
  SyncText(v.Label1, f.Label1.caption);
  SyncControl(v.Label3, f.Label3);
  SyncText(v.Label3, f.Label3.caption);
  SyncControl(v.Label2, f.Label2);
  SyncText(v.Label2, f.Label2.caption);
  if (v.topMost != f.topMost) {
    // Above every other window while the ISP tool runs; neither moved nor sized.
    SetWindowPos(v.window, f.topMost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    v.topMost = f.topMost;
  }
  if ((IsWindowVisible(v.window) != FALSE) != f.visible) {
    // Over the main window each time it shows, wherever that has been moved.
    if (f.visible) {
      CentreOver(v.window, f2_->window);
      v.toolLines.clear();  // a new run: none of the last one's lines
      SyncText(v.toolText, "");
      SyncText(v.burnText, "");
    }
    ShowWindow(v.window, f.visible ? SW_SHOWNOACTIVATE : SW_HIDE);
  }
}

bool FrontEnd::preTranslate(MSG& msg) {
  if (cs_ && cs_->window && IsWindowVisible(cs_->window) && IsDialogMessageA(cs_->window, &msg))
    return true;
  return false;
}

LRESULT CALLBACK FrontEnd::Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  auto* self = reinterpret_cast<FrontEnd*>(GetWindowLongPtrA(h, GWLP_USERDATA));
  if (self && m == WM_DPICHANGED) {
    // Moved to a monitor of another scale (or its scale changed): every
    // window takes the new DPI on its own.
    self->dpiChanged(h, HIWORD(w), reinterpret_cast<const RECT*>(l));
    return 0;
  }
  if (self) {
    switch (static_cast<Kind>(reinterpret_cast<INT_PTR>(GetPropA(h, "UpgraderKind")))) {
      case Kind::Form2: return self->form2Message(h, m, w, l);
      case Kind::ComSet: return self->comSetMessage(h, m, w, l);
      case Kind::Form3: return self->form3Message(h, m, w, l);
    }
  }
  return DefWindowProcW(h, m, w, l);
}

namespace {
bool BusyCursor(HWND h, LPARAM l) {
  if (LOWORD(l) == HTCLIENT && GetPropA(h, "UpgraderBusy")) {
    SetCursor(LoadCursor(nullptr, IDC_WAIT));
    return true;
  }
  return false;
}
}  // namespace

LRESULT FrontEnd::form2Message(HWND h, UINT m, WPARAM w, LPARAM l) {
  App& app = *app_;
  switch (m) {
    case WM_COMMAND: {
      const int id = LOWORD(w);
      if (HIWORD(w) != BN_CLICKED && l != 0) break;
      switch (id) {
        case kIdRS232Menu: dispatch("RS_232_Click", [&] { app.RS_232_Click(); }); return 0;
        case kIdExitMenu: dispatch("pExit_Click", [&] { app.pExit_Click(); }); return 0;
        case kIdVerifyDataMenu:
          dispatch("verifyBurn_Click", [&] { VerifyBurnItem_Click(app, VerifyMode::Data); });
          return 0;
        case kIdVerifyChecksumMenu:
          dispatch("verifyBurn_Click", [&] { VerifyBurnItem_Click(app, VerifyMode::Checksum); });
          return 0;
        case kIdCmdTest: dispatch("cmdTest_Click", [&] { app.cmdTest_Click(); }); return 0;
        case kIdCmdOpenFile1:
          dispatch("cmdOpenFile1_Click", [&] { app.cmdOpenFile1_Click(); });
          return 0;
        case kIdCmdUpgradeSW: {
          const StayAwake awake(&awake_, kStayAwakeWhy);  // until the upgrade has ended
          // Refused, the upgrade goes on without it; the user is told before
          // its question, since only the user can then keep the PC awake.
          if (!awake.problem().empty()) {
            Trace("StayAwake", awake.problem().c_str());
            dispatch("StayAwake", [&] {
              app.ReportError(StayAwakeRefusedMessage(awake.problem()), MsgIcon::Information);
            });
          }
          dispatch("cmdUpgradeSW_Click", [&] { app.cmdUpgradeSW_Click(); });
          return 0;
        }
      }
      break;
    }
    case WM_CLOSE:
      // A close request from the system (Alt+F4, logging off): the App
      // decides; Unload ends the program.
      dispatch("Form2_QueryUnload", [&] {
        if (!app.Form2_QueryUnload()) app.Form2_Unload();
      });
      return 0;
    case WM_SETCURSOR:
      if (BusyCursor(h, l)) return TRUE;
      break;
  }
  return DefWindowProcW(h, m, w, l);
}

LRESULT FrontEnd::comSetMessage(HWND h, UINT m, WPARAM w, LPARAM l) {
  App& app = *app_;
  switch (m) {
    case WM_COMMAND: {
      const int id = LOWORD(w);
      const int code = HIWORD(w);
      if (id == kIdComboCom && app.comSet) {
        if (code == CBN_EDITCHANGE) {
          app.comSet->Combo_Com.text = WindowText(cs_->combo);
        } else if (code == CBN_SELCHANGE) {
          LRESULT sel = SendMessageA(cs_->combo, CB_GETCURSEL, 0, 0);
          if (sel != CB_ERR) {
            LRESULT n = SendMessageA(cs_->combo, CB_GETLBTEXTLEN, sel, 0);
            std::string t(static_cast<size_t>(n < 0 ? 0 : n) + 1, '\0');
            SendMessageA(cs_->combo, CB_GETLBTEXT, sel, reinterpret_cast<LPARAM>(t.data()));
            t.resize(static_cast<size_t>(n < 0 ? 0 : n));
            app.comSet->Combo_Com.text = t;
          }
        }
        return 0;
      }
      if ((id == kIdComOk && code == BN_CLICKED) || id == IDOK) {
        dispatch("RS232_Click", [&] { app.RS232_Click(); });
        return 0;
      }
      if (id == IDCANCEL) {
        PostMessageA(h, WM_CLOSE, 0, 0);
        return 0;
      }
      break;
    }
    case WM_CLOSE:
      // The close box destroys the dialog; the next use makes it anew.
      dispatch("COM_Set_Close", [&] { app.COM_Set_Close(); });
      return 0;
  }
  return DefWindowProcW(h, m, w, l);
}

LRESULT FrontEnd::form3Message(HWND h, UINT m, WPARAM w, LPARAM l) {
  switch (m) {
    case WM_CLOSE: return 0;  // no control box and no logic: only the App hides it
    case WM_SETCURSOR:
      if (BusyCursor(h, l)) return TRUE;
      break;
  }
  return DefWindowProcW(h, m, w, l);
}

}  // namespace upg::win32
