// The names in settings.ini: the file, and the section and key of each
// value the upgrader remembers there; and the other file the folder in use
// holds by a fixed name, the ISP tool's log.
#pragma once

namespace upg {

inline constexpr const char* kSettingsFile = "settings.ini";
// The ISP tool's protocol log, which it writes in its working folder.
inline constexpr const char* kLogFile = "log.txt";
// [RS232Set] COM: the port number.
inline constexpr const char* kPortSection = "RS232Set";
inline constexpr const char* kPortKey = "COM";
// [PATH] FILE: the upgrade list file last chosen.
inline constexpr const char* kListSection = "PATH";
inline constexpr const char* kListKey = "FILE";
// [ISP] VERIFY: how the burn is verified (0, checksum, data; 1 is checksum).
inline constexpr const char* kVerifySection = "ISP";
inline constexpr const char* kVerifyKey = "VERIFY";

}  // namespace upg
