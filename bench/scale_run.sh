#!/usr/bin/env bash
# A folder of many small old surveys converted by the convert command: wall time and peak
# memory of the whole run, for a flat folder or a tree, with one job or several.
#
# Usage: bench/scale_run.sh BUILD SURVEYS flat|tree [JOBS]
#   BUILD    a build folder holding zetvupdt and make_samples
#   SURVEYS  how many surveys (the convertible samples repeated under new names)
#   tree     50 folders below one, SURVEYS/50 each; flat: all in one folder
# The work folder is ZET_BENCH_DIR (default BUILD/scale-run); it is made afresh.
set -euo pipefail

build=$(cd "$1" && pwd)
count=$2
layout=$3
jobs=${4:-1}
work=${ZET_BENCH_DIR:-$build/scale-run}

rm -rf "$work"
mkdir -p "$work/samples" "$work/surveys"
"$build/make_samples" "$work/samples" >/dev/null
# The samples that convert: what a real folder is mostly made of.
samples=()
for s in "$work"/samples/A27NORTH "$work"/samples/A27SOUTH "$work"/samples/archive/HILLFARM \
         "$work"/samples/archive/LAKESIDE "$work"/samples/archive/QUARRY \
         "$work"/samples/archive/RIVERWAY; do
  samples+=("$s")
done

for ((i = 0; i < count; i++)); do
  if [ "$layout" = tree ]; then
    dir="$work/surveys/F$(printf %02d $((i % 50)))"
  else
    dir="$work/surveys"
  fi
  mkdir -p "$dir"
  src=${samples[$((i % ${#samples[@]}))]}
  name=$(printf 'S%07d' "$i")
  for ext in SRV TRI TRX; do
    [ -e "$src.$ext" ] && cp "$src.$ext" "$dir/$name.$ext"
  done
done
sync

args=(convert --folder "$work/surveys" --quiet --jobs "$jobs")
[ "$layout" = tree ] && args+=(--subfolders)
# time's own line: elapsed seconds and peak resident set.
/usr/bin/time -f "%e %M" -o "$work/time.txt" "$build/zetvupdt" "${args[@]}" --json "$work/out.jsonl" ||
  true
read -r seconds peak_kb <"$work/time.txt"
summary=$(tail -n 1 "$work/out.jsonl")
awk -v n="$count" -v l="$layout" -v j="$jobs" -v s="$seconds" -v kb="$peak_kb" -v sum="$summary" \
  'BEGIN { printf "%d surveys, %s, %d job(s): %.1f s (%.2f ms a survey), peak RSS %d MB\n  %s\n",
           n, l, j, s, s * 1000 / n, kb / 1024, sum }'
