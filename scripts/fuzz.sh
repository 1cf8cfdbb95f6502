#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (in build-fuzz/, with
# AddressSanitizer and UBSan) and runs each on its seed corpus for a fixed
# time. Fails when any target finds something; the input that found it is
# kept in build-fuzz/findings/<target>/.
#   scripts/fuzz.sh                          every target, 30 s each
#   FUZZ_SECONDS=3600 scripts/fuzz.sh fuzz_js   one target, for an hour
#   FUZZ_FLAGS="-jobs=4 -workers=4"             more libFuzzer flags
#   FUZZ_SLOW_SECONDS=10                        see "slow units" below
# New inputs a run finds go to build-fuzz/corpus/<target>/ (not the seeds).
#
# Slow units: the readers take time in proportion to their input, so no
# single input may take long. Each target takes inputs as large as its input
# kind allows (-max_len, up to 1 MiB), starts from large inputs made for the
# run (fuzz/make_corpus.py --large, in build-fuzz/large/) besides its seeds,
# and an input that runs longer than FUZZ_SLOW_SECONDS (default 10; the
# largest inputs take about 1.5 s with the sanitizers) fails the run like a
# crash: libFuzzer keeps it as slow-unit-* beside the other findings.
# Only the results (each target's stats) go to standard output; the rest
# (installing, building, a finding's log) goes to standard error.
set -euo pipefail
cd "$(dirname "$0")/.."
# clang and its libFuzzer runtime come with the project's packages.
bash scripts/install-deps.sh >&2

seconds="${FUZZ_SECONDS:-30}"
slow="${FUZZ_SLOW_SECONDS:-10}"
jobs="${FUZZ_JOBS:-$(nproc 2>/dev/null || echo 4)}"
dir=build-fuzz

CC=clang CXX=clang++ cmake -S . -B "$dir" -DZM_BUILD_FUZZ=ON -DZM_BUILD_TESTS=OFF \
  -DZM_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j"$jobs" --target zm_fuzz >&2

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for src in fuzz/fuzz_*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi

# Large inputs, made afresh (they are not kept in the repository).
large="$dir/large"
rm -rf "$large"
python3 fuzz/make_corpus.py --large "$large" >&2

supp="$(pwd)/.ci"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$supp/lsan.supp:print_suppressions=0}"

failed=()
for t in "${targets[@]}"; do
  seeds="fuzz/corpus/${t#fuzz_}"
  work="$dir/corpus/$t"
  findings="$dir/findings/$t"
  mkdir -p "$work" "$findings" "$seeds"
  flags=(-max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -print_final_stats=1
    -artifact_prefix="$findings/" -report_slow_units="$slow")
  # As large as the input kind allows: property lists, strings tables, pass
  # packages and profiles are files of megabytes; a push token's hex text
  # and a program's choices are not.
  case "$t" in
    fuzz_plist | fuzz_strings | fuzz_pass | fuzz_profile) flags+=(-max_len=1048576) ;;
  esac
  largeSeeds=()
  if [ -d "$large/${t#fuzz_}" ]; then largeSeeds=("$large/${t#fuzz_}"); fi
  case "$t" in
    # The bundle keeps every snapshot it loads (references into it stay
    # valid), so every run allocates more than it frees: a leak check after
    # each run would cost more than the run, and the process grows by about
    # 2 KB a run, which an hour's run must not take for a finding. Leaks in
    # the readers themselves are looked for by fuzz_plist and fuzz_pass; one
    # allocation is still held to the limit.
    fuzz_profile | fuzz_strings) flags+=(-detect_leaks=0 -rss_limit_mb=0 -malloc_limit_mb=4096) ;;
    # A leak check after each run scans the JavaScript heap too, which makes
    # runs some twenty times slower; leaks of the conversion code are found
    # by the sanitizer run of the test suite.
    fuzz_js) flags+=(-detect_leaks=0) ;;
  esac
  # shellcheck disable=SC2206 # flags are words by design
  flags+=(${FUZZ_FLAGS:-})
  echo "== $t (${seconds} s)"
  log="$dir/$t.log"
  status=0
  started="$dir/.started-$t"
  touch "$started"
  "$dir/fuzz/$t" "${flags[@]}" "$work" "$seeds" "${largeSeeds[@]}" >"$log" 2>&1 || status=$?
  slowUnits=$(find "$findings" -name 'slow-unit-*' -newer "$started" | wc -l)
  if [ "$status" -eq 0 ] && [ "$slowUnits" -gt 0 ]; then
    grep -a -B1 -A1 "Slowest unit" "$log" >&2 || true
    echo "!! $t: $slowUnits input(s) took longer than $slow s" >&2
    status=1
  fi
  # With -jobs, each job logs to fuzz-<n>.log in the working directory and
  # the target's own log holds only the start of each: keep them with the
  # target's, before the next target's jobs write over them.
  jobLogs=()
  for f in fuzz-*.log; do
    [ -e "$f" ] || continue
    mkdir -p "$dir/logs/$t"
    mv "$f" "$dir/logs/$t/"
    jobLogs+=("$dir/logs/$t/$f")
  done
  if [ "$status" -eq 0 ]; then
    grep -a -E "^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)" "$log" || true
    echo "corpus: $(find "$work" -type f | wc -l) inputs (seeds: $(find "$seeds" -type f | wc -l))"
  else
    tail -n 60 "$log" >&2
    for f in "${jobLogs[@]}"; do
      echo "-- $f" >&2
      tail -n 40 "$f" >&2
    done
    echo "!! $t found something; the input is in $findings/" >&2
    failed+=("$t")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing failed: ${failed[*]}" >&2
  exit 1
fi
