#!/usr/bin/env bash
# Runs every benchmark and prints its figures as ratios measured in the
# same run. Quick by default (a few minutes); --full runs the full-size
# images (the paced 4.8 MB burn alone takes about 11 minutes).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
full=0
[ "${1:-}" = --full ] && full=1
bash "$root/scripts/setup.sh"
build=${BUILD_DIR:-$root/build-release}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$build" --target list_file_bench isp_bench vt5280isp upgrader projector_emulator >/dev/null

echo "== Upgrade list validation (4,800,000-byte scaler image)"
"$build/bin/list_file_bench"
echo
echo "== vt5280isp burn"
if [ $full = 1 ]; then
  "$build/bin/isp_bench" --size 4800000
else
  "$build/bin/isp_bench" --size 480000
fi
echo
echo "== Whole upgrade against the paced projector emulator"
if [ $full = 1 ]; then
  BUILD_DIR=$build BUILD_TYPE=Release bash "$root/bench/upgrade/run.sh"
else
  BUILD_DIR=$build BUILD_TYPE=Release bash "$root/bench/upgrade/run.sh" --quick
fi
if [ $full = 1 ]; then
  echo
  echo "== A fleet of 8 paced upgrades and one single upgrade started together"
  BUILD_DIR=$build BUILD_TYPE=Release bash "$root/bench/fleet/run.sh"
fi
