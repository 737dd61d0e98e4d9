#!/bin/sh
# Builds the ISP benchmark in Release and runs it; arguments go to the bench.
#
# Usage: bench/isp/run.sh [isp_bench options]
#   bench/isp/run.sh                        every part, 3 rounds (about 3 minutes)
#   bench/isp/run.sh --bare-only --size 960000 --rounds 5
#                                           (a) bare pty: frames/s and the tool's
#                                           round trip / the minimal host's (<= 1.2)
#   bench/isp/run.sh --paced-only --rounds 3
#                                           (b) 115200 baud: efficiency = wire limit /
#                                           burn time, raw (>= 0.99) and against the
#                                           minimal host (>= 0.99); tool CPU / wall
#                                           (<= 5 %); then (c) the same burn with -x:
#                                           (burn + checksum verification) / burn,
#                                           both from the -x run (--no-verify-round skips it)
#   bench/isp/run.sh --paced-only --rounds 2 --sleeping-emulator --paced-size 48000
#                                           the same with the emulator sleeping between
#                                           bytes (its default as a program)
# Each round runs the minimal host and the tool (paced: also the tool with -x)
# back to back on fresh emulators; the figures of a round are compared with
# each other, and the median round is reported. BUILD_DIR chooses the build folder (default build-release).
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build-release}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DUPGRADER_WITH_QT=OFF >/dev/null
cmake --build "$build" --target isp_bench vt5280isp
exec "$build/bin/isp_bench" "$@"
