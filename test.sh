#!/usr/bin/env bash
# The project's one test command. On a fresh Debian 12 machine (as root) it installs what is
# missing, then builds and tests twice: a normal build with g++ and a sanitizer build
# (AddressSanitizer + UndefinedBehaviorSanitizer) with clang. Any failure fails the script.
set -euo pipefail
cd "$(dirname "$0")"

packages=(cmake make g++ clang libclang-rt-14-dev zlib1g-dev libgtest-dev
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

echo "== normal build (g++)"
run_build build/gcc -DCMAKE_CXX_COMPILER=g++

echo "== sanitizer build (clang, ASan + UBSan)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_build build/clang-sanitize -DCMAKE_CXX_COMPILER=clang++ -DTARNEX_SANITIZE=ON

echo "test.sh: all tests passed"
