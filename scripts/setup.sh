#!/usr/bin/env bash
# Installs everything Stowaway needs on a Debian 12 machine and builds the cross-compiled
# dependencies (libzstd and GoogleTest for MinGW) and the private Wine prefix under out/.
# Idempotent: every step checks whether its result is already there, made from the same inputs,
# and skips itself if so.
#   scripts/setup.sh           what the build and the tests need
#   scripts/setup.sh --bench   that, and the tools and corpus packages of the benchmarks
set -euo pipefail

bench=
case "${1:-}" in
  "") ;;
  --bench) bench=1 ;;
  *) echo "usage: scripts/setup.sh [--bench]" >&2; exit 2 ;;
esac

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out="$root/out"
deps="$out/deps"
prefix="$deps/mingw"                 # install prefix of the cross-built libraries
pack_prefix="$deps/mingw-pack"       # the Windows packer's full libzstd
toolchain="$root/cmake/mingw-w64-x86_64.cmake"

say() { printf 'setup: %s\n' "$*" >&2; }

packages=(
  # cross toolchain (win32 thread model) and binutils
  gcc-mingw-w64-x86-64-win32 g++-mingw-w64-x86-64-win32 binutils-mingw-w64-x86-64
  mingw-w64-x86-64-dev
  # Wine 8, 64-bit, to run the Windows tests
  wine wine64 libwine
  # host build: compiler, CMake, Ninja, zstd, GoogleTest
  g++ cmake ninja-build zstd libzstd-dev googletest libgtest-dev
  # the sanitized host tests and the fuzz targets (./stowaway sanitize, ./stowaway fuzz): Clang,
  # and its runtime libraries of the sanitizers and of libFuzzer
  clang libclang-rt-14-dev
  # BLAKE3, the content hash of a kept run directory's files and of the payload's id: its C
  # implementation, which the packer and the launcher compile, comes with Debian's Rust crate
  # (/usr/share/cargo/registry/blake3-*/c)
  librust-blake3-dev
  # apt-get source needs dpkg-dev; the Debian package (./stowaway package) its dpkg-shlibdeps
  # and file, with which CPack finds the programs among the package's files
  dpkg-dev file
  # end-to-end tests and benchmarks driven from Linux: ps, pgrep
  procps
  # the signing test: a certificate of its own (openssl), signing and verifying (osslsigncode)
  openssl osslsigncode
)
bench_packages=(
  # benchmarks (7-Zip makes the start-up benchmark's archives; its 7za.exe comes through npm,
  # which the machine's Node.js installation brings and Debian's npm package would conflict with)
  hyperfine time p7zip-full
  # the native hash a kept start is measured against (b3sum)
  b3sum
  # benchmark corpus inputs
  gcc-mingw-w64-x86-64-win32-runtime libz-mingw-w64 fonts-dejavu-core libx11-data
)
[ -n "$bench" ] && packages+=("${bench_packages[@]}")

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

packages_install() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -eq 0 ]; then
    say "packages present"
    return
  fi
  say "installing: ${missing[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Adds deb-src entries mirroring the machine's own Debian entries, so `apt-get source` works
# against whatever archive this machine already uses. No host name is written here.
deb_src_ensure() {
  local d=/etc/apt/sources.list.d
  [ -f "$d/stowaway-deb-src.sources" ] || [ -f "$d/stowaway-deb-src.list" ] && return
  local tmp
  tmp=$(mktemp -d)
  # deb822 files: each enabled Debian stanza again, with Types set to deb-src
  for f in "$d"/*.sources; do
    [ -f "$f" ] || continue
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
      $0 ~ /(^|\n)Types:[^\n]*deb([ \t\n]|$)/ &&
      $0 ~ /(^|\n)URIs:[^\n]*\/debian(-security)?\/?([ \t\n]|$)/ &&
      $0 !~ /(^|\n)Enabled:[ \t]*no/ {
        n = split($0, lines, "\n"); s = ""
        for (i = 1; i <= n; i++) {
          if (lines[i] ~ /^#/) continue
          if (lines[i] ~ /^Types:/) lines[i] = "Types: deb-src"
          s = s (s == "" ? "" : "\n") lines[i]
        }
        print s
      }' "$f" >> "$tmp/sources"
  done
  # one-line entries in sources.list
  if [ -f /etc/apt/sources.list ]; then
    sed -n -E 's#^[[:space:]]*deb[[:space:]]+((\[[^]]*\][[:space:]]+)?[^[:space:]]*/debian(-security)?/?[[:space:]].*)#deb-src \1#p' \
      /etc/apt/sources.list > "$tmp/list"
  fi
  [ -s "$tmp/sources" ] && as_root install -m 0644 "$tmp/sources" "$d/stowaway-deb-src.sources"
  [ -s "$tmp/list" ] && as_root install -m 0644 "$tmp/list" "$d/stowaway-deb-src.list"
  rm -rf "$tmp"
  if ! [ -f "$d/stowaway-deb-src.sources" ] && ! [ -f "$d/stowaway-deb-src.list" ]; then
    say "no Debian entry found in the apt sources"; exit 1
  fi
  say "added deb-src entries; updating package lists"
  as_root apt-get update -qq
}

# How the launcher's libzstd is compiled: the launcher only decodes, and every launcher carries
# the decoder, so only the decoder's files are built, for size wherever that measured no slower
# start (bench/README.md has the figures). The files with the hot loops (sequences, literals,
# the checksum) at -O2; the frame logic, the tables built once per block and the rest at -Os,
# which decodes as fast and spares every launcher 8 KB. No second copy of the hot loops for BMI2
# chosen at run time (DYNAMIC_BMI2=0), one Huffman decoder instead of two
# (HUF_FORCE_DECOMPRESS_X1), one sequence decoder instead of two
# (ZSTD_FORCE_DECOMPRESS_SEQUENCES_SHORT), no error texts (ZSTD_STRIP_ERROR_STRINGS: the launcher
# never prints one), and each function in a section of its own, so that the launcher's link
# drops the ones it never calls (the link has --gc-sections). The stamp holds all of this: a
# change builds libzstd again.
zstd_cflags="-DNDEBUG -D_UCRT -DDYNAMIC_BMI2=0 -DHUF_FORCE_DECOMPRESS_X1 -DZSTD_FORCE_DECOMPRESS_SEQUENCES_SHORT -DZSTD_STRIP_ERROR_STRINGS -ffunction-sections"
zstd_files_hot="decompress/zstd_decompress_block.c decompress/huf_decompress.c common/xxhash.c"
zstd_files_cold="decompress/zstd_decompress.c decompress/zstd_ddict.c common/fse_decompress.c common/entropy_common.c common/zstd_common.c common/error_private.c"
# A build step's stamp says its result exists; beside it, STAMP.inputs holds a fingerprint of
# what the result was made from: the step's own text (its flags and sources) and the files
# named. When the fingerprint differs (or was never written), the stamp and the step's build
# directory (whose CMake cache would keep the old settings) are removed so the step builds
# again, and the new fingerprint is written once the step has succeeded.
#   stamped STAMP BUILD_DIR FUNCTION [FILE|TEXT ...]
stamped() {
  local stamp=$1 build_dir=$2 step=$3
  shift 3
  local inputs
  inputs=$( {
    declare -f "$step"
    local input
    for input in "$@"; do
      if [ -f "$input" ]; then cat "$input"; else printf '%s\n' "$input"; fi
    done
  } | sha256sum | cut -d' ' -f1)
  if [ "$(cat "$stamp.inputs" 2>/dev/null)" != "$inputs" ]; then
    rm -rf "$stamp" "$build_dir"
  fi
  "$step"
  printf '%s\n' "$inputs" > "$stamp.inputs"
}

# The Debian source tree of libzstd, fetched the first time: its path in $zstd_source.
zstd_source_find() {
  local src="$deps/src"
  # No source tree yet (a new machine): find fails, which must not end the script.
  zstd_source=$(find "$src/zstd" -mindepth 1 -maxdepth 1 -type d -name 'libzstd-*' 2>/dev/null | head -n 1 || true)
  [ -n "$zstd_source" ] || zstd_fetch
  zstd_source=$(find "$src/zstd" -mindepth 1 -maxdepth 1 -type d -name 'libzstd-*' | head -n 1)
  [ -n "$zstd_source" ] || { say "apt-get source libzstd gave no source tree"; exit 1; }
}

zstd_build() {
  local stamp="$prefix/.zstd-done"
  local settings="$zstd_cflags | -O2: $zstd_files_hot | -Os: $zstd_files_cold"
  [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$settings" ] && { say "libzstd decoder (MinGW) present"; return; }
  zstd_source_find
  say "cross-building libzstd's decoder from $(basename "$zstd_source")"
  local cc=x86_64-w64-mingw32-gcc-win32 build="$deps/build-zstd" file opt
  rm -rf "$build"; mkdir -p "$build" "$prefix/lib" "$prefix/include"
  for file in $zstd_files_hot $zstd_files_cold; do
    opt=-Os
    case " $zstd_files_hot " in *" $file "*) opt=-O2 ;; esac
    # shellcheck disable=SC2086 # the flags are words
    "$cc" $opt $zstd_cflags -c "$zstd_source/lib/$file" -o "$build/$(basename "$file" .c).o"
  done
  rm -f "$prefix/lib/libzstd.a"
  x86_64-w64-mingw32-ar rcs "$prefix/lib/libzstd.a" "$build"/*.o
  cp "$zstd_source/lib/zstd.h" "$zstd_source/lib/zstd_errors.h" "$prefix/include/"
  printf '%s\n' "$settings" > "$stamp"
}

# The Windows packer (stowaway-pack.exe) compresses, with worker threads (zstd's threading.c
# uses Windows threads under MinGW): the whole library, built as zstd's own release build is,
# into a prefix of its own so that the launcher's stays decode-only. The packer links MinGW's
# default C runtime, msvcrt, which its libstdc++ is built for, so this build leaves out the
# toolchain's Universal CRT flags (an empty CMAKE_C_FLAGS replaces them). The stamp holds the
# flags.
zstd_pack_opt="-O3 -DNDEBUG"
zstd_pack_build() {
  local stamp="$pack_prefix/.zstd-done" build="$deps/build-zstd-pack"
  [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$zstd_pack_opt multithread msvcrt" ] &&
    { say "libzstd for the packer (MinGW) present"; return; }
  zstd_source_find
  say "cross-building libzstd from $(basename "$zstd_source") into ${pack_prefix#"$root"/}"
  # A fresh build tree: the flags count only when a build tree is configured the first time.
  rm -rf "$build"
  cmake -S "$zstd_source/build/cmake" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS= \
    -DCMAKE_C_FLAGS_RELEASE="$zstd_pack_opt" -DCMAKE_INSTALL_PREFIX="$pack_prefix" \
    -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON \
    -DZSTD_BUILD_TESTS=OFF -DZSTD_MULTITHREAD_SUPPORT=ON -DZSTD_LEGACY_SUPPORT=OFF >/dev/null
  cmake --build "$build" >/dev/null
  cmake --install "$build" >/dev/null
  printf '%s\n' "$zstd_pack_opt multithread msvcrt" > "$stamp"
}

# Fetches Debian's source of libzstd into $deps/src/zstd.
zstd_fetch() {
  deb_src_ensure
  local src="$deps/src"
  rm -rf "$src/zstd"; mkdir -p "$src/zstd"
  say "fetching Debian source of libzstd"
  # The newest version first; when an archive does not serve its source (a security archive
  # may not), every other version the sources list before giving up.
  local v ok=
  for v in "" $(apt-cache showsrc libzstd | sed -n 's/^Version: //p'); do
    if (cd "$src/zstd" && apt-get source -qq "libzstd${v:+=$v}" >"$deps/apt-source.log" 2>&1); then
      ok=1; break
    fi
    rm -rf "${src:?}/zstd"/*
  done
  [ -n "$ok" ] || { cat "$deps/apt-source.log" >&2; say "apt-get source libzstd failed"; exit 1; }
}

gtest_build() {
  local stamp="$prefix/.gtest-done"
  [ -f "$stamp" ] && { say "GoogleTest (MinGW) present"; return; }
  # The win32 thread model has no std::mutex, which GoogleTest's Notification needs: a header
  # of ours supplies one, force-included here and in every Windows test program.
  say "cross-building GoogleTest from /usr/src/googletest"
  rm -rf "$deps/build-gtest"
  cmake -S /usr/src/googletest -B "$deps/build-gtest" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_GMOCK=OFF -Dgtest_force_shared_crt=ON \
    -DCMAKE_CXX_FLAGS="-include $root/cmake/gtest-win32-notification.h" >/dev/null
  cmake --build "$deps/build-gtest" >/dev/null
  cmake --install "$deps/build-gtest" >/dev/null
  touch "$stamp"
}

# The prefixes that launchers run in. Launchers remove trees, and a bug once emptied a folder
# through Wine's default mapping of Z: to / and of the profile folders to the home; so no drive
# of these prefixes reaches beyond out/. The one tests, the demo and the benchmarks use,
# out/wineprefix, has
#   C:  the prefix's own drive_c, with profile folders that are real folders inside it
#   D:  out/ (build trees, test programs, the demo, benchmark outputs)
#   S:  out/wine-scratch/s, an empty folder for tests that need a drive root of their own
# and no Z:. The one `./stowaway run` uses, out/wineprefix-run, has C: alone; scripts/wine-run
# adds P:, the program's own folder, for each run and removes it after. The graphics driver is
# the null driver, so a program can make a hidden top-level window without a display. Wine's
# debugger, which it starts for a crashing program, shows no crash dialog: on the null driver
# nobody could close one, and the debugger would wait for it for ever, holding the test that
# crashed a program on purpose (it still writes its report). Each prefix's stamp holds its
# layout's version: a prefix made by an older version of this function is made again.
#   wine_prefix_init DIR LAYOUT [DRIVE=LINK...]     (LINK relative to DIR/dosdevices)
wine_prefix_layout="3: drives C D S, profile folders inside, null graphics, no crash dialog"
run_prefix_layout="1: drive C (P: for each run), profile folders inside, null graphics, no crash dialog"
wine_prefix_init() {
  local wp=$1 layout=$2
  shift 2
  local stamp="$wp/.stowaway-prefix"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$layout" ]; then
    say "Wine prefix $(basename "$wp") present"
    return
  fi
  say "making the Wine prefix in $wp"
  local wine=/usr/lib/wine/wine64
  local -x WINEPREFIX="$wp" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  # An older prefix may still have a wineserver (benchmarks keep one alive); it must not
  # outlive the files it serves. Only symlinks lead out of the old prefix, and rm removes
  # links without following them.
  [ -d "$wp" ] && { wineserver -k 2>/dev/null || true; }
  rm -rf "$wp"
  # Wine gives a new prefix a dosdevices folder with c: and z: -> / only when there is none
  # yet: made first, with our drives, Z: never exists.
  mkdir -p "$wp/dosdevices" "$wp/drive_c"
  ln -s ../drive_c "$wp/dosdevices/c:"
  local drive
  for drive in "$@"; do
    ln -s "${drive#*=}" "$wp/dosdevices/${drive%%=*}"
  done
  # No Mono or Gecko: the prefix only runs console programs and hidden windows.
  "$wine" wineboot -i >/dev/null 2>&1 || true
  wineserver -w || true
  [ -f "$wp/system.reg" ] || { say "Wine prefix initialisation failed"; exit 1; }
  # wineboot links Desktop, Documents, Downloads, Music, Pictures and Videos to the home;
  # real folders instead (a later wineboot, -u or a newer wine.inf, leaves folders alone).
  local link
  for link in "$wp"/drive_c/users/*/*; do
    if [ -L "$link" ]; then rm "$link" && mkdir "$link"; fi
  done
  "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
  "$wine" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
  wineserver -w || true
  grep -q '^"Graphics"="null"' "$wp/user.reg" || { say "could not select the null graphics driver"; exit 1; }
  grep -q '^"ShowCrashDialog"=dword:00000000' "$wp/user.reg" || { say "could not turn off the crash dialog"; exit 1; }
  STOWAWAY_WINEPREFIX="$wp" "$root/scripts/wine-run" --check-prefix || exit 1
  printf '%s\n' "$layout" > "$stamp"
}

mkdir -p "$deps"
packages_install
stamped "$prefix/.zstd-done" "$deps/build-zstd" zstd_build "$toolchain" "$(declare -f zstd_source_find)"
stamped "$pack_prefix/.zstd-done" "$deps/build-zstd-pack" zstd_pack_build "$toolchain" "$(declare -f zstd_source_find)"
stamped "$prefix/.gtest-done" "$deps/build-gtest" gtest_build "$toolchain" "$root/cmake/gtest-win32-notification.h" \
  "googletest $(dpkg-query -W -f='${Version}' googletest 2>/dev/null)"
mkdir -p "$out/wine-scratch/s"
wine_prefix_init "$out/wineprefix" "$wine_prefix_layout" "d:=../.." "s:=../../wine-scratch/s"
wine_prefix_init "$out/wineprefix-run" "$run_prefix_layout"
say "done"
