#!/bin/sh
# Builds the ISP benchmark in Release and runs it; arguments go to the bench
# (e.g. --size 480000 for a quick try; the default is a 4,800,000-byte image).
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build-release}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DUPGRADER_WITH_QT=OFF >/dev/null
cmake --build "$build" --target isp_bench vt5280isp
exec "$build/bin/isp_bench" "$@"
