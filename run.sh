#!/usr/bin/env bash
# Installs what is missing, builds and starts the Parlonet client.
set -euo pipefail
cd "$(dirname "$0")"
# Without any display Qt aborts with a page about platform plugins; say it plainly.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run.sh: no display to open the window on (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are unset); QT_QPA_PLATFORM=offscreen runs it without one." >&2
  exit 1
fi
./scripts/install-deps
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"
exec build/ui/parlonet "$@"
