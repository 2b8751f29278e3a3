#!/usr/bin/env bash
# Builds every libFuzzer target (clang, ASan + UBSan) in build-fuzz and runs each for SECONDS
# (default 600), JOBS at a time (default 2), at the lowest priority. Each target starts from its
# seed folder (fuzz/seeds/TARGET beside its sources) and grows a corpus in build-fuzz/corpus;
# a finding stops that target and leaves its input in build-fuzz/findings (slow-unit files there are
# inputs that took over 10 s, not failures). Logs: build-fuzz/logs.
# With QVN_FUZZ_RUNS set, a target also stops after that many executions.
# Usage: scripts/fuzz.sh [SECONDS [JOBS [TARGET...]]]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}; jobs=${2:-2}; shift $(( $# > 2 ? 2 : $# ))
build=${QVN_FUZZ_DIR:-build-fuzz}
prefix=$(scripts/setup-deps.sh dev | sed -n 's/^prefix: //p')
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" -DQVN_FUZZ=ON \
  -DQVN_TESTS=OFF -UMbedTLS_DIR -USDL3_DIR -UIMGUI_DIR >/dev/null

# Every qvn_fuzz() target, as target:folder (the folder holds its sources and fuzz/seeds).
all=()
while IFS= read -r line; do
  all+=("${line#*:}:$(dirname "${line%%:*}")")
done < <(grep -rHo --include=CMakeLists.txt --exclude-dir='build*' '^qvn_fuzz([A-Za-z0-9_]*' . | sed 's|^\./||; s|:qvn_fuzz(|:|' | sort)
want=("$@")
[ ${#want[@]} -eq 0 ] && for t in "${all[@]}"; do want+=("${t%%:*}"); done

cmake --build "$build" --target "${want[@]}" checks_fuzz_seeds
mkdir -p "$build"/{corpus,findings,logs,tmp}
"$build"/checks/checks_fuzz_seeds "$build/corpus/fuzz_utf_table" "$build/corpus/fuzz_cpk_state"

run() {
  local target=$1 folder=$2
  local bin; bin=$(find "$build/$folder" -maxdepth 1 -name "$target" -type f | head -n1)
  local seeds=()
  [ -d "$folder/fuzz/seeds/$target" ] && seeds=("$folder/fuzz/seeds/$target")
  mkdir -p "$build/corpus/$target" "$build/findings/$target"
  local rc=0
  local limits=(-max_total_time="$seconds")
  [ -n "${QVN_FUZZ_RUNS:-}" ] && limits+=(-runs="$QVN_FUZZ_RUNS")
  TMPDIR="$PWD/$build/tmp" nice -n 19 "$bin" "${limits[@]}" -timeout=60 -rss_limit_mb=2048 \
    -artifact_prefix="$build/findings/$target/" -print_final_stats=1 \
    "$build/corpus/$target" "${seeds[@]}" >"$build/logs/$target.log" 2>&1 || rc=$?
  echo "$target: $(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/logs/$target.log" | grep -o '[0-9]*$') runs," \
    "$(ls "$build/findings/$target" | grep -cv '^slow-unit') findings"
  return $rc
}

status=0
running=0
for t in "${all[@]}"; do
  name=${t%%:*}
  [[ " ${want[*]} " == *" $name "* ]] || continue
  run "$name" "${t#*:}" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then wait -n || status=1; running=$((running - 1)); fi
done
while [ "$running" -gt 0 ]; do wait -n || status=1; running=$((running - 1)); done
exit $status
