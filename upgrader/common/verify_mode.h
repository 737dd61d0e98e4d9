// How the scaler burn is verified, and the few texts each mode has: the
// ISP tool's option, the value remembered as [ISP] VERIFY in settings.ini
// and the console option that asks for it.
//
// Data reads the flash back and compares every byte (vt5280isp -v): the
// only check that proves the flash holds the image. Checksum compares one
// 16-bit word sum per KiB (vt5280isp -x): quick, but two bit errors that
// keep a sum pass it, just as they pass the frame checksum during the burn.
#pragma once

#include <cctype>
#include <string>

namespace upg {

enum class VerifyMode { None, Checksum, Data };

// The tool's option for the mode; nullptr for none.
inline const char* VerifyToolOption(VerifyMode mode) {
  switch (mode) {
    case VerifyMode::Data: return "-v";
    case VerifyMode::Checksum: return "-x";
    case VerifyMode::None: break;
  }
  return nullptr;
}

// [ISP] VERIFY as written: "data", "checksum" or "0".
inline const char* VerifySettingText(VerifyMode mode) {
  switch (mode) {
    case VerifyMode::Data: return "data";
    case VerifyMode::Checksum: return "checksum";
    case VerifyMode::None: break;
  }
  return "0";
}

// [ISP] VERIFY as read, its blanks already removed: "data" and "checksum"
// in any letter case, and "1", which earlier versions wrote for the
// checksum verification; any other value means none.
inline VerifyMode VerifyModeFromSetting(std::string value) {
  for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (value == "data") return VerifyMode::Data;
  if (value == "checksum" || value == "1") return VerifyMode::Checksum;
  return VerifyMode::None;
}

// The console option that chooses the mode.
inline const char* VerifyConsoleOption(VerifyMode mode) {
  switch (mode) {
    case VerifyMode::Data: return "--verify";
    case VerifyMode::Checksum: return "--verify-checksum";
    case VerifyMode::None: break;
  }
  return "--no-verify";
}

}  // namespace upg
