// upgrader: the projector firmware upgrade tool's window program (Win32).
#include <windows.h>

#include "upgrader/shell/app.h"
#include "upgrader/win32/data_folder.h"
#include "upgrader/win32/folder_lock.h"
#include "upgrader/win32/front_end.h"
#include "upgrader/win32/program_folder.h"
#include "wintext/utf16.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // The folder in use: the program folder when it can be written, else the
  // user's own (a program folder under Program Files).
  const std::string program = upg::win32::ModuleFolder();
  const upg::win32::DataFolder inUse =
      upg::win32::ChooseDataFolder(program, upg::win32::LocalAppData());
  // One upgrader per folder in use (settings.ini, log.txt), before any
  // window or port; held until the process ends.
  upg::FolderLock lock;
  if (const std::string refusal = upg::ClaimFolderInUse(inUse, lock); !refusal.empty()) {
    MessageBoxW(nullptr, wintext::TextW(refusal).c_str(), wintext::TextW(upg::kTitle).c_str(),
                MB_OK | MB_ICONERROR);
    return upg::kFolderRefusedStatus;
  }

  // Run from a folder of the user's own, the ISP tool is told the flash
  // driver by its full path in the program folder: the short form of that
  // folder keeps the blanks of "Program Files" out of its arguments.
  const std::string toolFolder =
      inUse.folder == program ? program : upg::win32::ShortPathOf(program);
  upg::win32::FrontEnd frontEnd(toolFolder, inUse.folder);
  frontEnd.start();
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    if (frontEnd.preTranslate(msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return 0;
}
