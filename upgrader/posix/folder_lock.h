// The folder lock on POSIX systems (upgrader/common/folder_in_use.h): flock()
// on a descriptor of the folder itself (opened read-only as a directory):
// nothing is created, it works in a read-only folder, and the kernel
// releases it when the holder ends, however it ends. The descriptor is
// close-on-exec, so the ISP tool never holds it.
#pragma once

#include "upgrader/common/folder_in_use.h"
