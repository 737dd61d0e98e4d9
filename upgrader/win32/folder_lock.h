// The folder lock on Windows (upgrader/common/folder_in_use.h): the file
// FolderLock::kFileName inside the folder, held open without sharing for
// the whole run. It is the folder itself that is locked, whatever the path
// it was reached by: another drive letter for it (subst, a mapped drive
// beside its UNC path), a junction, or another PC on the same share all
// meet the same file. The system closes the file when the holder ends
// however it ends, and it is deleted then; its handle is not inheritable,
// so the ISP tool never holds it.
#pragma once

#include "upgrader/common/folder_in_use.h"
