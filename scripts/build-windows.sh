#!/usr/bin/env bash
# Cross-builds the Windows program folder (vt5280isp.exe, upgrader.exe and
# their test helpers) with mingw-w64 into build-win/program/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
WITH_WINDOWS=1 bash "$top/scripts/setup.sh"
build=${WIN_BUILD_DIR:-$top/build-win}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWARNINGS_AS_ERRORS=ON \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$build" -j"$(nproc)"
echo "Windows program folder: $build/program"
