#!/usr/bin/env bash
# Builds the shell and runs it on the bundled sample app with its device
# profile. Extra arguments go to zelvan_mobile (e.g. --trace out.jsonl).
set -euo pipefail
cd "$(dirname "$0")/.."
# Standard output is the trace's: installing and building report on
# standard error.
{
  bash scripts/install-deps.sh
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build build -j"$(nproc 2>/dev/null || echo 4)" --target zelvan_mobile sample_app
} >&2
exec ./build/zelvan_mobile build/sample_app --device build/sample_app/device.json "$@"
