#!/usr/bin/env bash
# Fleet benchmark: four paced upgrades at once (upgrader --console --ports
# 3,4,5,6 against four paced projector emulators) against one paced
# upgrade measured in the same run. Prints both wall times, their ratio
# (target: at most 1.1) and the CPU time of the upgrader processes with
# their ISP tools as a share of the wall time. Not a test: nothing here
# passes or fails.
#   bench/fleet/run.sh [--scaler-bytes N]   (default 2,500,000, the smallest image)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
scaler_bytes=2500000
[ "${1:-}" = --scaler-bytes ] && scaler_bytes=$2
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} >/dev/null
cmake --build "$build" --target upgrader vt5280isp projector_emulator >/dev/null

work=$(mktemp -d /tmp/fleet_bench.XXXXXX)
emulators=()
cleanup() {
  for pid in "${emulators[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/program" "$work/package"
cp "$build/program/upgrader" "$build/program/vt5280isp" "$work/program/"
head -c 8192 /dev/urandom >"$work/program/VT5280_CFI_DRIVER.BIN"  # stand-in: the emulator only stores it
head -c 262144 /dev/urandom >"$work/package/QM2640_main.bin"
head -c "$scaler_bytes" /dev/urandom >"$work/package/scaler.bin"
sum() { od -An -v -tu1 "$1" | awk '{for(i=1;i<=NF;i++)s+=$i} END{printf "%04X", s%65536}'; }
printf '[uP]QM2640_main.bin\r\n[SCALER]scaler.bin\r\n[CHECKSUM1]%s\r\n[CHECKSUM2]%s\r\n' \
  "$(sum "$work/package/QM2640_main.bin")" "$(sum "$work/package/scaler.bin")" >"$work/package/upgrade.txt"

# Paced emulators on ports/COM<n> of the program folder.
start_emulators() {
  emulators=()
  for n in "$@"; do
    "$build/bin/projector_emulator" --folder "$work/program" --com "$n" --pace >"$work/emu$n.out" 2>&1 &
    emulators+=($!)
  done
  for n in "$@"; do
    until grep -q READY "$work/emu$n.out"; do sleep 0.1; done
  done
}
stop_emulators() {
  for pid in "${emulators[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  emulators=()
}
# Wall, user and system seconds of a command and all it started.
measure() {
  /usr/bin/time -f "%e %U %S" -o "$work/time" "$@" >"$work/out" 2>&1 || true
  cat "$work/time"
}

start_emulators 3
read -r one_wall one_user one_sys < <(cd "$work/program" &&
  measure ./upgrader --console --port 3 --list "$work/package/upgrade.txt" --yes)
grep -q "Download complete" "$work/out" || { echo "the single upgrade did not complete"; cat "$work/out"; exit 1; }
stop_emulators

start_emulators 3 4 5 6
read -r four_wall four_user four_sys < <(cd "$work/program" &&
  measure ./upgrader --console --list "$work/package/upgrade.txt" --yes --ports 3,4,5,6)
grep -q "4 of 4 projectors upgraded." "$work/out" || { echo "the fleet did not upgrade all four"; cat "$work/out"; exit 1; }
stop_emulators

awk -v w1="$one_wall" -v c1="$one_user+$one_sys" -v w4="$four_wall" -v u4="$four_user" -v s4="$four_sys" \
    -v u1="$one_user" -v s1="$one_sys" -v bytes="$scaler_bytes" 'BEGIN {
  printf "scaler image %d bytes, paced lines (38400 / 115200 baud)\n", bytes
  printf "one upgrade:             %7.1f s wall, CPU %.1f s (%.1f %% of wall)\n", w1, u1 + s1, 100 * (u1 + s1) / w1
  printf "four upgrades at once:   %7.1f s wall, CPU %.1f s (%.1f %% of wall, %.1f %% per upgrade)\n", w4, u4 + s4, 100 * (u4 + s4) / w4, 25 * (u4 + s4) / w4
  printf "four / one wall time:    %7.3f (target at most 1.1)\n", w4 / w1
}'
