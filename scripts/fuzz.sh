#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and UBSan) into
# ./build-fuzz and runs each one briefly over its seed corpus, all at once.
# Fails on any finding: a crash, a broken property, a sanitizer report, a
# timeout or running out of memory. Inputs that once failed, kept in
# fuzz/crashes/<target>/, are replayed first.
# Installs nothing: scripts/deps.sh provides clang and libclang-rt-14-dev.
#
# Usage: scripts/fuzz.sh [seconds per target]   (default 5)
# A finding is written to build-fuzz/findings/<target>-crash-...; replay it
# with build-fuzz/fuzz/<target> <file>.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"

seconds=${1:-5}
targets=(fuzz_ini fuzz_convert fuzz_icon_header)
build_dir=$repo/build-fuzz

command -v clang++ >/dev/null ||
  { echo "fuzz: clang++ not found (scripts/deps.sh installs clang and libclang-rt-14-dev)" >&2; exit 1; }
runtime=$(clang++ -print-runtime-dir 2>/dev/null || true)
compgen -G "$runtime/libclang_rt.fuzzer*.a" >/dev/null ||
  { echo "fuzz: clang's libFuzzer runtime is missing in ${runtime:-?} (package libclang-rt-14-dev)" >&2; exit 1; }

cmake -S . -B "$build_dir" -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKWEL_BUILD_FUZZ=ON -DKWEL_CORE_ONLY=ON \
  -DKWEL_BUILD_TESTS=OFF -DKWEL_SANITIZE=address,undefined >/dev/null
cmake --build "$build_dir" -j"${KWEL_JOBS:-$(nproc)}" --target "${targets[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
findings=$build_dir/findings
logs=$build_dir/fuzz-logs
mkdir -p "$findings" "$logs"

start=$SECONDS
# Each target's options: values longer than the 2047-character cut need room.
declare -A extra=([fuzz_ini]="-max_len=4500" [fuzz_convert]="-max_len=64" [fuzz_icon_header]="-max_len=64")
pids=()
for t in "${targets[@]}"; do
  (
    binary=$build_dir/fuzz/$t
    common=(-timeout=10 -rss_limit_mb=2048 ${extra[$t]} -artifact_prefix="$findings/$t-")
    shopt -s nullglob
    known=("fuzz/crashes/$t"/*)
    if ((${#known[@]} > 0)); then
      "$binary" "${common[@]}" "${known[@]}" >"$logs/$t.replay.log" 2>&1 ||
        { echo "fuzz: $t fails on a kept input in fuzz/crashes/$t:" >&2
          tail -n 30 "$logs/$t.replay.log" >&2; exit 1; }
    fi
    # New interesting inputs collect in a scratch corpus; the seeds stay as they are.
    work=$build_dir/fuzz-corpus/$t
    mkdir -p "$work"
    if "$binary" "${common[@]}" -max_total_time="$seconds" -print_final_stats=1 \
         "$work" "fuzz/corpus/$t" >"$logs/$t.log" 2>&1; then
      runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$logs/$t.log")
      echo "fuzz: $t: ${runs:-?} runs, no finding"
    else
      echo "fuzz: $t FOUND A PROBLEM (full log $logs/$t.log):" >&2
      # The broken property or sanitizer report, the input, and where it was saved.
      grep -E '^(fuzz_[a-z_]+:|  [a-z]+: \[)|ERROR:|runtime error|^SUMMARY|^0x|Test unit written' \
        "$logs/$t.log" | head -n 20 >&2
      exit 1
    fi
  ) &
  pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
((failed == 0)) || { echo "fuzz: failed" >&2; exit 1; }
echo "fuzz: all targets clean in $((SECONDS - start)) s"
