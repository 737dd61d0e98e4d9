#!/usr/bin/env bash
# Fleet benchmark: one paced upgrade and a fleet of 32 paced upgrades
# started at the same moment, each port on its own paced projector
# emulator. Prints the slowest fleet port against the single upgrade
# (target: at most 1.1), the fleet's wall time against it, the memory per port
# (child + tool PSS, target at most 12 MB) and the fleet's CPU (target at most 1 core)
# (fleet_bench.py). Not a test: nothing here passes or fails.
#   bench/fleet/run.sh [--ports N] [--scaler-bytes N]   (defaults 32 and 2,500,000)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} \
  -DWARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$build" --target upgrader vt5280isp projector_emulator >/dev/null
exec python3 "$root/bench/fleet/fleet_bench.py" --build "$build" "$@"
