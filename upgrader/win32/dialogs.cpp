/*
 * Shows messages and the open-file dialog through the system's own windows. A message with a
 * detail is tried as a task dialog first, set up by TaskDialogSetup; when there is none or it
 * fails, the same message goes to a message box. Both hosts run `before` first and ask `owner` for
 * the parent window after it, so a window that callback shows or hides is taken into account.
 */
#include "upgrader/win32/dialogs.h"

#include <commctrl.h>
#include <commdlg.h>

#include "wintext/utf16.h"

namespace upg::win32 {

UINT MessageBoxStyle(MsgIcon icon, MsgButtons buttons) {
  // Enter pressed at once answers No, as nDefaultButton does in the task dialog.
  UINT style = buttons == MsgButtons::YesNo ? (MB_YESNO | MB_DEFBUTTON2) : MB_OK;
  switch (icon) {
    case MsgIcon::Error: style |= MB_ICONERROR; break;
    case MsgIcon::Information: style |= MB_ICONINFORMATION; break;
    case MsgIcon::Question: style |= MB_ICONQUESTION; break;
    case MsgIcon::None: break;
  }
  return style;
}

std::string MessageBoxBody(const std::string& text, const std::string& detail) {
  return detail.empty() ? text : text + "\r\n\r\n" + detail;
}

namespace {

using TaskDialogFunction = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

// TaskDialogIndirect of the common controls the program runs with: version
// 6, which its manifest asks for and which is loaded already (the windows
// use it). Null where the system has none.
TaskDialogFunction FindTaskDialog() {
  // Finds the library without loading it or adding a reference, so nothing is freed afterwards.
  HMODULE controls = GetModuleHandleA("comctl32.dll");
  if (!controls) return nullptr;
  return reinterpret_cast<TaskDialogFunction>(
      reinterpret_cast<void (*)()>(GetProcAddress(controls, "TaskDialogIndirect")));
}

}  // namespace

TaskDialogSetup::TaskDialogSetup(const std::string& text, const std::string& titleText,
                                 MsgIcon icon, MsgButtons buttons, const std::string& detail)
    : title(wintext::TextW(titleText)), instruction(wintext::TextW(text)), content(wintext::TextW(detail)) {
  TASKDIALOGCONFIG& c = config;
  c.cbSize = sizeof c;
  c.dwFlags = TDF_POSITION_RELATIVE_TO_WINDOW;
  // These pointers lead into this object's own strings, so it must outlive the dialog call and the
  // strings must not change before it.
  c.pszWindowTitle = title.c_str();
  c.pszMainInstruction = instruction.c_str();
  c.pszContent = content.c_str();
  if (buttons == MsgButtons::YesNo) {
    c.dwCommonButtons = TDCBF_YES_BUTTON | TDCBF_NO_BUTTON;
    c.nDefaultButton = IDNO;
  } else {
    c.dwCommonButtons = TDCBF_OK_BUTTON;
    c.nDefaultButton = IDOK;
  }
  switch (icon) {
    case MsgIcon::Error: c.pszMainIcon = TD_ERROR_ICON; break;
    case MsgIcon::Information: c.pszMainIcon = TD_INFORMATION_ICON; break;
    case MsgIcon::Question:
      // The task dialog has no question icon of its own: the system's.
      c.dwFlags |= TDF_USE_HICON_MAIN;
      // hMainIcon shares its storage with pszMainIcon; the flag set above makes the dialog read it
      // as a handle.
      c.hMainIcon = LoadIconA(nullptr, reinterpret_cast<LPCSTR>(IDI_QUESTION));
      break;
    case MsgIcon::None: break;
  }
}

MsgResult Win32MessageBoxHost::show(const std::string& text, const std::string& title,
                                    MsgIcon icon, MsgButtons buttons, const std::string& detail) {
  if (before) before();
  HWND h = owner ? owner() : nullptr;
  // 0 is no button's id: it means that nothing has been answered yet, and leads to the message box
  // below.
  int r = 0;
  const TaskDialogFunction taskDialog = detail.empty() ? nullptr : FindTaskDialog();
  if (taskDialog) {
    TaskDialogSetup setup(text, title, icon, buttons, detail);
    setup.config.hwndParent = h;
    if (FAILED(taskDialog(&setup.config, &r, nullptr, nullptr))) r = 0;
  }
  // No detail, or no task dialog to show it in: a message box, the detail
  // as its second paragraph.
  if (r == 0) {
    const std::string body = MessageBoxBody(text, detail);
    r = MessageBoxW(h, wintext::TextW(body).c_str(), wintext::TextW(title).c_str(),
                    MessageBoxStyle(icon, buttons));
  }
  // Only IDYES counts as Yes; a message box that failed returns 0 and so gives No.
  if (buttons == MsgButtons::YesNo) return r == IDYES ? MsgResult::Yes : MsgResult::No;
  return MsgResult::Ok;
}

std::optional<std::string> Win32FileDialogHost::showOpen(const FileDialogRequest& request) {
  if (before) before();
  // "desc|pattern|desc|pattern" becomes the NUL-separated list, doubly ended.
  std::wstring filter = wintext::TextW(request.filter);
  for (wchar_t& c : filter)
    if (c == L'|') c = L'\0';
  // "Lists|*.txt" ends as Lists, NUL, *.txt, NUL, NUL: the first one added closes the last
  // pattern, the second the list.
  filter.push_back(L'\0');
  filter.push_back(L'\0');

  std::wstring initialDir = wintext::PathW(request.initialDir);
  const DWORD attrs = initialDir.empty() ? INVALID_FILE_ATTRIBUTES
                                         : GetFileAttributesW(initialDir.c_str());
  // A path that names a file is cut to its folder: C:\fw\list.txt gives C:\fw. One that does not
  // exist is passed on as it is.
  if (attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
    const size_t slash = initialDir.find_last_of(L'\\');
    initialDir = slash == std::wstring::npos ? std::wstring() : initialDir.substr(0, slash);
  }

  std::wstring file(MAX_PATH * 4, L'\0');
  // copy adds no terminator: the zero fill supplies it, and the last place is kept free, so a
  // longer name is cut at 1,039 characters.
  wintext::PathW(request.fileName).copy(file.data(), file.size() - 1);
  OPENFILENAMEW ofn;
  ZeroMemory(&ofn, sizeof ofn);
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner ? owner() : nullptr;
  ofn.lpstrFilter = filter.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = static_cast<DWORD>(file.size());
  ofn.lpstrInitialDir = initialDir.empty() ? nullptr : initialDir.c_str();
  ofn.Flags = static_cast<DWORD>(request.flags);
  // Cancelling and a failure of the dialog look the same to the caller: no file.
  if (!GetOpenFileNameW(&ofn)) return std::nullopt;
  return wintext::ToUtf8(file.c_str());
}

}  // namespace upg::win32
