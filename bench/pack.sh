#!/usr/bin/env bash
# Packing benchmark: stowaway-pack against the zstd CLI compressing the same archive stream at
# the same level, window and thread count. Prints time and size per setting; asserts nothing.
#   bench/pack.sh                      level 19, windows 23 and 27, threads 1 and 2, one run each
#   LEVEL=19 WINDOWS="23 25 27" THREADS="1 2" RUNS=3 bench/pack.sh
# Meant for levels 13..19, whose own window is 2^23: a larger window is asked for with --long
# on the CLI, which the packer matches by turning on long-distance matching.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
packer=${PACKER:-$root/out/bin/stowaway-pack}
corpus_script=${CORPUS_SCRIPT:-$root/../shared/bench/make_corpus.sh}
level=${LEVEL:-19}
windows=${WINDOWS:-"23 27"}
threads=${THREADS:-"1 2"}
runs=${RUNS:-1}

[ -x "$packer" ] || { echo "pack.sh: build the packer first ($packer)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The corpus plus a small main library (its content does not matter for packing).
OUT="$work/app" "$corpus_script" >/dev/null
head -c 65536 /dev/zero | tr '\0' 'M' >"$work/app/main.dll"

# The exact archive stream the packer compresses, recovered from a quick payload.
"$packer" "$work/app" --payload-out "$work/quick.bin" --level 1 --threads 1
frame=$("$packer" --list "$work/quick.bin" | sed -n 's/.*frame \([0-9]*\) bytes.*/\1/p')
tail -c +4 "$work/quick.bin" | head -c "$frame" | zstd -q -d -o "$work/stream.bin"
stream_size=$(stat -c %s "$work/stream.bin")

ultra=""
[ "$level" -gt 19 ] && ultra="--ultra"
rows=()
for w in $windows; do
  for t in $threads; do
    if [ "$w" -gt 23 ]; then window_flag="--long=$w"; else window_flag="--zstd=wlog=$w"; fi
    pack_cmd="$packer $work/app --payload-out $work/p.bin --level $level --window-log $w --threads $t"
    cli_cmd="zstd -q -f $ultra -$level $window_flag -T$t $work/stream.bin -o $work/s.zst"
    hyperfine --style none --runs "$runs" --export-json "$work/h.json" -n packer "$pack_cmd" -n cli "$cli_cmd" >/dev/null
    read -r pack_s cli_s < <(python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"]; print(r[0]["median"], r[1]["median"])' "$work/h.json")
    pack_frame=$("$packer" --list "$work/p.bin" | sed -n 's/.*frame \([0-9]*\) bytes.*/\1/p')
    cli_frame=$(stat -c %s "$work/s.zst")
    rows+=("$(printf '| %s | 2^%s | %s | %.1f | %.1f | %.2f | %d | %d | %+.2f%% |' \
      "$level" "$w" "$t" "$pack_s" "$cli_s" "$(python3 -c "print($pack_s/$cli_s)")" \
      "$pack_frame" "$cli_frame" "$(python3 -c "print(100*($pack_frame-$cli_frame)/$cli_frame)")")")
  done
done

echo "archive stream: $stream_size bytes, $(find "$work/app" -type f | wc -l) files; median of $runs run(s)"
echo "| level | window | threads | packer s | zstd CLI s | time ratio | packer frame | CLI frame | size diff |"
echo "|---|---|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
