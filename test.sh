#!/usr/bin/env bash
# The project's one test command. On a fresh Debian 12 machine (as root) it installs what is
# missing, then builds and tests twice: a normal build with g++ and a sanitizer build
# (AddressSanitizer + UndefinedBehaviorSanitizer) with clang. Any failure fails the script.
set -euo pipefail
cd "$(dirname "$0")"

packages=(cmake make g++ clang libclang-rt-14-dev zlib1g-dev libgtest-dev libbenchmark-dev
          zip unzip python3 7zip libarchive-tools)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  if [[ $(id -u) -eq 0 ]] && command -v apt-get >/dev/null; then
    echo "test.sh: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  else
    echo "test.sh: missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
  fi
fi

jobs=$(nproc 2>/dev/null || echo 2)

run_build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNEX_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300
}

echo "== normal build (g++, with the benchmarks built but not run)"
run_build build/gcc -DCMAKE_CXX_COMPILER=g++ -DTARNEX_BENCH=ON

echo "== sanitizer build (clang, ASan + UBSan)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_build build/clang-sanitize -DCMAKE_CXX_COMPILER=clang++ -DTARNEX_SANITIZE=ON

echo "== short fuzz runs (clang, libFuzzer)"
cmake -S . -B build/clang-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DTARNEX_FUZZ=ON -DTARNEX_SANITIZE=ON -DTARNEX_TESTS=OFF >/dev/null
cmake --build build/clang-fuzz -j "$jobs" >/dev/null
fuzz_seconds=${TARNEX_FUZZ_SECONDS:-15}
for target in fuzz/corpus/*/; do
  name=$(basename "$target")
  [[ -x build/clang-fuzz/fuzz/$name ]] || continue
  scratch=$(mktemp -d)
  # New inputs go to the scratch folder; the checked-in corpus is only read.
  if ! build/clang-fuzz/fuzz/"$name" -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 \
      -artifact_prefix="$scratch/" "$scratch" "$target" >"$scratch/log" 2>&1; then
    tail -40 "$scratch/log"
    echo "test.sh: fuzz target $name failed; the input is in $scratch" >&2
    exit 1
  fi
  echo "fuzz $name: $(grep -c . "$scratch/log") log lines, no crash"
  rm -rf "$scratch"
done

echo "test.sh: all tests passed"
