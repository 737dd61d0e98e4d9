// Drives the upgrader's windows from outside, as a user would, for the Wine
// tests. Steps run in order, each waiting for what it needs (30 s unless a
// "wait" step said otherwise):
//   wait:<seconds>  how long the following steps wait for their window
//   main            the main window appears; prints "CAPTION <text>"
//   menu:<id>       chooses a menu item of the main window
//   click:<caption> clicks a button of the main window
//   port-field      the port dialog shows; prints "PORTDIALOG <caption> field <text>"
//   port-type:<text> types the text into the port field, as over the keyboard
//   port-ok         presses the port dialog's OK button
//   port-hidden     the port dialog is (or becomes) hidden
//   box:<yes|no|ok> a message box titled "Firmware Upgrade Tool" shows;
//                   prints "BOX <text>" and answers it; a task dialog (a
//                   message with a detail) prints "BOX <main instruction>"
//                   and "DETAIL <line>" for each line of its content
//   enabled:<caption>  prints "ENABLED <caption> <0|1>" of a main-window button
//   path-text       prints "PATH <text>" of the main window's list path box,
//                   read as Unicode and printed in UTF-8
//   progress-window the progress window shows; prints "PROGRESS <dx> <dy>",
//                   its centre less the main window's centre, in pixels
//   burn-line       while the progress window shows, prints "BURN <text>" for
//                   each new text of its burn line (phase, percentage, time
//                   left), until the window hides
//   frame-colour    reads back from the screen the pixels of a grid inside the
//                   "Upgrade Projector Software" group box, leaving out those
//                   under its neighbouring controls and its caption; prints
//                   "FRAME <points> face <n> black <n> other <n>" (button-face
//                   colour, black, anything else) and "FRAME-SAMPLE <RRGGBB>"
//                   for the first point that is not the button-face colour
//   layout:<main|port|progress> prints "CLIENT <w> <h>" of the window and
//                   "RECT <id> <x> <y> <w> <h>" of each control, in the
//                   window's client coordinates
//   dpi:<main|port|progress>:<dpi> sends WM_DPICHANGED with that DPI and a suggested
//                   rectangle at the window's place, as the system does
//                   when the window moves to a monitor of that scale
// Status 1 when a step's window never came.
//
// Every text is read with WM_GETTEXT sent to the window: GetWindowText on a
// window of another process returns only the text stored at its creation,
// which for a control (the port field's edit box) is not what it shows.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "upgrader/win32/front_end.h"
#include "wintext/utf16.h"

namespace {

HWND mainWindow = nullptr;
int waitSteps = 300;  // of 100 ms

template <typename F>
HWND WaitFor(F find) {
  for (int i = 0; i < waitSteps; ++i) {
    if (HWND h = find()) return h;
    Sleep(100);
  }
  return nullptr;
}

// Waits for the window's thread to answer (it may still be busy starting).
bool Send(HWND h, UINT m, WPARAM w, LPARAM l) {
  DWORD_PTR got = 0;
  return SendMessageTimeoutA(h, m, w, l, SMTO_NORMAL, 20000, &got) != 0;
}

std::string Text(HWND h) {
  char buf[4096] = {};
  if (!Send(h, WM_GETTEXT, sizeof buf, reinterpret_cast<LPARAM>(buf))) return "<no answer>";
  buf[sizeof buf - 1] = '\0';
  return buf;
}

// The text as the window holds it in Unicode, in UTF-8.
std::string UnicodeText(HWND h) {
  wchar_t buf[4096] = {};
  DWORD_PTR got = 0;
  if (!SendMessageTimeoutW(h, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(buf), SMTO_NORMAL, 20000,
                           &got))
    return "<no answer>";
  buf[4095] = L'\0';
  return wintext::ToUtf8(buf);
}

// The texts of a dialog's static controls that have one, in the order of
// its child windows: a task dialog's main instruction, then its content.
std::vector<std::string> StaticTexts(HWND dialog) {
  std::vector<HWND> statics;
  EnumChildWindows(
      dialog,
      [](HWND h, LPARAM l) -> BOOL {
        char cls[32] = {};
        GetClassNameA(h, cls, sizeof cls);
        if (lstrcmpiA(cls, "Static") == 0) reinterpret_cast<std::vector<HWND>*>(l)->push_back(h);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&statics));
  std::vector<std::string> texts;
  for (HWND h : statics) {
    std::string t = Text(h);
    if (!t.empty()) texts.push_back(t);
  }
  return texts;
}

HWND ShownPortDialog() {
  return WaitFor([] {
    HWND h = FindWindowA(upg::win32::kComSetClass, nullptr);
    return h && IsWindowVisible(h) ? h : nullptr;
  });
}

// The edit box of the port field's drop-down combo box.
HWND PortEdit(HWND dialog) {
  HWND combo = GetDlgItem(dialog, upg::win32::kIdComboCom);
  return combo ? FindWindowExA(combo, nullptr, "Edit", nullptr) : nullptr;
}

// True when the screen point lies on a visible child of `parent` other than
// `except`.
bool UnderAnotherChild(HWND parent, HWND except, POINT pt) {
  for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    if (c == except || !IsWindowVisible(c)) continue;
    RECT r;
    if (GetWindowRect(c, &r) && PtInRect(&r, pt)) return true;
  }
  return false;
}

// The main window comes to the top and is given time to paint, then a grid
// of points inside the group box is copied off the screen (what the user
// sees, not what the window would draw when asked) into a 32-bit DIB.
bool FrameColour() {
  if (!mainWindow) return false;
  HWND frame = GetDlgItem(mainWindow, upg::win32::kIdFrame1);
  if (!frame) return false;
  SetWindowPos(mainWindow, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
  SetForegroundWindow(mainWindow);
  RedrawWindow(mainWindow, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
  Sleep(1500);
  RECT fr;
  if (!GetWindowRect(frame, &fr)) return false;
  const int w = fr.right - fr.left, h = fr.bottom - fr.top;
  if (w < 40 || h < 40) return false;

  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;  // top-down rows
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!dib || !bits) return false;
  HGDIOBJ old = SelectObject(mem, dib);
  const bool copied = BitBlt(mem, 0, 0, w, h, screen, fr.left, fr.top, SRCCOPY) != FALSE;
  GdiFlush();
  SelectObject(mem, old);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  if (!copied) {
    DeleteObject(dib);
    return false;
  }

  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  const auto* px = static_cast<const uint32_t*>(bits);
  int points = 0, faces = 0, blacks = 0, others = 0;
  uint32_t sample = 0;
  bool sampled = false;
  // Inside the frame line and below its caption: 12 px in from each side.
  for (int y = 24; y < h - 12; y += 4) {
    for (int x = 12; x < w - 12; x += 4) {
      POINT pt{fr.left + x, fr.top + y};
      if (UnderAnotherChild(mainWindow, frame, pt)) continue;
      const uint32_t v = px[static_cast<size_t>(y) * w + x] & 0xFFFFFF;  // 0x00RRGGBB
      const COLORREF c = RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
      ++points;
      if (c == face) {
        ++faces;
        continue;
      }
      if (c == RGB(0, 0, 0))
        ++blacks;
      else
        ++others;
      if (!sampled) sample = v, sampled = true;
    }
  }
  DeleteObject(dib);
  std::printf("FRAME %d face %d black %d other %d\n", points, faces, blacks, others);
  if (sampled) std::printf("FRAME-SAMPLE %06X\n", static_cast<unsigned>(sample));
  return points > 0;
}

HWND Target(const std::string& which) {
  if (which == "main") return mainWindow;
  if (which == "port") return ShownPortDialog();
  // The progress window stays once made, shown or hidden.
  if (which == "progress") return FindWindowA(upg::win32::kForm3Class, nullptr);
  return nullptr;
}

bool Layout(HWND w) {
  RECT c;
  if (!w || !GetClientRect(w, &c)) return false;
  std::printf("CLIENT %ld %ld\n", c.right, c.bottom);
  for (HWND k = GetWindow(w, GW_CHILD); k; k = GetWindow(k, GW_HWNDNEXT)) {
    RECT r;
    if (!GetWindowRect(k, &r)) return false;
    MapWindowPoints(nullptr, w, reinterpret_cast<POINT*>(&r), 2);
    std::printf("RECT %d %ld %ld %ld %ld\n", GetDlgCtrlID(k), r.left, r.top, r.right - r.left,
                r.bottom - r.top);
  }
  return true;
}

// WM_DPICHANGED carries a pointer to the suggested rectangle, which must be
// readable in the window's process: the rectangle is written into memory
// taken there, and into the same addresses here too, for a system that
// copies the rectangle across itself.
bool DpiChanged(HWND w, int dpi) {
  RECT now;
  DWORD pid = 0;
  if (!w || !GetWindowRect(w, &now) || !GetWindowThreadProcessId(w, &pid)) return false;
  const RECT suggested{now.left, now.top, now.left + MulDiv(now.right - now.left, dpi, 96),
                       now.top + MulDiv(now.bottom - now.top, dpi, 96)};
  HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, pid);
  if (!process) return false;
  void* remote = VirtualAllocEx(process, nullptr, sizeof suggested, MEM_RESERVE | MEM_COMMIT,
                                PAGE_READWRITE);
  SIZE_T written = 0;
  bool ok = remote && WriteProcessMemory(process, remote, &suggested, sizeof suggested, &written) &&
            written == sizeof suggested;
  void* local = ok ? VirtualAlloc(remote, sizeof suggested, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE)
                   : nullptr;
  if (local == remote) std::memcpy(local, &suggested, sizeof suggested);
  ok = ok && Send(w, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(remote));
  if (local) VirtualFree(local, 0, MEM_RELEASE);
  if (remote) VirtualFreeEx(process, remote, 0, MEM_RELEASE);
  CloseHandle(process);
  return ok;
}

bool Step(const std::string& s) {
  using namespace upg::win32;
  if (s.rfind("wait:", 0) == 0) {
    waitSteps = std::stoi(s.substr(5)) * 10;
    return true;
  }
  if (s == "main") {
    mainWindow = WaitFor([] {
      HWND h = FindWindowA(kForm2Class, nullptr);
      return h && IsWindowVisible(h) ? h : nullptr;
    });
    if (!mainWindow) return false;
    std::printf("CAPTION %s\n", Text(mainWindow).c_str());
    return true;
  }
  if (s.rfind("menu:", 0) == 0) {
    if (!mainWindow) return false;
    PostMessageA(mainWindow, WM_COMMAND, MAKEWPARAM(std::stoi(s.substr(5)), 0), 0);
    return true;
  }
  if (s.rfind("click:", 0) == 0) {
    if (!mainWindow) return false;
    HWND c = FindWindowExA(mainWindow, nullptr, "Button", s.substr(6).c_str());
    if (!c) return false;
    PostMessageA(c, BM_CLICK, 0, 0);
    return true;
  }
  if (s == "port-field") {
    HWND d = ShownPortDialog();
    HWND edit = d ? PortEdit(d) : nullptr;
    if (!edit) return false;
    std::printf("PORTDIALOG %s field %s\n", Text(d).c_str(), Text(edit).c_str());
    return true;
  }
  if (s.rfind("port-type:", 0) == 0) {
    HWND d = ShownPortDialog();
    HWND edit = d ? PortEdit(d) : nullptr;
    if (!edit) return false;
    // Select all, then one WM_CHAR per character: the edit box reports the
    // change (EN_CHANGE, which the combo box passes on as CBN_EDITCHANGE) as
    // for keystrokes. WM_SETTEXT would not: an edit box inside a combo box
    // reports no change made that way.
    if (!Send(edit, EM_SETSEL, 0, -1)) return false;
    for (char c : s.substr(10))
      if (!Send(edit, WM_CHAR, static_cast<unsigned char>(c), 1)) return false;
    return true;
  }
  if (s == "port-ok") {
    HWND d = ShownPortDialog();
    if (!d) return false;
    PostMessageA(GetDlgItem(d, kIdComOk), BM_CLICK, 0, 0);
    return true;
  }
  if (s == "port-hidden") {
    return WaitFor([] {
             HWND h = FindWindowA(kComSetClass, nullptr);
             return h && !IsWindowVisible(h) ? h : nullptr;
           }) != nullptr;
  }
  if (s.rfind("box:", 0) == 0) {
    HWND b = WaitFor([] { return FindWindowA("#32770", "Firmware Upgrade Tool"); });
    if (!b) return false;
    if (HWND message = GetDlgItem(b, 0xFFFF)) {
      std::printf("BOX %s\n", Text(message).c_str());
    } else {
      const std::vector<std::string> texts = StaticTexts(b);
      if (texts.empty()) return false;
      std::printf("BOX %s\n", texts[0].c_str());
      for (size_t i = 1; i < texts.size(); ++i) {
        std::string rest = texts[i];
        for (size_t at = 0;;) {
          const size_t nl = rest.find('\n', at);
          std::string line = rest.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
          if (!line.empty() && line.back() == '\r') line.pop_back();
          std::printf("DETAIL %s\n", line.c_str());
          if (nl == std::string::npos) break;
          at = nl + 1;
        }
      }
    }
    const std::string a = s.substr(4);
    const int id = a == "yes" ? IDYES : a == "no" ? IDNO : IDOK;
    HWND button = GetDlgItem(b, id);
    if (!button) return false;
    PostMessageA(button, BM_CLICK, 0, 0);
    // Until the box has gone, a second "box" step must not find it again.
    for (int i = 0; i < 100 && IsWindow(b); ++i) Sleep(50);
    return true;
  }
  if (s == "frame-colour") return FrameColour();
  if (s.rfind("layout:", 0) == 0) return Layout(Target(s.substr(7)));
  if (s.rfind("dpi:", 0) == 0) {
    const size_t colon = s.find(':', 4);
    if (colon == std::string::npos) return false;
    return DpiChanged(Target(s.substr(4, colon - 4)), std::stoi(s.substr(colon + 1)));
  }
  if (s == "progress-window") {
    if (!mainWindow) return false;
    HWND p = WaitFor([] {
      HWND h = FindWindowA(kForm3Class, nullptr);
      return h && IsWindowVisible(h) ? h : nullptr;
    });
    RECT m, r;
    if (!p || !GetWindowRect(mainWindow, &m) || !GetWindowRect(p, &r)) return false;
    std::printf("PROGRESS %ld %ld\n", ((r.left + r.right) - (m.left + m.right)) / 2,
                ((r.top + r.bottom) - (m.top + m.bottom)) / 2);
    return true;
  }
  if (s == "burn-line") {
    HWND p = FindWindowA(kForm3Class, nullptr);
    if (!p) return false;
    std::string shown;
    for (int i = 0; i < 1200 && IsWindowVisible(p); ++i) {
      const std::string text = Text(GetDlgItem(p, upg::win32::kIdForm3BurnText));
      if (!text.empty() && text != shown) std::printf("BURN %s\n", text.c_str());
      shown = text;
      Sleep(50);
    }
    return true;
  }
  if (s == "path-text") {
    if (!mainWindow) return false;
    std::printf("PATH %s\n", UnicodeText(GetDlgItem(mainWindow, upg::win32::kIdPath)).c_str());
    return true;
  }
  if (s.rfind("enabled:", 0) == 0) {
    if (!mainWindow) return false;
    HWND c = FindWindowExA(mainWindow, nullptr, "Button", s.substr(8).c_str());
    if (!c) return false;
    std::printf("ENABLED %s %d\n", s.substr(8).c_str(), IsWindowEnabled(c) ? 1 : 0);
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    bool ok = Step(argv[i]);
    std::fflush(stdout);
    if (!ok) {
      std::printf("STEP FAILED %s\n", argv[i]);
      return 1;
    }
  }
  return 0;
}
