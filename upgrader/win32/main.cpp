// upgrader: the projector firmware upgrade tool's window program (Win32).
#include <windows.h>

#include "upgrader/shell/app.h"
#include "upgrader/win32/folder_lock.h"
#include "upgrader/win32/front_end.h"
#include "upgrader/win32/win32_hosts.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // One upgrader per program folder (settings.ini, log.txt), before any
  // window or port; held until the process ends.
  const std::string folder = upg::win32::ModuleFolder();
  upg::win32::FolderLock lock;
  if (lock.take(folder) != upg::win32::FolderLock::Result::Locked) {
    MessageBoxA(nullptr, lock.message(folder).c_str(), upg::kTitle, MB_OK | MB_ICONERROR);
    return 3;
  }

  upg::win32::FrontEnd frontEnd;
  frontEnd.start();
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    if (frontEnd.preTranslate(msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return 0;
}
