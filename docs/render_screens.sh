#!/usr/bin/env bash
# Renders the upgrader's main window, port dialog and progress window to
# docs/main_window.png, docs/port_dialog.png and docs/progress_window.png
# (offscreen, no display needed) with the render_screens build tool.
#   bash docs/render_screens.sh [BUILD_DIR]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
build="${1:-$root/build}"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja
fi
cmake --build "$build" --target render_screens
QT_QPA_PLATFORM=offscreen "$build/bin/render_screens" "$here"
