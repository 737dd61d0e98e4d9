#pragma once

#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <optional>
#include <string>

#include "upgrader/common/host.h"

namespace upg::win32 {

// A task dialog for a message with a detail: the text as the main
// instruction, the detail as the content, the message box's buttons,
// default button and icon. The strings the configuration points into.
// The owner window is left to the caller.
struct TaskDialogSetup {
  TaskDialogSetup(const std::string& text, const std::string& title, MsgIcon icon,
                  MsgButtons buttons, const std::string& detail);
  TaskDialogSetup(const TaskDialogSetup&) = delete;
  TaskDialogSetup& operator=(const TaskDialogSetup&) = delete;

  std::wstring title, instruction, content;
  TASKDIALOGCONFIG config{};
};

class Win32MessageBoxHost : public MessageBoxHost {
 public:
  // A message with a detail shows as a task dialog (TaskDialogSetup); where
  // the system has none, and for a message without a detail, as a message
  // box with the detail as its second paragraph, below the text.
  MsgResult show(const std::string& text, const std::string& title, MsgIcon icon,
                 MsgButtons buttons, const std::string& detail = {}) override;
  std::function<HWND()> owner;
  std::function<void()> before;  // the windows are synced before the box shows
};

class Win32FileDialogHost : public FileDialogHost {
 public:
  std::optional<std::string> showOpen(const FileDialogRequest& request) override;
  std::function<HWND()> owner;
  std::function<void()> before;
};

// The MessageBoxA style for an icon and a button set.
UINT MessageBoxStyle(MsgIcon icon, MsgButtons buttons);
// The MessageBoxA text: `text`, and `detail` as a paragraph of its own.
std::string MessageBoxBody(const std::string& text, const std::string& detail);

}  // namespace upg::win32
