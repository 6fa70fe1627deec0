#!/usr/bin/env bash
# convert --jobs N beside --jobs 1 on one tree of small surveys in a few sub-folders, rounds
# interleaved (a fresh copy of the tree before every run): min and median of each and the
# speed-up. The machine is shared: pin the run (taskset -c 0-7 bench/jobs_ratio.sh ...) and
# read the ratio of one run, not figures of two.
#
# Usage: bench/jobs_ratio.sh BUILD [SURVEYS [FOLDERS [JOBS [ROUNDS [PROGRAM...]]]]]
#   defaults: 2000 surveys in 8 sub-folders, 8 jobs, 5 rounds, BUILD's zetvupdt; several
#   programs (an older build beside this one) are run in turn in every round
# The work folder is ZET_BENCH_DIR (default BUILD/jobs-ratio); it is made afresh.
set -euo pipefail

build=$(cd "$1" && pwd)
count=${2:-2000}
folders=${3:-8}
jobs=${4:-8}
rounds=${5:-5}
work=${ZET_BENCH_DIR:-$build/jobs-ratio}

rm -rf "$work"
mkdir -p "$work/samples" "$work/model"
"$build/make_samples" "$work/samples" >/dev/null
samples=("$work"/samples/A27NORTH "$work"/samples/A27SOUTH "$work"/samples/archive/HILLFARM
         "$work"/samples/archive/LAKESIDE "$work"/samples/archive/QUARRY
         "$work"/samples/archive/RIVERWAY)
# Each survey its own files (a conversion replaces them), folder by folder in turn.
python3 - "$work/model" "$count" "$folders" "${samples[@]}" <<'PY'
import os, shutil, sys
model, count, folders, samples = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4:]
for i in range(count):
    d = os.path.join(model, f"F{i % folders:02d}")
    os.makedirs(d, exist_ok=True)
    src = samples[i % len(samples)]
    for ext in ("SRV", "TRI", "TRX"):
        if os.path.exists(f"{src}.{ext}"):
            shutil.copyfile(f"{src}.{ext}", os.path.join(d, f"S{i:07d}.{ext}"))
PY

shift $(($# < 5 ? $# : 5))
programs=("$@")
[ ${#programs[@]} -eq 0 ] && programs=("$build/zetvupdt")
declare -A times
for ((r = 0; r < rounds; r++)); do
  for p in "${!programs[@]}"; do
    for j in 1 "$jobs"; do
      rm -rf "$work/tree"
      cp -a "$work/model" "$work/tree"
      sync
      start=$(date +%s.%N)
      "${programs[p]}" convert --folder "$work/tree" --subfolders --quiet --jobs "$j" ||
        { echo "jobs_ratio: ${programs[p]} convert --jobs $j failed" >&2; exit 1; }
      end=$(date +%s.%N)
      times[$p,$j]+="$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }') "
    done
  done
done
stats() { printf '%s\n' $1 | sort -n | awk '{ v[NR] = $1 } END { printf "%.2f %.2f", v[1], v[int((NR + 1) / 2)] }'; }
echo "convert, $count surveys in $folders folders, $rounds interleaved rounds (min / median s)"
for p in "${!programs[@]}"; do
  read -r min1 med1 <<<"$(stats "${times[$p,1]}")"
  read -r minn medn <<<"$(stats "${times[$p,$jobs]}")"
  awk -v p="${programs[p]}" -v j="$jobs" -v a="$min1" -v b="$med1" -v c="$minn" -v d="$medn" 'BEGIN {
    printf "%s\n  --jobs 1  %6.2f / %6.2f\n  --jobs %d  %6.2f / %6.2f\n", p, a, b, j, c, d
    printf "  speed-up  %6.2fx / %5.2fx (goal: >= 5x with 8 jobs on 8 processors)\n", a / c, b / d }'
done
rm -rf "$work"
