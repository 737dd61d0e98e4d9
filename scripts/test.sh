#!/usr/bin/env bash
# Builds everything and runs the whole test suite, then runs it again on a
# build with AddressSanitizer and UndefinedBehaviorSanitizer in its own
# folder; any sanitizer report fails it.
#
# Most tests wait on the emulators in real time rather than compute, so
# ctest runs TEST_JOBS of them at once (twice the cores, at least 16), and
# the sanitizer build compiles at low priority while the first pass runs.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/setup.sh"
build=${BUILD_DIR:-$top/build}
asan=${ASAN_BUILD_DIR:-$top/build-asan}
cores=$(nproc)
jobs=${TEST_JOBS:-$(( cores * 2 > 16 ? cores * 2 : 16 ))}
sanitize=${SANITIZE_BUILD:-1}  # 0 skips the sanitizer pass

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$build" -j"$cores"

asan_build=""
asan_log=""
stop_asan_build() {
  if [ -n "$asan_build" ]; then kill -- "-$asan_build" 2>/dev/null || true; fi
}
if [ "$sanitize" != 0 ]; then
  # -Og -g1: a third of the compile time of -O2 -g, and the reports still
  # name file and line.
  cmake -S "$top" -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_FLAGS_DEBUG="-Og -g1" -DCMAKE_CXX_FLAGS_DEBUG="-Og -g1" \
    -DSANITIZE=address,undefined >/dev/null
  asan_log="$asan/build.log"
  set -m  # its own process group, so that an early end stops all of it
  nice -n 10 cmake --build "$asan" -j"$cores" >"$asan_log" 2>&1 &
  asan_build=$!
  set +m
  trap stop_asan_build EXIT
fi

export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 600

[ "$sanitize" = 0 ] && exit 0
if ! wait "$asan_build"; then
  asan_build=""
  cat "$asan_log"
  echo "The sanitizer build failed." >&2
  exit 1
fi
asan_build=""
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
ctest --test-dir "$asan" --output-on-failure -j"$jobs" --timeout 600
