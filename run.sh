#!/usr/bin/env bash
# Installs what is missing, builds and starts the Parlonet client.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"
if [ -x build/ui/parlonet ]; then
  exec build/ui/parlonet "$@"
fi
echo "run.sh: the build succeeded, but the client window (build/ui/parlonet) is not part of this version yet." >&2
echo "run.sh: the protocol core, the lab (build/tools/lab/parlonet-lab) and the tests are built." >&2
exit 1
