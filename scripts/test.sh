#!/usr/bin/env bash
# Builds Split View with its tests and runs them all; exits with the test run's status.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/bootstrap.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
cd build
status=0
ctest --output-on-failure -j"$(nproc)" || status=$?
exit "$status"
