#!/usr/bin/env bash
# Whole-upgrade benchmark against the paced projector emulator.
#   bench/upgrade/run.sh            full run, 4,800,000-byte scaler image (~13 min,
#                                   then the minimal host burns the same image)
#   bench/upgrade/run.sh --quick    paced uP stage + a paced direct burn and the
#                                   minimal host's burn of the same image (~4 min)
# Further arguments go to upgrade_bench.py (see --help there).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} \
  -DWARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$build" --target upgrader vt5280isp projector_emulator isp_bench >/dev/null
exec python3 "$root/bench/upgrade/upgrade_bench.py" --build "$build" "$@"
