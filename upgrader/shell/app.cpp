/*
 * Builds the paths of settings.ini and log.txt from the program folder, asked afresh on each call.
 */
#include "upgrader/shell/app.h"
#include "upgrader/shell/platform.h"

namespace upg {

App::App(Host& h) : host(h) {}

std::string App::SettingsPath() const {
  return host.shell.programFolder() + kPathSeparator + "settings.ini";
}

std::string App::LogPath() const { return host.shell.programFolder() + kPathSeparator + "log.txt"; }

}  // namespace upg
