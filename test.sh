#!/usr/bin/env bash
# Installs what is missing, builds everything into build/ and runs every test.
# Then the suites run again under the sanitizers, each in a build folder of its
# own: core and app under address/undefined, core, app and ui under thread.
# SANITIZE_PASSES="" skips that, SANITIZE_PASSES="thread" runs one of them.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps

JOBS=$(nproc)
BUILD_DIR=${BUILD_DIR:-build}
SANITIZE_PASSES=${SANITIZE_PASSES-address,undefined thread}
START=$SECONDS
phase() { echo "== [$((SECONDS - START)) s] $*"; }

# Tests that bind the fixed station ports collide with any other run on this
# machine that holds them. As root on Linux the tests get a network namespace of
# their own, with nothing in it but a loopback device.
NETNS=()
if [ "$(id -u)" -eq 0 ] && unshare -n sh -c 'ip link set lo up' 2>/dev/null; then
  NETNS=(unshare -n sh -c 'ip link set lo up && exec "$@"' netns)
  phase "tests run in a private network namespace (own loopback, ports 5198/5199 free)"
else
  phase "tests run in the machine's network namespace (not root or no unshare): ports 5198/5199 must be free"
fi

# The tests run beside a private Secret Service and a virtual sound device that
# the wrappers start and tear down again.
run_ctest() {
  "${NETNS[@]}" scripts/with-test-keyring scripts/with-test-audio \
    ctest --test-dir "$1" --output-on-failure -j "$JOBS" --timeout 300 "${@:2}"
}

phase "build ($BUILD_DIR)"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${CMAKE_ARGS:-}
cmake --build "$BUILD_DIR" -j "$JOBS"
phase "tests ($BUILD_DIR)"
run_ctest "$BUILD_DIR"

for sanitize in $SANITIZE_PASSES; do
  dir="build-san-${sanitize//,/-}"
  suites=(core app)
  # The window's flows bring worker threads into ui/; the address pass would
  # only add build time there.
  [ "$sanitize" = thread ] && suites+=(ui)
  phase "${suites[*]} suites under -fsanitize=$sanitize ($dir)"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPARLONET_SANITIZE="$sanitize" -DPARLONET_BUILD_BENCH=OFF
  cmake --build "$dir" -j "$JOBS" --target "${suites[@]/#/parlonet_tests_}"
  phase "tests ($dir)"
  labels=$(IFS='|'; echo "${suites[*]}")
  run_ctest "$dir" -L "^($labels)\$"
done
phase "done"
