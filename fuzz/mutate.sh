#!/usr/bin/env bash
# The mutation check, run by hand: does each small fault in the product code
# get caught? For every mutant in fuzz/mutants/ (a patch with a "# fault:"
# and a "# target:" line) it applies the fault to a copy of the tree, builds
# the copy (one build folder, the mutants one after another), runs the unit
# tests, replays the saved corpus of the mutant's fuzz target and then fuzzes
# it for at most SECONDS, several mutants at once; then it prints, per
# mutant, what caught it (unit tests, the corpus, the fuzzer after how many
# seconds) or "NOT CAUGHT". The working tree is never touched: the copy is
# made from it (uncommitted changes included) and removed at the end.
#
#   fuzz/mutate.sh                    every mutant
#   fuzz/mutate.sh NAME...            some (file names without .patch)
#
# MUTATE_SECONDS (default 180) bounds each fuzzing; MUTATE_PARALLEL (3)
# mutants fuzz at once; MUTATE_JOBS (6) build jobs; MUTATE_KEEP=1 keeps the
# work folder (its path is printed); MUTATE_WORK=<kept folder> builds in it
# again, so only what changed since is rebuilt. The saved corpus is the target's seeds
# and, when present, build-fuzz/corpus/<target>/ of earlier fuzz/run.sh runs.
# Exit status 0 only when every mutant was caught.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
secs=${MUTATE_SECONDS:-180}
parallel=${MUTATE_PARALLEL:-3}
jobs=${MUTATE_JOBS:-6}

mutants=()
if [ $# -eq 0 ]; then
  for p in "$top"/fuzz/mutants/*.patch; do mutants+=("$(basename "$p" .patch)"); done
else
  for m in "$@"; do
    [ -f "$top/fuzz/mutants/$m.patch" ] || { echo "mutate.sh: no mutant $m" >&2; exit 2; }
    mutants+=("$m")
  done
fi
field() { sed -n "s/^# $2: *//p" "$top/fuzz/mutants/$1.patch" | head -1; }

WITH_FUZZ=1 bash "$top/scripts/setup.sh"
if [ -n "${MUTATE_WORK:-}" ]; then
  work=$MUTATE_WORK MUTATE_KEEP=1
  rm -rf "$work/bin" "$work/result"
else
  work=$(mktemp -d /tmp/mutate.XXXXXX)
fi
cleanup() { [ "${MUTATE_KEEP:-0}" = 1 ] && echo "work folder kept: $work" || rm -rf "$work"; }
trap cleanup EXIT
src=$work/src build=$work/build
mkdir -p "$src" "$work/bin" "$work/result"
# Only the files whose content differs from the copy's are written (with a
# new time), so a build folder used before rebuilds what changed and no
# object of an earlier mutant survives.
stage=$work/stage
rm -rf "$stage" && mkdir -p "$stage"
(cd "$top" && git ls-files -z --cached --others --exclude-standard | xargs -0 tar -cf - --no-recursion) |
  tar -xf - -C "$stage"
(cd "$stage" && find . -type f -print0) | while IFS= read -r -d '' f; do
  cmp -s "$stage/$f" "$src/$f" || { mkdir -p "$(dirname "$src/$f")" && cp "$stage/$f" "$src/$f"; }
done
(cd "$src" && find . -type f -print0) | while IFS= read -r -d '' f; do
  [ -e "$stage/$f" ] || rm -f "$src/$f"  # gone from the tree since
done
rm -rf "$stage"

echo "== building the unmutated copy in $build"
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DSANITIZE=address,undefined -DFUZZ=ON -DUPGRADER_WITH_QT=OFF >"$work/configure.log"
cmake --build "$build" -j"$jobs" >"$work/build.log" 2>&1 || { tail -20 "$work/build.log"; exit 1; }

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
unit_failures() {  # the unit tests that fail, comma-separated; empty when all pass
  (cd "$build" && XDG_RUNTIME_DIR=$(mktemp -d) ctest -L unit -j"$jobs" --timeout 300 >"$1" 2>&1) || true
  sed -En 's/^[[:space:]]*[0-9]+ - ([^ ]+) .*/\1/p' "$1" | paste -sd, -
}
corpus_dirs() {  # the saved corpus of a target
  local t=$1
  echo "$top/fuzz/corpus/${t}_fuzz"
  [ -d "$top/build-fuzz/corpus/${t}_fuzz" ] && echo "$top/build-fuzz/corpus/${t}_fuzz"
  return 0
}
dict_of() {
  case $1 in
    isp_run) echo "$top/fuzz/dict/wire.dict" ;;
    upgrade_dialogue) echo "$top/fuzz/dict/projector.dict" ;;
  esac
}

# A sound tree first: a check that fails without a fault proves nothing.
failing=$(unit_failures "$work/unmutated-unit.log")
[ -z "$failing" ] || { echo "mutate.sh: the unmutated tree fails unit tests: $failing" >&2; exit 1; }
for m in "${mutants[@]}"; do
  t=$(field "$m" target)
  mapfile -t dirs < <(corpus_dirs "$t")
  "$build/bin/${t}_fuzz" -runs=0 -artifact_prefix="$work/" "${dirs[@]}" >"$work/unmutated-$t.log" 2>&1 ||
    { echo "mutate.sh: the unmutated $t fails its corpus ($work/unmutated-$t.log)" >&2; exit 1; }
done

# Each mutant in turn: apply, build, unit tests, keep its fuzz target, undo.
for m in "${mutants[@]}"; do
  t=$(field "$m" target)
  r=$work/result/$m
  mkdir -p "$r"
  if ! patch -d "$src" -p1 -s --dry-run <"$top/fuzz/mutants/$m.patch" >/dev/null 2>&1; then
    echo "stale: the patch no longer applies" >"$r/verdict"
    echo "== $m: stale"
    continue
  fi
  patch -d "$src" -p1 -s <"$top/fuzz/mutants/$m.patch"
  echo "== $m: building"
  if cmake --build "$build" -j"$jobs" >"$r/build.log" 2>&1; then
    unit_failures "$r/unit.log" >"$r/unit"
    cp "$build/bin/${t}_fuzz" "$work/bin/$m"
  else
    echo "does not build" >"$r/verdict"
  fi
  patch -d "$src" -p1 -s -R <"$top/fuzz/mutants/$m.patch"
done
# The build folder as for the unmutated copy again, for a later run in it.
cmake --build "$build" -j"$jobs" >"$work/rebuild.log" 2>&1 || true
# The corpus, then the fuzzer, for each mutant that built; a few at once.
fuzz_one() {
  local m=$1 t r dirs opts start rc=0
  t=$(field "$m" target) r=$work/result/$m
  mapfile -t dirs < <(corpus_dirs "$t")
  if ! "$work/bin/$m" -runs=0 -artifact_prefix="$r/" "${dirs[@]}" >"$r/corpus.log" 2>&1; then
    echo "the saved corpus" >"$r/fuzz"
    return
  fi
  mkdir -p "$r/corpus" "$r/artifacts"
  local max_len=4096
  [ "$t" = upgrade_dialogue ] && max_len=8192  # as fuzz/run.sh
  opts=(-max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len"
        -artifact_prefix="$r/artifacts/" -dict="$(dict_of "$t")")
  start=$(date +%s)
  "$work/bin/$m" "${opts[@]}" "$r/corpus" "${dirs[@]}" >"$r/fuzz.log" 2>&1 || rc=$?
  if [ "$rc" != 0 ] || [ -n "$(ls "$r/artifacts")" ]; then
    echo "the $t fuzzer in $(($(date +%s) - start)) s" >"$r/fuzz"
  fi
}
running=0
for m in "${mutants[@]}"; do
  [ -f "$work/bin/$m" ] || continue
  echo "== $m: corpus and up to $secs s of $(field "$m" target)"
  fuzz_one "$m" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

echo
printf '%-32s %-9s %s\n' mutant verdict "caught by"
status=0
for m in "${mutants[@]}"; do
  r=$work/result/$m
  by=()
  [ -s "$r/unit" ] && by+=("unit tests: $(cat "$r/unit")")
  [ -s "$r/fuzz" ] && by+=("$(cat "$r/fuzz")")
  if [ -f "$r/verdict" ]; then
    verdict=$(cat "$r/verdict") status=1
    printf '%-32s %s\n' "$m" "$verdict"
  elif [ ${#by[@]} -gt 0 ]; then
    printf '%-32s %-9s %s\n' "$m" caught "$(IFS=';'; echo "${by[*]}" | sed 's/;/; /g')"
  else
    printf '%-32s %-9s %s\n' "$m" "NOT CAUGHT" "($(field "$m" fault))"
    status=1
  fi
done
exit $status
