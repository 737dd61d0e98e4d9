#include "upgrader/win32/front_end.h"

#include <commctrl.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "upgrader/shell/app.h"
#include "upgrader/shell/run_catching.h"

namespace upg::win32 {

namespace {

enum class Kind { Form2 = 1, ComSet, Form3 };

std::string WindowText(HWND h) {
  int n = GetWindowTextLengthA(h);
  std::string s(static_cast<size_t>(n) + 1, '\0');
  n = GetWindowTextA(h, s.data(), n + 1);
  s.resize(static_cast<size_t>(n < 0 ? 0 : n));
  return s;
}

void SyncText(HWND h, const std::string& text) {
  if (h && WindowText(h) != text) SetWindowTextA(h, text.c_str());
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
};

struct FrontEnd::Form3Windows {
  HWND window = nullptr, Label1 = nullptr, Label3 = nullptr, Label2 = nullptr;
  HWND burnText = nullptr;  // the burn's phase, percentage and time left
  HWND toolText = nullptr;  // the tool's last lines
  std::vector<std::string> toolLines;
  bool topMost = false;
};

namespace {
// The tool has no window of its own: its last lines show in the progress
// window, below the elapsed time.
constexpr int kToolLinesShown = 3;
constexpr int kToolTextHeightPx = 48, kToolTextMarginPx = 8;
constexpr int kBurnTextHeightPx = 20;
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

  HINSTANCE inst = GetModuleHandleA(nullptr);
  for (const char* name : {kForm2Class, kComSetClass, kForm3Class}) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = Proc;
    wc.hInstance = inst;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = name;
    RegisterClassA(&wc);
  }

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
  for (auto& f : fonts_) DeleteObject(f.second);
}

HWND FrontEnd::mainWindow() const {
  return f2_ && IsWindowVisible(f2_->window) ? f2_->window : nullptr;
}

int FrontEnd::px(int twips) const { return MulDiv(twips, dpi_, 1440); }

HFONT FrontEnd::font(const Font& f) {
  const int tenths = static_cast<int>(std::lround(f.points * 100));
  auto key = std::make_tuple(f.name, tenths, f.bold);
  auto it = fonts_.find(key);
  if (it != fonts_.end()) return it->second;
  HFONT h = CreateFontA(-MulDiv(tenths, dpi_, 7200), 0, 0, 0, f.bold ? FW_BOLD : FW_NORMAL, 0, 0,
                        0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                        DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, f.name.c_str());
  fonts_[key] = h;
  return h;
}

namespace {

HWND Child(HWND parent, const char* cls, const std::string& text, DWORD style, int id, int x,
           int y, int w, int h, HFONT f) {
  HWND c = CreateWindowExA(0, cls, text.c_str(), WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                           GetModuleHandleA(nullptr), nullptr);
  if (c && f) SendMessageA(c, WM_SETFONT, reinterpret_cast<WPARAM>(f), FALSE);
  return c;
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

// The outer rectangle of a window whose client area is `w` x `h`.
SIZE Outer(DWORD style, DWORD exStyle, bool menu, int w, int h) {
  RECT r{0, 0, w, h};
  AdjustWindowRectEx(&r, style, menu, exStyle);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

}  // namespace

void FrontEnd::createForm2() {
  const Form2& f = app_->form2;
  f2_ = std::make_unique<Form2Windows>();
  // Fixed single border, a caption, no control box.
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_BORDER | WS_CLIPCHILDREN;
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
  SIZE outer = Outer(style, 0, true, px(f.client.width), px(f.client.height));
  HWND w = CreateWindowExA(0, kForm2Class, (f.caption + titleNote_).c_str(), style, px(f.client.left),
                           px(f.client.top), outer.cx, outer.cy, nullptr, f2_->menu,
                           GetModuleHandleA(nullptr), nullptr);
  f2_->window = w;
  SetWindowLongPtrA(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetPropA(w, "UpgraderKind", reinterpret_cast<HANDLE>(static_cast<INT_PTR>(Kind::Form2)));
  HFONT ui = font(f.font);
  HFONT sans = font(f.txtTxtSourceFilePath.font);
  auto at = [&](const Place& p, int dx, int dy, const char* cls, const std::string& text,
                DWORD st, int id, HFONT fnt) {
    return Child(w, cls, text, st, id, px(p.left + dx), px(p.top + dy), px(p.width), px(p.height),
                 fnt);
  };
  const int fx = f.Frame1.place.left, fy = f.Frame1.place.top;
  f2_->cmdTest = at(f.cmdTest.place, 0, 0, "BUTTON", f.cmdTest.caption,
                    BS_PUSHBUTTON | BS_MULTILINE | WS_TABSTOP, kIdCmdTest, ui);
  // WS_CLIPSIBLINGS: the box's painting leaves out the controls that lie
  // on it, which stand above it (it goes to the bottom once they exist).
  f2_->Frame1 = at(f.Frame1.place, 0, 0, "BUTTON", f.Frame1.caption,
                   BS_GROUPBOX | WS_CLIPSIBLINGS, kIdFrame1, ui);
  SetWindowSubclass(f2_->Frame1, GroupBoxProc, 1, 0);
  f2_->path = CreateWindowExA(WS_EX_CLIENTEDGE, "EDIT", f.txtTxtSourceFilePath.text.c_str(),
                              WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL | ES_READONLY,
                              px(fx + f.txtTxtSourceFilePath.place.left),
                              px(fy + f.txtTxtSourceFilePath.place.top),
                              px(f.txtTxtSourceFilePath.place.width),
                              px(f.txtTxtSourceFilePath.place.height), w,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(kIdPath)),
                              GetModuleHandleA(nullptr), nullptr);
  SendMessageA(f2_->path, WM_SETFONT, reinterpret_cast<WPARAM>(sans), FALSE);
  f2_->lblSize = at(f.lblSize.place, fx, fy, "STATIC", f.lblSize.caption, SS_LEFT | SS_NOPREFIX,
                    kIdLblSize, ui);
  f2_->bytes = at(f.Label1_0.place, fx, fy, "STATIC", f.Label1_0.caption, SS_LEFT | SS_NOPREFIX,
                  kIdBytes, ui);
  f2_->progress = at(f.ProgressBar1.place, fx, fy, PROGRESS_CLASSA, "", 0, kIdProgress, nullptr);
  SendMessageA(f2_->progress, PBM_SETRANGE32, 0, 100);
  f2_->cmdOpenFile1 = at(f.cmdOpenFile1.place, fx, fy, "BUTTON", f.cmdOpenFile1.caption,
                         BS_PUSHBUTTON | WS_TABSTOP, kIdCmdOpenFile1, ui);
  f2_->cmdUpgradeSW = at(f.cmdUpgradeSW.place, fx, fy, "BUTTON", f.cmdUpgradeSW.caption,
                         BS_PUSHBUTTON | WS_TABSTOP, kIdCmdUpgradeSW, ui);
  f2_->lblFileCount = at(f.lblFileCount.place, fx, fy, "STATIC", f.lblFileCount.caption,
                         SS_LEFT | SS_NOPREFIX, kIdLblFileCount, ui);
  // Below every other control, so that those inside it are drawn over it.
  // It takes no focus, so the tab order of the others stays as created.
  SetWindowPos(f2_->Frame1, HWND_BOTTOM, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOREDRAW);
}

void FrontEnd::createComSet() {
  const COM_Set& d = *app_->comSet;
  cs_ = std::make_unique<ComSetWindows>();
  cs_->state = &d;
  const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  SIZE outer = Outer(style, 0, false, px(d.client.width), px(d.client.height));
  HWND w = CreateWindowExA(0, kComSetClass, d.caption.c_str(), style, px(d.client.left),
                           px(d.client.top), outer.cx, outer.cy, nullptr, nullptr,
                           GetModuleHandleA(nullptr), nullptr);
  cs_->window = w;
  SetWindowLongPtrA(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetPropA(w, "UpgraderKind", reinterpret_cast<HANDLE>(static_cast<INT_PTR>(Kind::ComSet)));
  HFONT ui = font(d.font);
  cs_->Label8 = Child(w, "STATIC", d.Label8.caption, SS_RIGHT | SS_NOPREFIX, kIdLabel8,
                      px(d.Label8.place.left), px(d.Label8.place.top), px(d.Label8.place.width),
                      px(d.Label8.place.height), font(d.Label8.font));
  // An editable drop-down: the list below, the edit field on top.
  cs_->combo = Child(w, "COMBOBOX", "", CBS_DROPDOWN | WS_VSCROLL | WS_TABSTOP, kIdComboCom,
                     px(d.Combo_Com.place.left), px(d.Combo_Com.place.top),
                     px(d.Combo_Com.place.width), px(d.Combo_Com.place.height) + 200, ui);
  cs_->ok = Child(w, "BUTTON", d.RS232.caption, BS_PUSHBUTTON | WS_TABSTOP, kIdComOk,
                  px(d.RS232.place.left), px(d.RS232.place.top), px(d.RS232.place.width),
                  px(d.RS232.place.height), ui);
}

void FrontEnd::createForm3() {
  const Form3& f = *app_->form3;
  f3_ = std::make_unique<Form3Windows>();
  // A caption without a control box, kept out of the task bar.
  const DWORD style = WS_POPUP | WS_CAPTION | WS_BORDER;
  const DWORD ex = WS_EX_TOOLWINDOW;
  const int labelsHeight = px(f.client.height);
  SIZE outer = Outer(style, ex, false, px(f.client.width),
                     labelsHeight + kBurnTextHeightPx + kToolTextHeightPx + kToolTextMarginPx);
  HWND w = CreateWindowExA(ex, kForm3Class, f.caption.c_str(), style, CW_USEDEFAULT,
                           CW_USEDEFAULT, outer.cx, outer.cy, nullptr, nullptr,
                           GetModuleHandleA(nullptr), nullptr);
  f3_->window = w;
  SetWindowLongPtrA(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetPropA(w, "UpgraderKind", reinterpret_cast<HANDLE>(static_cast<INT_PTR>(Kind::Form3)));
  auto label = [&](const Label& l, int id) {
    return Child(w, "STATIC", l.caption, SS_LEFT | SS_NOPREFIX, id, px(l.place.left),
                 px(l.place.top), px(l.place.width), px(l.place.height), font(l.font));
  };
  f3_->Label1 = label(f.Label1, kIdForm3Label1);
  f3_->Label3 = label(f.Label3, kIdForm3Label3);
  f3_->Label2 = label(f.Label2, kIdForm3Label2);
  f3_->burnText = Child(w, "STATIC", "", SS_LEFT | SS_NOPREFIX, kIdForm3BurnText, kToolTextMarginPx,
                        labelsHeight, px(f.client.width) - 2 * kToolTextMarginPx, kBurnTextHeightPx,
                        font(Font{}));
  f3_->toolText = Child(w, "STATIC", "", SS_LEFT | SS_NOPREFIX, kIdForm3ToolText, kToolTextMarginPx,
                        labelsHeight + kBurnTextHeightPx, px(f.client.width) - 2 * kToolTextMarginPx,
                        kToolTextHeightPx, font(Font{}));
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
  if (self) {
    switch (static_cast<Kind>(reinterpret_cast<INT_PTR>(GetPropA(h, "UpgraderKind")))) {
      case Kind::Form2: return self->form2Message(h, m, w, l);
      case Kind::ComSet: return self->comSetMessage(h, m, w, l);
      case Kind::Form3: return self->form3Message(h, m, w, l);
    }
  }
  return DefWindowProcA(h, m, w, l);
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
        case kIdCmdUpgradeSW:
          dispatch("cmdUpgradeSW_Click", [&] { app.cmdUpgradeSW_Click(); });
          return 0;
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
  return DefWindowProcA(h, m, w, l);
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
  return DefWindowProcA(h, m, w, l);
}

LRESULT FrontEnd::form3Message(HWND h, UINT m, WPARAM w, LPARAM l) {
  switch (m) {
    case WM_CLOSE: return 0;  // no control box and no logic: only the App hides it
    case WM_SETCURSOR:
      if (BusyCursor(h, l)) return TRUE;
      break;
  }
  return DefWindowProcA(h, m, w, l);
}

}  // namespace upg::win32
