#!/bin/sh
# Checks (or, with --fix, applies) the code's layout from .clang-format on
# every C and C++ file the repository tracks, the fuzz corpus aside.
set -e
cd "$(dirname "$0")/.."
files=$(git ls-files '*.cc' '*.h' '*.c' | grep -v '^fuzz/corpus/')
if [ "$1" = "--fix" ]; then
  echo "$files" | xargs clang-format -i
  exit 0
fi
if ! echo "$files" | xargs clang-format --dry-run --Werror; then
  echo "Layout differs from .clang-format: run 'make format' and commit." >&2
  exit 1
fi
