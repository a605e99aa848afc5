#!/bin/sh
# Photographs the dialog as it opens, on Qt's offscreen platform (no X server
# needed), into docs/dialog-linux.png, and on a display at 200 % into
# docs/dialog-linux-200.png.
#   scripts/screenshot.sh [BUILD_DIR]      (default: build-gui)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build="${1:-$here/build-gui}"
tool="$build/tests/dialog/dialog_screenshot"
if [ ! -x "$tool" ]; then
  echo "screenshot.sh: $tool not built (cmake --build $build --target dialog_screenshot)" >&2
  exit 1
fi
mkdir -p "$here/docs"
QT_QPA_PLATFORM=offscreen QT_QPA_PLATFORMTHEME= "$tool" "$here/docs/dialog-linux.png"
QT_QPA_PLATFORM=offscreen QT_QPA_PLATFORMTHEME= QT_SCALE_FACTOR=2 "$tool" "$here/docs/dialog-linux-200.png"
