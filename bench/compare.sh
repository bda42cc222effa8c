#!/usr/bin/env bash
# Compares the `tarnex` program with Info-ZIP on generated corpora, in one run:
#   tarnex zip -6   against  zip -6 -r -q
#   tarnex unzip    against  unzip -q
#   tarnex test     against  unzip -t -q
# For each corpus and step it prints the wall times, their ratio (tarnex / Info-ZIP, below
# 1.0 means tarnex was faster), the peak memory of both, and for zip the archive size ratio.
# Each step runs three times and the fastest run counts.
#
#   bench/compare.sh [TARNEX]    (default: the release build, made by ./tarnex when missing)
#
# Environment: TARNEX_BENCH_SCALE multiplies the corpus sizes (default 1, about 150 MB).
set -euo pipefail

root=$(cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/.." && pwd)
tarnex=${1:-}
if [[ -z $tarnex ]]; then
  "$root/tarnex" --version >/dev/null  # builds build/release when needed
  tarnex="$root/build/release/tools/tarnex"
fi
for tool in zip unzip python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "compare.sh: $tool is not installed" >&2; exit 1; }
done
scale=${TARNEX_BENCH_SCALE:-1}

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnex-compare-XXXXXX")
trap 'rm -rf "$work"' EXIT

# ---- corpora --------------------------------------------------------------------------------
python3 - "$work" "$scale" <<'PY'
import os, random, sys
work, scale = sys.argv[1], int(sys.argv[2])
rng = random.Random(20240101)
words = [''.join(rng.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(rng.randint(2, 9)))
         for _ in range(4000)]

def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as f:
        f.write(data)

def text(size):
    out, n = [], 0
    while n < size:
        line = ' '.join(rng.choice(words) for _ in range(rng.randint(4, 14))) + '\n'
        out.append(line)
        n += len(line)
    return ''.join(out).encode()[:size]

# text: source-like files that compress well.
for i in range(40 * scale):
    write(f'{work}/corpora/text/dir{i % 8}/file{i}.txt', text(512 * 1024))
# binary: incompressible data.
for i in range(4 * scale):
    write(f'{work}/corpora/binary/blob{i}.bin', rng.randbytes(8 * 1024 * 1024))
# small: many small files, where per-file costs dominate.
for i in range(3000 * scale):
    write(f'{work}/corpora/small/d{i % 50}/f{i}.txt', text(rng.randint(100, 3000)))
# mixed: one large file of alternating text and noise.
parts = []
for i in range(24 * scale):
    parts.append(text(1024 * 1024) if i % 2 == 0 else rng.randbytes(1024 * 1024))
write(f'{work}/corpora/mixed/large.dat', b''.join(parts))
PY

# ---- measuring ------------------------------------------------------------------------------
# Runs a command (in a folder) three times; prints "seconds peak_kib" of the fastest run.
# GNU time measures the peak resident memory of the command itself; the shell around it
# that clears old output stays far below the programs measured.
measure() {
  local folder=$1; shift
  local best_s="" best_kib="" record="$work/time.txt"
  for _ in 1 2 3; do
    if ! (cd "$folder" && /usr/bin/time -f '%e %M' -o "$record" "$@" >/dev/null 2>"$work/err.txt"); then
      echo "compare.sh: $* failed: $(tail -3 "$work/err.txt")" >&2
      exit 1
    fi
    read -r s kib <"$record"
    if [[ -z $best_s ]] || python3 -c "import sys; sys.exit(0 if $s < $best_s else 1)"; then
      best_s=$s best_kib=$kib
    fi
  done
  echo "$best_s $best_kib"
}

row() {  # corpus step ours_s ours_kib theirs_s theirs_kib [size_ratio]
  local ratio
  ratio=$(python3 -c "print(f'{$3 / max($5, 1e-9):.2f}')")
  printf '%-8s %-6s %9.3f %9.3f %7s %10s %10s %8s\n' "$1" "$2" "$3" "$5" "$ratio" \
    "$(( $4 / 1024 ))M" "$(( $6 / 1024 ))M" "${7:--}"
}

printf '%-8s %-6s %9s %9s %7s %10s %10s %8s\n' corpus step tarnex info-zip ratio \
  tarnex-mem izip-mem size
for corpus in text binary small mixed; do
  src="$work/corpora/$corpus"
  out="$work/out-$corpus"
  mkdir -p "$out"

  # zip: each run starts from no archive, so each measures creating one.
  read -r ours_s ours_kib < <(measure "$out" sh -c \
    "rm -f ours.zip && exec '$tarnex' zip -q -6 -r ours.zip -b '$src' '*'")
  read -r theirs_s theirs_kib < <(measure "$src" sh -c \
    "rm -f '$out/theirs.zip' && exec zip -q -6 -r '$out/theirs.zip' .")
  ours_size=$(stat -c %s "$out/ours.zip")
  theirs_size=$(stat -c %s "$out/theirs.zip")
  size_ratio=$(python3 -c "print(f'{$ours_size / $theirs_size:.3f}')")
  row "$corpus" zip "$ours_s" "$ours_kib" "$theirs_s" "$theirs_kib" "$size_ratio"

  read -r ours_s ours_kib < <(measure "$out" sh -c \
    "rm -rf x-ours && exec '$tarnex' unzip -q -o ours.zip -d x-ours")
  read -r theirs_s theirs_kib < <(measure "$out" sh -c \
    "rm -rf x-theirs && exec unzip -q -o theirs.zip -d x-theirs")
  row "$corpus" unzip "$ours_s" "$ours_kib" "$theirs_s" "$theirs_kib"
  diff -r "$out/x-ours" "$src" >/dev/null || { echo "compare.sh: $corpus extracted differently" >&2; exit 1; }

  read -r ours_s ours_kib < <(measure "$out" "$tarnex" test -q ours.zip)
  read -r theirs_s theirs_kib < <(measure "$out" unzip -t -q theirs.zip)
  row "$corpus" test "$ours_s" "$ours_kib" "$theirs_s" "$theirs_kib"
  rm -rf "$out"
done
echo "times in seconds (fastest of 3); ratio = tarnex / Info-ZIP; size = archive size ratio"
