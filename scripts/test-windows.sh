#!/usr/bin/env bash
# Builds the Windows program folder and the Linux emulators, then runs the
# Windows programs under Wine (windowed ones on Xvfb) against the emulators.
# Closes with "N passed, N failed"; exits non-zero when a test failed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/build-windows.sh"
win=${WIN_BUILD_DIR:-$top/build-win}
host=${WIN_HOST_BUILD_DIR:-$top/build-win-host}
cmake -S "$top" -B "$host" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=(bootloader_emulator)
[ -f "$top/sim/programs/projector_emulator.cpp" ] && targets+=(projector_emulator)
cmake --build "$host" -j"$(nproc)" --target "${targets[@]}"
exec xvfb-run -a -s "-screen 0 1280x1024x24" \
  python3 "$top/tests/windows/wine_tests.py" --win-build "$win" --host-build "$host" "$@"
