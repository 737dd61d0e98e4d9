// The serial ports a Windows system lists: every value of
// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM (a driver's device and the port name
// it serves, "COM3"), each with the friendly name that the device manager
// shows for it ("USB Serial Port (COM3)"). The system is read through
// WindowsPortSource, so the listing itself runs, and is tested, anywhere.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "serial/port_list.h"

namespace serial {

class WindowsPortSource {
 public:
  virtual ~WindowsPortSource() = default;
  // The SERIALCOMM values: (device, port name), as the registry holds them.
  virtual std::vector<std::pair<std::string, std::string>> serialComm() = 0;
  // Port name -> friendly name, for the ports the device manager knows.
  virtual std::map<std::string, std::string> friendlyNames() = 0;
};

// The ports by COM number; a port whose name is no COM number (a virtual
// driver may name its ports freely) last, with COM number 0.
std::vector<ListedPort> ListWindowsPorts(WindowsPortSource& source);

#ifdef _WIN32
// The registry and SetupAPI of the running system.
std::unique_ptr<WindowsPortSource> SystemPortSource();
#endif

}  // namespace serial
