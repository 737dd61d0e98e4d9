// upgrader: the projector firmware upgrade tool's window program (Win32).
#include <windows.h>

#include "upgrader/win32/front_end.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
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
