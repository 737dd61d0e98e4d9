#!/usr/bin/env bash
# Builds the Windows program folder and the Linux emulators, then runs the
# Windows programs under Wine (windowed ones on Xvfb) against the emulators,
# WINE_TEST_JOBS (6) of them at a time.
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
# The tests mostly wait on Wine and the emulators, so several workers run
# them side by side, each with a Wine prefix and a virtual X server of its own.
exec python3 "$top/tests/windows/wine_tests.py" --win-build "$win" --host-build "$host" \
  --jobs "${WINE_TEST_JOBS:-6}" --xvfb "$@"
