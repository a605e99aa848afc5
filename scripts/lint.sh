#!/usr/bin/env bash
# Formatting and static checks as CI runs them: clang-format has nothing to
# change in any tracked C++ file, and clang-tidy (the project's .clang-tidy)
# finds nothing in the programs' own sources.
#   scripts/lint.sh [BUILD_DIR]   (default: build; it needs the build's
#                                  compile_commands.json)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
jobs=${JOBS:-2}

echo "== clang-format"
git ls-files -z '*.cpp' '*.h' '*.c' | xargs -0 clang-format --dry-run --Werror

echo "== clang-tidy"
if [ ! -f "$build/compile_commands.json" ]; then
  echo "lint: $build/compile_commands.json is missing; configure the build first" >&2
  exit 2
fi
root=$(pwd)
run-clang-tidy -p "$build" -j "$jobs" -quiet \
  "^$root/(app|cli|framework|ops|platform|sim|station|trace|usb)/.*\.cpp$" > "$build/clang-tidy.log" 2>&1 || true
# The findings, in our own files (the rest is the count of notes from
# system headers that clang-tidy prints for every file).
findings=$(grep -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error):' "$build/clang-tidy.log" | sort -u || true)
if [ -n "$findings" ]; then
  printf '%s\n' "$findings"
  echo "lint: clang-tidy found something (full output in $build/clang-tidy.log)" >&2
  exit 1
fi
echo "lint: clean"
