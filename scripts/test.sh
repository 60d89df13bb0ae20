#!/usr/bin/env bash
# Installs what Lumivane needs, then builds and runs everything that checks it.
# Three builds cover it all, so the script stays within CI's limit on a
# two-core machine (under 30 minutes there; each stage's time is printed):
#   1. clang with AddressSanitizer and UndefinedBehaviorSanitizer: every
#      test, the benchmarks (run once in a quick mode so they cannot rot,
#      without judging times) and the fuzz targets (each for a short fixed
#      budget);
#   2. clang with ThreadSanitizer: the test programs whose tests start threads
#      (THREADS in tests/CMakeLists.txt), and only what they need; the
#      interface's programs only with -DLUMIVANE_TSAN_INTERFACE=ON, by hand.
#      It is built beside the benchmarks, at nice 19, where memory allows;
#   3. the program alone without sanitizers, as the Debian package that
#      scripts/check-package.sh builds beside the tests (nice 19), lints,
#      installs into a temporary root and runs headless.
# What keeps the builds short is in the CMake files: test code precompiles
# GoogleTest and is not optimised (cmake/LumivaneTestCode.cmake), the
# sanitizer builds keep line tables only, lld links, and fuzzing's coverage
# instrumentation stays out of tests and benchmarks.
# Every test runs once, within a time limit of its own; each run's report
# (the cases behind each failed test, the disabled and the skipped cases) is
# printed after it and again at the end, before the CTest summary of the
# first build's tests, the last thing printed.
set -euo pipefail
cd "$(dirname "$0")/.."

# Each stage prints how long it took, so a growing stage shows before CI's
# limit; the table of all of them and the total come at the end.
script_started=$SECONDS
stage_started=$SECONDS
stage_name=""
stage_times=()
stage() {
  if [ -n "$stage_name" ]; then
    local took=$((SECONDS - stage_started))
    echo "== ${stage_name}: ${took} s"
    stage_times+=("$(printf '%6d s  %s' "$took" "$stage_name")")
  fi
  stage_name="$1"
  stage_started=$SECONDS
  [ -n "$stage_name" ] && echo "== $stage_name"
  return 0
}

stage "install dependencies"
bash scripts/install-deps.sh

# CMAKE_BUILD_PARALLEL_LEVEL, when set, limits the compilers and the tests
# run at once (a small machine), as it limits cmake --build elsewhere.
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
# Parallelism also follows memory, so that a machine with many cores and
# little memory does not lose a compiler, a test or a fuzz target to the
# kernel's OOM killer: about 1.5 GiB per compiler or test, and 2 GiB (the
# limit each fuzz target is given) per fuzz target.
memory_mib=$(awk '/^MemAvailable:/ { print int($2 / 1024) }' /proc/meminfo)
limit_jobs() {
  local wanted=$1 per_job_mib=$2 allowed
  allowed=$((memory_mib / per_job_mib))
  [ "$allowed" -lt 1 ] && allowed=1
  [ "$allowed" -lt "$wanted" ] && wanted=$allowed
  echo "$wanted"
}
fuzz_jobs=$(limit_jobs "$jobs" 2048)
jobs=$(limit_jobs "$jobs" 1536)
echo "== $(nproc) cores, ${memory_mib} MiB available: ${jobs} compilers or tests, ${fuzz_jobs} fuzz targets at a time"
fuzz_seconds=${LUMIVANE_FUZZ_SECONDS:-4}
fuzz_seed=${LUMIVANE_FUZZ_SEED:-1}
# One input that takes longer than this fails its target (libFuzzer's
# -timeout): a costly input found is reported and replayed, rather than
# running on past the target's time.
fuzz_timeout=${LUMIVANE_FUZZ_TIMEOUT:-10}

stage "generated tables are current"
python3 scripts/gen_ptp_vocab.py --check

stage "build: clang, AddressSanitizer + UndefinedBehaviorSanitizer (tests, benchmarks, fuzz targets)"
CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLUMIVANE_SANITIZE=ON -DLUMIVANE_FUZZ=ON -DLUMIVANE_TESTS=ON -DLUMIVANE_BENCHMARKS=ON
cmake --build build-asan -j "$jobs"
# The leak checker does not follow __tls_get_addr: the dynamic TLS ranges it
# records that way can go stale in processes that load Mesa's driver, and
# its scan then reads a bogus range and crashes at exit ("Tracer caught
# signal 11") after every check has passed. Static TLS and stacks are still
# scanned; the whole suite reports no leak that only dynamic TLS held.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# The ThreadSanitizer build runs beside the benchmarks, at the lowest
# priority: many of them mostly wait (ticks of 30 ms, nodes on the network),
# and its compilers fill those waits, while a benchmark that wants its core
# takes it back (nice 19 weighs 15 against the benchmarks' 1024; they judge
# no time in quick mode). It is stopped while the fuzz targets run, so that
# they keep every second of their budget, and goes on after them. Where
# memory cannot hold its compilers beside the benchmarks, it runs alone after
# the fuzz targets, as before. Its output and exit status wait in files for
# its own stage.
tsan_build() {
  CC=clang CXX=clang++ cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMIVANE_TSAN=ON &&
    nice -n 19 cmake --build build-tsan -j "$jobs"
}
tsan_build_pid=""
tsan_build_dir=$(mktemp -d)
# Sends a signal to the background build's whole process group, when it runs.
# A build that has already ended (a tree built before) has no group left to
# signal: that is no failure of the script.
signal_tsan_build() {
  if [ -n "$tsan_build_pid" ]; then
    kill "-$1" -- "-$tsan_build_pid" 2> /dev/null || true
  fi
  return 0
}
if [ "$memory_mib" -ge $((2 * jobs * 1536)) ]; then
  echo "== the ThreadSanitizer build starts beside the benchmarks, at nice 19"
  export -f tsan_build
  export jobs
  # A session of its own, so that it can be stopped and resumed whole.
  setsid bash -c 'status=0; tsan_build || status=$?; echo "$status" > "$1/status"' tsan-build "$tsan_build_dir" \
    > "$tsan_build_dir/log" 2>&1 &
  tsan_build_pid=$!
  # A failure that ends the script before the build's stage ends the build.
  trap 'signal_tsan_build TERM; signal_tsan_build CONT' EXIT
fi

# Starts a command in the background once fewer than `limit` of the stage's
# background jobs (every one but the ThreadSanitizer build) run; wait_stage
# after the last one lets them all end. The jobs are counted, not tallied:
# `wait -n` can also return for a job that was already seen to end (or for
# the ThreadSanitizer build), and a tally would then let one more run for
# good. (`jobs` is read in the command substitution itself: inside a
# function there it would see no jobs.)
start_limited() {
  local limit=$1
  shift
  while [ "$(jobs -rp | grep -cvx "${tsan_build_pid:-none}")" -ge "$limit" ]; do
    wait -n || true
  done
  "$@" &
}
wait_stage() {
  local pid
  for pid in $(jobs -rp); do
    [ "$pid" = "$tsan_build_pid" ] || wait "$pid" || true
  done
}

stage "benchmarks (quick mode, ${jobs} at a time)"
# Many of them mostly wait (ticks of 30 ms, nodes on the network), so they
# run side by side, each on an X display of its own (OpenGL ones really
# draw); their outputs are printed whole, in order, once all have ended.
bench_logs=$(mktemp -d)
bench_limit=900
run_benchmark() {
  local bench=$1 name
  name=$(basename "$bench")
  # Leaks are the tests' business (Qt and the drivers keep a few blocks
  # until exit). A benchmark that hangs ends at its limit, named, as a test
  # does (the quick forms take a few minutes at most).
  local status=0
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 LUMIVANE_BENCH_QUICK=1 LP_NUM_THREADS=2 \
    timeout --kill-after=30 "$bench_limit" tests/support/own_display.sh "$bench" --benchmark_min_time=0.01 \
    > "$bench_logs/$name.log" 2>&1 || status=$?
  case "$status" in
    0) echo ok > "$bench_logs/$name.result" ;;
    124) echo "timed out after ${bench_limit} s" > "$bench_logs/$name.result" ;;
    *) echo "failed ($status)" > "$bench_logs/$name.result" ;;
  esac
}
for bench in build-asan/bench/bench_*; do
  # Programs only: AUTOMOC leaves a folder beside a benchmark that uses Qt.
  [ -f "$bench" ] && [ -x "$bench" ] || continue
  start_limited "$jobs" run_benchmark "$bench"
done
wait_stage
bench_failed=0
for result in "$bench_logs"/*.result; do
  name=$(basename "$result" .result)
  echo "-- $name: $(cat "$result")"
  cat "$bench_logs/$name.log"
  [ "$(cat "$result")" = ok ] || bench_failed=1
done
rm -rf "$bench_logs"
[ "$bench_failed" -eq 0 ] || { echo "== a benchmark failed"; exit 1; }

stage "fuzz targets (${fuzz_seconds}s each, ${fuzz_jobs} at a time)"
fuzz_logs=$(mktemp -d)
run_fuzzer() {
  local fuzzer=$1 name work
  name=$(basename "$fuzzer")
  work="$fuzz_logs/$name.corpus"
  mkdir -p "$work"
  local corpus_seed="fuzz/corpus/${name#fuzz_}"
  [ -d "$corpus_seed" ] && cp -r "$corpus_seed"/. "$work"/
  # A fuzz target may not take more than 2 GiB or one allocation of 1 GiB.
  # The seed is fixed so that a run here is repeatable: a slower machine only
  # stops earlier on the same sequence of inputs. LUMIVANE_FUZZ_SEED=0 lets
  # libFuzzer choose, for longer searches by hand.
  mkdir -p "$fuzz_logs/$name.artifacts"
  if "$fuzzer" -max_total_time="$fuzz_seconds" -timeout="$fuzz_timeout" -rss_limit_mb=2048 -malloc_limit_mb=1024 \
       -seed="$fuzz_seed" -artifact_prefix="$fuzz_logs/$name.artifacts/" \
       -print_final_stats=1 "$work" > "$fuzz_logs/$name.log" 2>&1; then
    echo ok > "$fuzz_logs/$name.result"
  else
    echo failed > "$fuzz_logs/$name.result"
  fi
}
signal_tsan_build STOP
for fuzzer in build-asan/fuzz/fuzz_*; do
  [ -f "$fuzzer" ] && [ -x "$fuzzer" ] || continue
  start_limited "$fuzz_jobs" run_fuzzer "$fuzzer"
done
wait_stage
signal_tsan_build CONT
# Every failure fails the stage. Each input a failing target left is then
# replayed alone, or, when it left none (killed from outside), the target runs
# again as before, only to say whether the failure repeats: one that does not
# (it needed the inputs before it, or the state they left, or the machine's
# load for a limit) is a fault all the same, printed as "failed, then passed
# alone" with everything needed to chase it.
confirm_failure() {
  local fuzzer=$1 name artifact replayed=0
  name=$(basename "$fuzzer")
  for artifact in "$fuzz_logs/$name.artifacts"/*; do
    [ -f "$artifact" ] || continue
    replayed=1
    if ! "$fuzzer" -timeout="$fuzz_timeout" -rss_limit_mb=2048 -malloc_limit_mb=1024 "$artifact" > "$fuzz_logs/$name.replay.log" 2>&1; then
      return 0
    fi
  done
  if [ "$replayed" -eq 0 ]; then
    "$fuzzer" -max_total_time="$fuzz_seconds" -timeout="$fuzz_timeout" -rss_limit_mb=2048 -malloc_limit_mb=1024 \
      -seed="$fuzz_seed" -print_final_stats=1 "$fuzz_logs/$name.corpus" > "$fuzz_logs/$name.replay.log" 2>&1 || return 0
  fi
  return 1
}
fuzz_failed=0
for result in "$fuzz_logs"/*.result; do
  name=$(basename "$result" .result)
  if [ "$(cat "$result")" != ok ]; then
    fuzz_failed=1
    if confirm_failure "build-asan/fuzz/$name"; then
      echo "failed, and again alone" > "$result"
    else
      echo "failed, then passed alone" > "$result"
    fi
  fi
  echo "-- $name: $(cat "$result")"
  if [ "$(cat "$result")" = ok ]; then
    tail -n 12 "$fuzz_logs/$name.log"
  else
    cat "$fuzz_logs/$name.log"
    # The input that failed, so that it can be replayed from this log alone.
    for artifact in "$fuzz_logs/$name.artifacts"/*; do
      [ -f "$artifact" ] || continue
      echo "-- $(basename "$artifact") (base64):"
      base64 -w 0 "$artifact" | head -c 65536 || true
      echo
    done
  fi
done
# Failures are repeated last, short, so that they stay in view when only the
# end of CI's output is kept: the target, what the sanitizer or libFuzzer
# said, and the input that did it.
if [ "$fuzz_failed" -ne 0 ]; then
  echo "== fuzz targets that failed"
  for result in "$fuzz_logs"/*.result; do
    [ "$(cat "$result")" = ok ] && continue
    name=$(basename "$result" .result)
    echo "-- $name: $(cat "$result")"
    grep -E -m 40 'ERROR|SUMMARY|Deadly|Test unit written|#[0-9]+ 0x|runtime error|out-of-memory|Killed' \
      "$fuzz_logs/$name.log" || tail -n 40 "$fuzz_logs/$name.log"
    for artifact in "$fuzz_logs/$name.artifacts"/*; do
      [ -f "$artifact" ] || continue
      echo "-- $(basename "$artifact") (base64, first 4 KiB): $(base64 -w 0 "$artifact" | head -c 4096)"
    done
  done
fi
rm -rf "$fuzz_logs"
[ "$fuzz_failed" -eq 0 ] || exit 1

stage "tests (ThreadSanitizer): build"
if [ -n "$tsan_build_pid" ]; then
  # What is left of it, now with the cores to itself (its nice value weighs
  # nothing without others).
  wait "$tsan_build_pid" || true
  trap - EXIT
  cat "$tsan_build_dir/log"
  tsan_build_status=$(cat "$tsan_build_dir/status" 2> /dev/null || echo 1)
  rm -rf "$tsan_build_dir"
  [ "$tsan_build_status" -eq 0 ] || { echo "== the ThreadSanitizer build failed"; exit "$tsan_build_status"; }
else
  rm -rf "$tsan_build_dir"
  tsan_build
fi
# Runs a build's tests, once: a failing case fails the run. A case that fails
# only sometimes is a fault of the code or of its test, found and mended like
# any other, never passed by running it again. Each test ends at its time
# limit (cmake/LumivaneTestGroups.cmake), so a hang is a Timeout of its own
# test rather than CI's limit. CTest's JUnit report keeps every test's
# output, from which scripts/test_report.py names the cases behind each
# failed test (the cases that failed; the case a crash or a hang ended and
# the cases not run after it), the disabled cases and the cases that skipped;
# the reports are printed again at the end.
reports=()
# The stage table, the total and the reports of the test runs.
summary() {
  stage ""
  echo "== stage times"
  printf '%s\n' "${stage_times[@]}"
  local total=$((SECONDS - script_started))
  echo "== total: ${total} s ($((total / 60)) min $((total % 60)) s)"
  local report
  for report in "${reports[@]}"; do
    cat "$report"
    rm -f "$report"
  done
}
# The grid's rig tests start node processes and spend most of their time
# waiting on them (links, silence limits, transfers: about a sixth of their
# wall time is processor time). They run beside the other tests rather than
# in their slots, where each would hold a core idle for up to half a minute.
# They need no display.
waiting_tests='^(NodeRig|RestartRig|HostileRig|OwnerRig|AbsenceRig|ThreeOwnersRig|SilenceRig|ReturnRig)([.]|$)'
# A passed test's output is kept for the report (its skipped cases), up to
# 1 MB (they hold tens of KB); a failed test's, printed too, up to CTest's
# 300 KB. The middle of a longer output is left out: its first lines and its
# last (the case a crash or a hang ended, GoogleTest's list of the failed
# cases) stay.
ctest_options=(--output-on-failure --test-output-size-passed 1000000 --test-output-truncation middle)
run_tests() {
  local build=$1 label=$2 log=$3 status waits_status waits_pid report
  shift 3
  if [ "$#" -eq 0 ]; then
    # CTest lists each program's cases when it starts
    # (cmake/LumivaneTestGroups.cmake), writing its tests beside the program:
    # two runs starting at once would write the same lists together.
    # Listed once here first, the lists are current for both.
    (cd "$build" && ctest -N > /dev/null) || return 1
    (cd "$build" && ctest "${ctest_options[@]}" --output-junit "$log.waits.xml" -j "$jobs" -R "$waiting_tests") \
      > "$log.waits" 2>&1 &
    waits_pid=$!
    (cd "$build" && xvfb-run -a ctest "${ctest_options[@]}" --output-junit "$log.xml" -j "$jobs" -E "$waiting_tests") 2>&1 |
      tee "$log"
    status=${PIPESTATUS[0]}
    wait "$waits_pid"
    waits_status=$?
    echo "== the tests that wait on other processes, run beside the others"
    tee -a "$log" < "$log.waits"
    rm -f "$log.waits"
    [ "$status" -eq 0 ] && status=$waits_status
  else
    (cd "$build" && xvfb-run -a ctest "${ctest_options[@]}" --output-junit "$log.xml" -j "$jobs" "$@") 2>&1 | tee "$log"
    status=${PIPESTATUS[0]}
  fi
  report=$(mktemp)
  local junit junits=()
  for junit in "$log.xml" "$log.waits.xml"; do
    [ -f "$junit" ] && junits+=(--junit "$junit")
  done
  python3 scripts/test_report.py --build "$build" --label "$label" --log "$log" "${junits[@]}" > "$report" 2>&1 ||
    echo "== $label: the report could not be made" >> "$report"
  cat "$report"
  reports+=("$report")
  rm -f "$log.xml" "$log.waits.xml"
  return "$status"
}

# The Debian package's program builds beside the tests, at nice 19 where
# memory allows; its check is a stage of its own after them.
scripts/check-package.sh start $$

set +e
stage "tests (ThreadSanitizer): run"
tsan_log=$(mktemp)
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_tests build-tsan "ThreadSanitizer" "$tsan_log"
tsan_status=$?
rm -f "$tsan_log"
if [ "$tsan_status" -ne 0 ]; then
  summary
  echo "== ThreadSanitizer's tests failed"
  exit "$tsan_status"
fi

stage "tests (AddressSanitizer + UndefinedBehaviorSanitizer): run"
asan_log=$(mktemp)
run_tests build-asan "AddressSanitizer + UndefinedBehaviorSanitizer" "$asan_log"
asan_status=$?
# The acceptance runs go through the whole program a second time, each from
# fresh folders: nothing they pass on may depend on what a run left behind.
if [ "$asan_status" -eq 0 ]; then
  stage "acceptance runs again"
  acceptance_log=$(mktemp)
  run_tests build-asan "acceptance runs again" "$acceptance_log" -R '^(WholeShoot|LargeRig)([.]|$)'
  asan_status=$?
  rm -f "$acceptance_log"
fi
stage "Debian package: build, lint, install into a temporary root, run headless (scripts/check-package.sh)"
scripts/check-package.sh finish || { [ "$asan_status" -ne 0 ] || asan_status=1; }
set -e
summary
# CTest's own summary stays the last lines.
grep -E '^[0-9]+% tests passed|^Total Test time' "$asan_log" || true
rm -f "$asan_log"
exit "$asan_status"
