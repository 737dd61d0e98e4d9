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
//                   prints "BOX <text>" and answers it
//   enabled:<caption>  prints "ENABLED <caption> <0|1>" of a main-window button
// Status 1 when a step's window never came.
//
// Every text is read with WM_GETTEXT sent to the window: GetWindowText on a
// window of another process returns only the text stored at its creation,
// which for a control (the port field's edit box) is not what it shows.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "upgrader/win32/front_end.h"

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
    char text[4096] = {};
    GetDlgItemTextA(b, 0xFFFF, text, sizeof text);
    std::printf("BOX %s\n", text);
    const std::string a = s.substr(4);
    const int id = a == "yes" ? IDYES : a == "no" ? IDNO : IDOK;
    HWND button = GetDlgItem(b, id);
    if (!button) return false;
    PostMessageA(button, BM_CLICK, 0, 0);
    // Until the box has gone, a second "box" step must not find it again.
    for (int i = 0; i < 100 && IsWindow(b); ++i) Sleep(50);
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
