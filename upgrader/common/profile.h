// settings.ini access in the usual profile format: "[section]" headers
// followed by "key=value" lines.
//
// Reading and writing follow the Windows private-profile functions:
// section and key names compare without regard to letter case, blanks
// around names and values are not part of them, a value arrives cut to
// 1023 characters, and a missing file, section or key gives the default.
// Writing creates what is missing, replaces an existing value and leaves
// every other byte of the file as it was (other sections, comments, line
// ends, a byte-order mark). A write goes to a temporary file in the same
// folder that is then renamed over the old one, so a failed write never
// leaves a damaged file behind.
//
// Only a regular file, or a symbolic link to one, is a settings file.
// Anything else at the path (a folder, a FIFO, a device, a socket) reads as
// a missing file, so every read gives its default without waiting, and is
// never opened for writing nor replaced: a write to it fails. A write to a
// link to a regular file reads the link's target and puts the new file in
// the link's place; the target itself is never changed.
//
// Where the platform has no profile functions of its own, the text work
// (finding a value, making the text of a write) is profile_text.h's, over
// strings.
#pragma once

#include <cstddef>
#include <string>

namespace upg {

// Longest value a read returns (the callers' buffer holds 1024 characters
// with the terminating NUL).
constexpr std::size_t kProfileValueMax = 1023;

// Files larger than this are not parsed beyond this size, and are not
// rewritten (a write to one fails, leaving it untouched).
constexpr std::size_t kProfileFileMax = 4u << 20;

// The value of `key` in `section` of `file`, blanks around it removed, cut
// at an embedded NUL and to kProfileValueMax characters; `def` (cut the
// same way) when the file, the section or the key is missing.
std::string GetProfileString(const std::string& section, const std::string& key,
                             const std::string& def, const std::string& file);

// Sets `key` in `section` of `file` to `value`. False when nothing was
// written: the file could not be read or replaced, or a name or the value
// holds a line break or NUL (which would change the file's structure), a
// section name holds ']', or a key holds '=' or begins with '['. The old file
// is then intact.
bool WriteProfileString(const std::string& section, const std::string& key,
                        const std::string& value, const std::string& file);

}  // namespace upg
