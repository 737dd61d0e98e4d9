/*
 * Fetches the system's text for an error code and trims it to fit inside a longer message.
 */
#include "upgrader/win32/system_message.h"

#include "wintext/utf16.h"

namespace upg::win32 {

std::string SystemMessage(DWORD code) {
  wchar_t buf[256] = {};
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           code, 0, buf, 256, nullptr);
  // On failure `n` is 0, so the text is empty and the number is used.
  std::string text = wintext::ToUtf8(std::wstring_view(buf, n));
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == '.'))
    text.pop_back();
  return text.empty() ? "error " + std::to_string(code) : text;
}

}  // namespace upg::win32
