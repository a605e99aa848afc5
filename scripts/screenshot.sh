#!/bin/sh
# Photographs the dialog as it opens, on Qt's offscreen platform (no X server
# needed), into docs/dialog-linux.png.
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
