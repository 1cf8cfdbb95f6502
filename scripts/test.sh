#!/usr/bin/env bash
# Builds everything and runs the whole test suite.
#   scripts/test.sh                 plain build in build/
#   ZM_SANITIZE=address scripts/test.sh   AddressSanitizer + UBSan, in build-address/
#   ZM_SANITIZE=thread  scripts/test.sh   ThreadSanitizer, in build-thread/
# The compiler is CMake's choice (gcc) unless CC and CXX name another;
# clang builds go to a directory of their own, since a build directory keeps
# the compiler it was first made with:
#   CC=clang CXX=clang++ scripts/test.sh                      build-clang/
#   CC=clang CXX=clang++ ZM_SANITIZE=address scripts/test.sh  build-address-clang/
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

san="${ZM_SANITIZE:-}"
compiler=""
case "$(basename "${CXX:-}")" in
  clang*) compiler=clang ;;
esac
dir="build${san:+-$san}${compiler:+-$compiler}"
jobs="$(nproc 2>/dev/null || echo 4)"

# Build output goes to standard error; standard output is the tests' report.
cmake -S . -B "$dir" -DZM_SANITIZE="$san" -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
cmake --build "$dir" -j"$jobs" >&2

supp="$(pwd)/.ci"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$supp/lsan.supp:print_suppressions=0}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-suppressions=$supp/tsan.supp:halt_on_error=1:second_deadlock_stack=1}"
if [ "$san" = thread ]; then
  # shellcheck source=../.ci/tsan.env
  source "$supp/tsan.env"
fi

cd "$dir"
ctest --output-on-failure -j"$jobs" --timeout 300
