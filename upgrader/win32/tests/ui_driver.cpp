// Drives the upgrader's windows from outside, as a user would, for the Wine
// tests. Steps run in order, each waiting up to 30 s for what it needs:
//   main            the main window appears; prints "CAPTION <text>"
//   menu:<id>       chooses a menu item of the main window
//   port-ok         the port dialog shows; presses its OK button
//   port-hidden     the port dialog is (or becomes) hidden
//   box:<yes|no|ok> a message box titled "Firmware Upgrade Tool" shows;
//                   prints "BOX <text>" and answers it
//   enabled:<caption>  prints "ENABLED <caption> <0|1>" of a main-window button
// Status 1 when a step's window never came.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "upgrader/win32/front_end.h"

namespace {

HWND mainWindow = nullptr;

template <typename F>
HWND WaitFor(F find) {
  for (int i = 0; i < 300; ++i) {
    if (HWND h = find()) return h;
    Sleep(100);
  }
  return nullptr;
}

std::string Text(HWND h) {
  char buf[2048] = {};
  GetWindowTextA(h, buf, sizeof buf);
  return buf;
}

bool Step(const std::string& s) {
  using namespace upg::win32;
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
  if (s == "port-ok") {
    HWND d = WaitFor([] {
      HWND h = FindWindowA(kComSetClass, nullptr);
      return h && IsWindowVisible(h) ? h : nullptr;
    });
    if (!d) return false;
    // The field's text is that of the edit control inside the combo box.
    HWND combo = GetDlgItem(d, kIdComboCom);
    HWND edit = FindWindowExA(combo, nullptr, "Edit", nullptr);
    std::printf("PORTDIALOG %s field %s\n", Text(d).c_str(), Text(edit ? edit : combo).c_str());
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
