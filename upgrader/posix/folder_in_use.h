// Where an upgrader keeps what it writes (settings.ini, log.txt, the ports/
// links, the scaler copy): the program folder when the user can write it
// (a portable folder, a build), else a folder of the user's own,
// $XDG_STATE_HOME/projector-upgrade or ~/.local/state/projector-upgrade,
// created when missing (an installed package under /usr/lib).
#pragma once

#include <string>

#include "upgrader/common/folder_in_use.h"

namespace upg {

// The folder in use for a program in `programFolder`; `env` looks up an
// environment variable (nullptr when unset).
FolderInUse ChooseFolderInUse(const std::string& programFolder,
                              const char* (*env)(const char*) = nullptr);

// The folder ChooseFolderInUse would choose, named without creating or
// writing anything (--list-ports only looks): the program folder when this
// user may write into it, else the user's own folder, made or not; empty
// when there is none.
std::string NameFolderInUse(const std::string& programFolder,
                            const char* (*env)(const char*) = nullptr);

}  // namespace upg
