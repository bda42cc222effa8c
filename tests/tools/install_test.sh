#!/usr/bin/env bash
# `cmake --install` of this build into a fresh prefix, then a program outside the project
# built against it twice, through find_package(Tarnex) and through pkg-config, and run;
# the installed `tarnex` program runs too.
#   install_test.sh BUILD_DIR SOURCE_DIR CXX_COMPILER
set -euo pipefail
build=$1 source=$2 cxx=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnex-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
expected="503 Cannot open zip file."

cmake --install "$build" --prefix "$prefix" >/dev/null
for path in lib/libtarnex.a include/tarnex/engine/zip_engine.h bin/tarnex \
            lib/pkgconfig/tarnex.pc lib/cmake/Tarnex/TarnexConfig.cmake \
            lib/cmake/Tarnex/TarnexConfigVersion.cmake; do
  [[ -e "$prefix/$path" ]] || { echo "not installed: $path" >&2; exit 1; }
done
# The installed tree may move: both package files describe it relative to themselves.
mv "$prefix" "$work/moved"
prefix="$work/moved"

cmake -S "$source/tests/tools/install_consumer" -B "$work/consumer" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null
got=$("$work/consumer/consumer" "$work/missing.zip")
[[ $got == "$expected" ]] || { echo "find_package consumer printed: $got" >&2; exit 1; }

if command -v pkg-config >/dev/null; then
  flags=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs tarnex)
  # shellcheck disable=SC2086
  "$cxx" -std=c++20 "$source/tests/tools/install_consumer/consumer.cc" $flags -o "$work/pc"
  got=$("$work/pc" "$work/missing.zip")
  [[ $got == "$expected" ]] || { echo "pkg-config consumer printed: $got" >&2; exit 1; }
fi

"$prefix/bin/tarnex" --version | grep -q '^tarnex ' || { echo "installed tarnex does not run" >&2; exit 1; }
echo "install test passed"
