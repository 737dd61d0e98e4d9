#!/usr/bin/env bash
# Renders the upgrader's windows as they are now into docs/: the main
# window (main_window.png), the same with its Options menu open
# (options_menu.png), the port dialog (port_dialog.png) and the progress
# window during a burn (progress_window.png). Qt offscreen grabs of the
# real windows by the render_screens build tool; no display needed.
#   bash scripts/screenshots.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/setup.sh"
build=${BUILD_DIR:-$top/build}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target render_screens
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$runtime" "$build/bin/render_screens" "$top/docs"
