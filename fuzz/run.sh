#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) into build-fuzz and fuzzes one or all of them.
#
#   fuzz/run.sh TARGET SECONDS     e.g. fuzz/run.sh isp_receive 60
#   fuzz/run.sh all SECONDS        every target in turn, SECONDS each
#   fuzz/run.sh TARGET seeds       run the seed corpus once, no fuzzing
#
# FUZZ_FORK=N fuzzes with N worker processes (libFuzzer's -fork).
# FUZZ_KEEP_GOING=1 (with FUZZ_FORK, 1 worker when unset) goes on after a
# finding, so a known one does not end the run; each is still written to
# the artifacts folder and the run still fails.
#
# New inputs go to build-fuzz/corpus/<target>/ (the seeds in
# fuzz/corpus/<target>/ stay as they are); a finding is written to
# build-fuzz/artifacts/<target>/ and ends the run with a failure.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
targets=(isp_receive command_line list_file profile boot_loader projector isp_run upgrade_dialogue)

usage() {
  echo "usage: fuzz/run.sh {$(IFS='|'; echo "${targets[*]}")|all} {SECONDS|seeds}" >&2
  exit 2
}
[ $# -eq 2 ] || usage
what=$1 secs=$2
[[ "$secs" == seeds || "$secs" =~ ^[0-9]+$ ]] || usage
if [ "$what" = all ]; then
  run=("${targets[@]}")
else
  run=()
  for t in "${targets[@]}"; do [ "$t" = "$what" ] && run=("$t"); done
  [ ${#run[@]} -eq 1 ] || usage
fi

# The dictionary of a target: the ISP line's and the projector's are shared.
dict_of() {
  case $1 in
    isp_receive|boot_loader|isp_run) echo wire ;;
    projector|upgrade_dialogue) echo projector ;;
    *) echo "$1" ;;
  esac
}

# Longest input: a list file may hold lines past its 8192-character limit.
max_len_of() {
  case $1 in
    list_file) echo 20000 ;;
    upgrade_dialogue) echo 8192 ;;
    *) echo 4096 ;;
  esac
}

WITH_FUZZ=1 bash "$top/scripts/setup.sh"
build=${FUZZ_BUILD_DIR:-$top/build-fuzz}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DSANITIZE=address,undefined -DFUZZ=ON -DUPGRADER_WITH_QT=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${run[@]/%/_fuzz}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
status=0
for t in "${run[@]}"; do
  bin=$build/bin/${t}_fuzz
  seeds=$top/fuzz/corpus/${t}_fuzz
  work=$build/corpus/${t}_fuzz
  artifacts=$build/artifacts/${t}_fuzz/
  mkdir -p "$work" "$artifacts"
  opts=(-timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts"
        -max_len="$(max_len_of "$t")")
  dict=$(dict_of "$t")
  [ -f "$top/fuzz/dict/$dict.dict" ] && opts+=(-dict="$top/fuzz/dict/$dict.dict")
  if [ "$secs" = seeds ]; then
    opts+=(-runs=0)
    dirs=("$seeds")
  else
    opts+=(-max_total_time="$secs")
    [ "${FUZZ_KEEP_GOING:-0}" = 1 ] && opts+=(-fork="${FUZZ_FORK:=1}" -ignore_crashes=1)
    [ -n "${FUZZ_FORK:-}" ] && [ "${FUZZ_KEEP_GOING:-0}" != 1 ] && opts+=(-fork="$FUZZ_FORK")
    dirs=("$work" "$seeds")
  fi
  log=$build/${t}_fuzz.log
  echo "== $t ($secs)"
  before=$(ls "$artifacts" | wc -l)
  if "$bin" "${opts[@]}" "${dirs[@]}" >"$log" 2>&1 && [ "$(ls "$artifacts" | wc -l)" = "$before" ]; then
    result=ok
  else
    result="FINDING (see $log and $artifacts)"
    status=1
  fi
  if [ -n "${FUZZ_FORK:-}" ] && [ "$secs" != seeds ]; then
    execs=$(sed -n 's/^#\([0-9]*\): cov.*/\1/p' "$log" | tail -1)  # total over the workers
  else
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  fi
  echo "   executions: ${execs:-?}   corpus: $(ls "$work" | wc -l) new inputs   result: $result"
done
exit $status
