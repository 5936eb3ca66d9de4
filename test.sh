#!/usr/bin/env bash
# Installs what is missing, builds everything into build/ and runs every test.
# Then the protocol and application suites (core, app) run again under the
# address/undefined and the thread sanitizers, each in a build folder of its own;
# SANITIZE_PASSES="" skips that, SANITIZE_PASSES="thread" runs one of them.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps

JOBS=$(nproc)
BUILD_DIR=${BUILD_DIR:-build}
SANITIZE_PASSES=${SANITIZE_PASSES-address,undefined thread}

# The tests run beside a private Secret Service and a virtual sound device that
# the wrappers start and tear down again.
run_ctest() {
  scripts/with-test-keyring scripts/with-test-audio \
    ctest --test-dir "$1" --output-on-failure -j "$JOBS" --timeout 300 "${@:2}"
}

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${CMAKE_ARGS:-}
cmake --build "$BUILD_DIR" -j "$JOBS"
run_ctest "$BUILD_DIR"

for sanitize in $SANITIZE_PASSES; do
  dir="build-san-${sanitize//,/-}"
  echo "== core and app suites under -fsanitize=$sanitize ($dir)"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPARLONET_SANITIZE="$sanitize" -DPARLONET_BUILD_BENCH=OFF
  cmake --build "$dir" -j "$JOBS" --target parlonet_tests_core parlonet_tests_app
  run_ctest "$dir" -L '^(core|app)$'
done
