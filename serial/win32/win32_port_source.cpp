// The serial ports of the running Windows system: the SERIALCOMM values
// of the registry, and each present port's friendly name from SetupAPI.
#include <windows.h>
#include <initguid.h>
#include <devguid.h>
#include <setupapi.h>

#include "serial/port_list_windows.h"

namespace serial {
namespace {

// A REG_SZ value as text; empty when it is none or cannot be read.
std::string StringValue(HKEY key, const char* name) {
  char buf[256];
  DWORD type = 0, size = sizeof buf - 1;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) !=
          ERROR_SUCCESS ||
      type != REG_SZ)
    return {};
  buf[size < sizeof buf ? size : sizeof buf - 1] = '\0';
  return buf;
}

class SystemSource : public WindowsPortSource {
 public:
  std::vector<std::pair<std::string, std::string>> serialComm() override {
    std::vector<std::pair<std::string, std::string>> values;
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
      return values;  // no serial port at all: the key is made by the first driver
    for (DWORD i = 0;; ++i) {
      char name[256], data[256];
      DWORD nameSize = sizeof name, dataSize = sizeof data - 1, type = 0;
      const LONG r = RegEnumValueA(key, i, name, &nameSize, nullptr, &type,
                                   reinterpret_cast<BYTE*>(data), &dataSize);
      if (r == ERROR_NO_MORE_ITEMS) break;
      if (r != ERROR_SUCCESS || type != REG_SZ) continue;
      data[dataSize < sizeof data ? dataSize : sizeof data - 1] = '\0';
      values.emplace_back(std::string(name, nameSize), data);
    }
    RegCloseKey(key);
    return values;
  }

  std::map<std::string, std::string> friendlyNames() override {
    std::map<std::string, std::string> names;
    HDEVINFO set = SetupDiGetClassDevsA(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return names;
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &info); ++i) {
      HKEY key = SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
      if (key == INVALID_HANDLE_VALUE) continue;
      const std::string port = StringValue(key, "PortName");
      RegCloseKey(key);
      char friendly[256];
      DWORD type = 0;
      if (port.empty() ||
          !SetupDiGetDeviceRegistryPropertyA(set, &info, SPDRP_FRIENDLYNAME, &type,
                                             reinterpret_cast<BYTE*>(friendly),
                                             sizeof friendly - 1, nullptr))
        continue;
      friendly[sizeof friendly - 1] = '\0';
      names[port] = friendly;
    }
    SetupDiDestroyDeviceInfoList(set);
    return names;
  }
};

}  // namespace

std::unique_ptr<WindowsPortSource> SystemPortSource() { return std::make_unique<SystemSource>(); }

}  // namespace serial
