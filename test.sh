#!/usr/bin/env bash
# Installs what is missing, builds everything into build/ and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${CMAKE_ARGS:-}
cmake --build "$BUILD_DIR" -j "$(nproc)"
# The tests run beside a private Secret Service (and, for audio, a virtual
# sound device) that the wrappers start and tear down again.
scripts/with-test-keyring scripts/with-test-audio ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)" --timeout 300
