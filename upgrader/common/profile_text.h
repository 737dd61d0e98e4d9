// The text work of settings.ini, over the file's bytes held in a string:
// finding a value, and making the text that a write leaves behind. The
// file part (reading the file, replacing it) is the platform's; see
// profile.h for the rules both follow.
#pragma once

#include <optional>
#include <string>

#include "upgrader/common/profile.h"

namespace upg {

// What a caller's 1024-character buffer would hold of `value`: up to the
// first NUL, at most kProfileValueMax characters.
std::string CutProfileValue(std::string value);

// The value of `key` in `section` of `text` (names compared without regard
// to letter case, blanks around names and the value dropped), cut as
// CutProfileValue does; `def`, cut the same way, when the section or the
// key is missing.
std::string ProfileValue(const std::string& text, const std::string& section,
                         const std::string& key, const std::string& def);

// False for names and values a write refuses: an empty section or key
// (blanks aside), a line break or NUL anywhere, ']' in the section, '=' in
// the key, or a key that begins with '['.
bool ProfileWriteAllowed(const std::string& section, const std::string& key,
                         const std::string& value);

// `text` with `key` in `section` set to `value`: an existing value replaced
// between its blanks, a missing key added after the last line of the
// section's first occurrence, a missing section added at the end, in the
// line end the text already uses (CR LF in an empty text). Every other byte
// stays as it was. Nothing when ProfileWriteAllowed refuses the write.
std::optional<std::string> ProfileTextWithValue(const std::string& text,
                                                const std::string& section,
                                                const std::string& key,
                                                const std::string& value);

}  // namespace upg
