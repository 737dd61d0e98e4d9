#include "upgrader/shell/app.h"

namespace upg {

App::App(Host& h) : host(h) {}

std::string App::SettingsPath() const { return host.shell.programFolder() + "/settings.ini"; }

std::string App::LogPath() const { return host.shell.programFolder() + "/log.txt"; }

}  // namespace upg
