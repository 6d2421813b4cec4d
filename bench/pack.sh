#!/usr/bin/env bash
# Packing benchmark: stowaway-pack against the zstd CLI compressing the same archive stream at
# the same level, window and thread count. Prints time and size per setting; asserts nothing.
# ROWS picks the tables (default "payload small corpus"):
#   payload  the corpus to a payload alone (--payload-out) at LEVEL, each of WINDOWS and THREADS
#   small    a small application, one 90 KB main.dll built from bench/small_app.cpp, packed to
#            a whole launcher (-o) at level 1; SMALL_RUNS runs (default 20) after 3 warm-ups
#   corpus   the corpus, with that main.dll, packed to a whole launcher at level 3 and at the
#            packer's default level
# The launcher rows use the packer's default window and one worker per CPU (its defaults),
# given to both sides.
#   bench/pack.sh                      level 19, windows 23 and 27, threads 1 and 2, one run each
#   LEVEL=19 WINDOWS="23 25 27" THREADS="1 2" RUNS=3 bench/pack.sh
#   ROWS="small corpus" RUNS=3 bench/pack.sh
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
packer=${PACKER:-$root/out/bin/stowaway-pack}
corpus_script=${CORPUS_SCRIPT:-$root/../shared/bench/make_corpus.sh}
level=${LEVEL:-19}
windows=${WINDOWS:-"23 27"}
threads=${THREADS:-"1 2"}
runs=${RUNS:-1}
small_runs=${SMALL_RUNS:-20}
table_rows=${ROWS:-"payload small corpus"}
cpus=$(nproc)

[ -x "$packer" ] || { echo "pack.sh: build the packer first ($packer)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
wants() { [[ " $table_rows " == *" $1 "* ]]; }

# The packer's own defaults, as its help states them.
default_of() { "$packer" --help | sed -n "s/^ *--$1 N .*(default \([0-9]*\)).*/\1/p"; }
default_level=$(default_of level)
default_window=$(default_of window-log)

# The window each zstd level picks for itself on a large input (levels 1..22). The packer turns
# on long-distance matching for any window above that, so the CLI is given --long=N then, which
# does the same, and the window alone otherwise.
level_windows=(0 19 20 21 21 21 21 21 21 22 22 22 22 22 22 22 22 23 23 23 25 26 27)
cli_command() { # LEVEL WINDOW THREADS INPUT OUTPUT
  local window_flag="--zstd=wlog=$2" ultra=""
  [ "$2" -gt "${level_windows[$1]}" ] && window_flag="--long=$2"
  [ "$1" -gt 19 ] && ultra="--ultra"
  echo "zstd -q -f $ultra -$1 $window_flag -T$3 $4 -o $5"
}

frame_of() { "$packer" --list "$1" | sed -n 's/.*frame \([0-9]*\) bytes.*/\1/p'; }

# The exact archive stream the packer compresses for APP_DIR, recovered from a quick payload.
stream_of() { # APP_DIR STREAM_FILE
  "$packer" "$1" --payload-out "$work/quick.bin" --level 1 --threads 1 -q
  tail -c +4 "$work/quick.bin" | head -c "$(frame_of "$work/quick.bin")" | zstd -q -d -f -o "$2"
}

# Times the packer against the CLI with hyperfine; sets pack_s, cli_s (medians of wall time),
# pack_min, pack_max, and pack_cpu, cli_cpu (means of user plus system time), in seconds. The CPU
# times say more than the wall times when other work shares the machine.
time_pair() { # RUNS WARMUPS PACKER_COMMAND CLI_COMMAND
  hyperfine --style none --runs "$1" --warmup "$2" --export-json "$work/h.json" \
    -n packer "$3" -n cli "$4" >/dev/null
  read -r pack_s cli_s pack_min pack_max pack_cpu cli_cpu < <(python3 -c 'import json,sys
r=json.load(open(sys.argv[1]))["results"]
print(r[0]["median"], r[1]["median"], r[0]["min"], r[0]["max"], r[0]["user"]+r[0]["system"], r[1]["user"]+r[1]["system"])' "$work/h.json")
}

ms() { python3 -c "print($1*1000)"; }
ratio() { python3 -c "print('%.2f' % ($1/$2))"; }
size_diff() { python3 -c "print('%+.2f%%' % (100*($1-$2)/$2))"; }

if wants payload || wants corpus; then
  # The corpus plus a small main library (its content does not matter for packing).
  OUT="$work/app" "$corpus_script" >/dev/null
  head -c 65536 /dev/zero | tr '\0' 'M' >"$work/app/main.dll"
fi
if wants small || wants corpus; then
  # A launcher is made only of a main library it can run: a real DLL exporting run_code, linked
  # statically so that it imports nothing but Windows; no time stamp and a fixed image base (the
  # linker would derive one from the path), so every run packs the same bytes.
  mkdir -p "$work/small"
  x86_64-w64-mingw32-g++ -std=c++17 -O2 -shared -static -s -Wl,--no-insert-timestamp,--disable-auto-image-base \
    -I"$root/include" "$root/bench/small_app.cpp" -o "$work/small/main.dll"
fi

payload_rows=()
if wants payload; then
  stream_of "$work/app" "$work/stream.bin"
  payload_stream="$(stat -c %s "$work/stream.bin") bytes, $(find "$work/app" -type f | wc -l) files"
  for w in $windows; do
    for t in $threads; do
      pack_cmd="$packer $work/app --payload-out $work/p.bin --level $level --window-log $w --threads $t"
      time_pair "$runs" 0 "$pack_cmd" "$(cli_command "$level" "$w" "$t" "$work/stream.bin" "$work/s.zst")"
      pack_frame=$(frame_of "$work/p.bin")
      cli_frame=$(stat -c %s "$work/s.zst")
      payload_rows+=("$(printf '| %s | 2^%s | %s | %.1f | %.1f | %s | %d | %d | %s |' \
        "$level" "$w" "$t" "$pack_s" "$cli_s" "$(ratio "$pack_s" "$cli_s")" \
        "$pack_frame" "$cli_frame" "$(size_diff "$pack_frame" "$cli_frame")")")
    done
  done
fi

# One launcher row: APP_DIR packed with -o at LEVEL beside the CLI on its stream.
launcher_rows=()
launcher_row() { # NAME APP_DIR LEVEL RUNS WARMUPS
  local stream="$work/$1.stream"
  stream_of "$2" "$stream"
  pack_cmd="$packer $2 -o $work/$1.exe --level $3 --window-log $default_window --threads $cpus"
  time_pair "$4" "$5" "$pack_cmd" "$(cli_command "$3" "$default_window" "$cpus" "$stream" "$work/s.zst")"
  local pack_frame cli_frame
  pack_frame=$(frame_of "$work/$1.exe")
  cli_frame=$(stat -c %s "$work/s.zst")
  launcher_rows+=("$(printf '| %s | %s | %s | %s | %.1f | %.1f–%.1f | %.1f | %s | %.1f | %.1f | %s | %d | %d | %d | %s |' \
    "$1" "$(stat -c %s "$stream")" "$3" "$4" "$(ms "$pack_s")" "$(ms "$pack_min")" "$(ms "$pack_max")" \
    "$(ms "$cli_s")" "$(ratio "$pack_s" "$cli_s")" "$(ms "$pack_cpu")" "$(ms "$cli_cpu")" "$(ratio "$pack_cpu" "$cli_cpu")" \
    "$(stat -c %s "$work/$1.exe")" "$pack_frame" "$cli_frame" "$(size_diff "$pack_frame" "$cli_frame")")")
}

if wants small; then
  launcher_row small "$work/small" 1 "$small_runs" 3
fi
if wants corpus; then
  # The corpus with the real main library in place of the stand-in (hard links: no copying).
  cp -al "$work/app" "$work/corpus"
  rm "$work/corpus/main.dll"
  cp "$work/small/main.dll" "$work/corpus/main.dll"
  launcher_row corpus "$work/corpus" 3 "$runs" 0
  launcher_row corpus "$work/corpus" "$default_level" "$runs" 0
fi

if wants payload; then
  echo "payload alone (--payload-out): archive stream $payload_stream; median of $runs run(s)"
  echo "| level | window | threads | packer s | zstd CLI s | time ratio | packer frame | CLI frame | size diff |"
  echo "|---|---|---|---|---|---|---|---|---|"
  printf '%s\n' "${payload_rows[@]}"
fi
if [ ${#launcher_rows[@]} -gt 0 ]; then
  echo "whole launcher (-o): window 2^$default_window, $cpus threads (the packer's defaults); wall: medians, CPU: means"
  echo "| application | stream bytes | level | runs | packer ms | packer min–max ms | zstd CLI ms | time ratio | packer CPU ms | CLI CPU ms | CPU ratio | launcher bytes | packer frame | CLI frame | size diff |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
  printf '%s\n' "${launcher_rows[@]}"
fi
