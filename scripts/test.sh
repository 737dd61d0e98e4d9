#!/usr/bin/env bash
# Builds everything and runs the whole test suite, then builds the tree
# again with AddressSanitizer and UndefinedBehaviorSanitizer into its own
# folder and runs the whole suite there too; any sanitizer report fails it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/setup.sh"
build=${BUILD_DIR:-$top/build}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 600

# The same suite under the sanitizers (SANITIZE_BUILD=0 skips it).
[ "${SANITIZE_BUILD:-1}" = 0 ] && exit 0
asan=${ASAN_BUILD_DIR:-$top/build-asan}
cmake -S "$top" -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSANITIZE=address,undefined >/dev/null
cmake --build "$asan" -j"$(nproc)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
ctest --test-dir "$asan" --output-on-failure -j"$(nproc)" --timeout 600
