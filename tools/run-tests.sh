#!/usr/bin/env bash
# Builds and runs every test: the normal build with the packaging tests and the layers
# check, the address and undefined-behaviour sanitizer build (the scan's kernels there in
# their plain forms alone), the thread sanitizer build of the write-back thread's tests,
# the fuzzers for a bounded time (FUZZ_SECONDS, default 20 per target), and the format and
# clang-tidy checks (tools/run-lint.sh). The stages are independent and run side by side;
# each one's output is printed when it ends, and kept in its build directory as
# test-command.log. A failing stage does not stop the others: the command says which
# failed, after all have ended, and exits non-zero. Installs the Debian packages it needs
# first when it can (tools/packages.sh). Warnings are errors here. Build directories of
# its own: build-test, build-test-sanitize, build-test-tsan, build-fuzz and build-tidy;
# build/ is left to the user.
#
#   tools/run-tests.sh                 # everything (the test command; CI)
#   tools/run-tests.sh --quick [ARG]   # the normal build's unit and end-to-end
#                                      # tests alone; ARGs go to ctest (-R NAME)
#
# JOBS (default: the CPUs it may use) is each build's number of compilers.
# The tests mostly wait, on the program, a terminal or a timer: ctest runs
# four per CPU.
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
test_jobs=$((jobs * 4))

tools/packages.sh install || exit 1

# The normal build takes GoogleTest from its source tree even where it is
# installed, so that package_gtest_from_source checks this build rather than
# making one more; the sanitizer build takes the installed one when there is
# one, so that both ways are built.
configure_normal() {
  cmake -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFENLIMAR_WERROR=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
}

if [ "${1:-}" = --quick ]; then
  shift
  configure_normal >/dev/null || exit 1
  cmake --build build-test -j "$jobs" || exit 1
  exec ctest --test-dir build-test --output-on-failure --no-tests=error -j "$test_jobs" -L quick "$@"
fi
[ $# -eq 0 ] || { echo "usage: tools/run-tests.sh [--quick [CTEST_ARG...]]" >&2; exit 2; }

# The compilers run at a lower priority than the tests and the fuzzers, so
# that a stage's tests see the time they would see alone while another
# stage is still building.
build() { nice -n 10 cmake --build "$@"; }

normal() {
  configure_normal && build build-test -j "$jobs" &&
    ctest --test-dir build-test --output-on-failure --no-tests=error -j "$test_jobs" -LE soak
}

# The packaging tests ran in the normal build; the sanitizers add nothing to them.
# The normal build and the fuzzers run the x86-64 kernels; this build has the
# plain forms alone, as a CPU without those would, and runs every test on them,
# and the kernels' table test on every form besides (fenlimar_kernel_tests).
sanitize() {
  cmake -S . -B build-test-sanitize -DCMAKE_BUILD_TYPE=Debug -DFENLIMAR_SANITIZE=ON -DFENLIMAR_SIMD=OFF \
    -DFENLIMAR_WERROR=ON &&
    build build-test-sanitize -j "$jobs" &&
    ctest --test-dir build-test-sanitize --output-on-failure --no-tests=error -j "$test_jobs" -LE 'soak|package'
}

# The write-back thread runs beside the run's own: its tests, and the upload list's whose
# stage file it writes, under the thread sanitizer.
tsan() {
  cmake -S . -B build-test-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFENLIMAR_TSAN=ON -DFENLIMAR_WERROR=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON &&
    build build-test-tsan -j "$jobs" --target fenlimar_tsan_tests &&
    ctest --test-dir build-test-tsan --output-on-failure --no-tests=error -j "$test_jobs" -L tsan
}

fuzz() { FUZZ_NICE=10 JOBS=$jobs tools/run-fuzz.sh; }

lint() { JOBS=$jobs nice -n 10 tools/run-lint.sh; }

declare -A title=(
  [normal]="normal build, unit, end-to-end and packaging tests (build-test)"
  [sanitize]="sanitizer build with the plain kernels, and its tests (build-test-sanitize)"
  [tsan]="thread sanitizer build of the write-back thread's tests (build-test-tsan)"
  [fuzz]="fuzzers (build-fuzz)"
  [lint]="format and clang-tidy checks (build-tidy)"
)
declare -A dir=([normal]=build-test [sanitize]=build-test-sanitize [tsan]=build-test-tsan [fuzz]=build-fuzz
  [lint]=build-tidy)
declare -A stage_of result
for stage in normal sanitize tsan fuzz lint; do
  mkdir -p "${dir[$stage]}"
  "$stage" </dev/null >"${dir[$stage]}/test-command.log" 2>&1 &
  stage_of[$!]=$stage
done
# A signal to this script alone (a terminal's Ctrl-C reaches every stage
# already; a CI job's cancel or timeout may not) ends the stages with it:
# every process under them is sent SIGTERM, and what is still there after
# five seconds SIGKILL (a fuzz target runs the program in-process, whose
# SIGTERM handler only notes the signal for the run: the fuzzer goes on).
tree() {
  local child
  echo "$1"
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do tree "$child"; done
}
alive() {
  local pid
  for pid; do kill -0 "$pid" 2>/dev/null && return 0; done
  return 1
}
stop() {
  local stage pids=() tries=0
  for stage in "${!stage_of[@]}"; do mapfile -t -O ${#pids[@]} pids < <(tree "$stage"); done
  if [ ${#pids[@]} -gt 0 ]; then
    kill -TERM "${pids[@]}" 2>/dev/null
    while alive "${pids[@]}" && [ $tries -lt 50 ]; do sleep 0.1; tries=$((tries + 1)); done
    kill -KILL "${pids[@]}" 2>/dev/null
  fi
  exit "$1"
}
trap 'stop 130' INT
trap 'stop 143' TERM
trap 'stop 129' HUP

took() { printf '%d min %02d s' $(($1 / 60)) $(($1 % 60)); }

while [ ${#stage_of[@]} -gt 0 ]; do
  wait -n -p ended
  status=$?
  stage=${stage_of[$ended]}
  unset "stage_of[$ended]"
  if [ "$status" -eq 0 ]; then
    result[$stage]="passed, $(took $SECONDS)"
  else
    result[$stage]="FAILED (exit status $status), $(took $SECONDS); its output: ${dir[$stage]}/test-command.log"
  fi
  echo "===== ${title[$stage]}: ${result[$stage]}"
  cat "${dir[$stage]}/test-command.log"
  echo
done

# The summary, with the tests and fuzz targets that failed.
failed=0
for stage in normal sanitize tsan fuzz lint; do
  echo "run-tests: ${title[$stage]}: ${result[$stage]}"
  case ${result[$stage]} in
    passed*) ;;
    *)
      failed=1
      sed -n -e '/^The following tests FAILED:/,/^Errors while running CTest/s/^\t */    /p' \
        -e 's/^run-fuzz: /    /p' -e 's/^fenlimar: /    /p' "${dir[$stage]}/test-command.log"
      ;;
  esac
done
if [ $failed -eq 0 ]; then
  echo "run-tests: all passed in $(took $SECONDS)"
else
  echo "run-tests: some stages failed (above); the others ran to their end" >&2
fi
exit $failed
