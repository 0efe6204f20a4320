#!/usr/bin/env bash
# Cross-builds the library's dependencies for x86_64-w64-mingw32 from Debian's own source
# packages (Lua 5.3, libusb-1.0, libjpeg-turbo) and GoogleTest from /usr/src/googletest,
# each once, into a cache folder: windows-deps.sh <cache folder>. The folder ends with
# include/, lib/ and lib/pkgconfig/ for the cross build; nothing of theirs is committed.
set -euo pipefail
CACHE=$(realpath -m "${1:?usage: windows-deps.sh <cache folder>}")
HERE=$(cd "$(dirname "$0")" && pwd)
HOST=x86_64-w64-mingw32
CC=$HOST-gcc-posix
JOBS=${JOBS:-$(nproc)}
SRC=$CACHE/src
mkdir -p "$SRC" "$CACHE/include" "$CACHE/lib/pkgconfig"

# apt-get source needs a deb-src entry: one beside each deb entry the machine has, with
# the same address, suites and components (deb822 sources).
ensure_deb_src() {
  local list=/etc/apt/sources.list.d/debian.sources
  local added=/etc/apt/sources.list.d/quorvix-deb-src.sources
  grep -qsE '^Types:.*deb-src' "$list" "$added" && return 0
  [[ -f $list ]] || { echo "no $list: add a deb-src entry by hand" >&2; return 1; }
  sed -n 's/^Types:.*$/Types: deb-src/;p' "$list" >"$added"
  apt-get update -qq
}

# fetch <source package> [dpkg-source options]: downloads the .dsc and its archives and
# unpacks the source once; dpkg-source checks each archive against the .dsc's checksums
# and refuses to unpack on a mismatch. Echoes the unpacked folder.
# Callers run this inside $(...) and left of ||, where set -e does not act: every step
# returns on failure by hand.
fetch() {
  local pkg=$1; shift
  local done_mark=$SRC/$pkg.unpacked
  if [[ ! -f $done_mark ]]; then
    (cd "$SRC" && apt-get source --download-only "$pkg" >/dev/null 2>&1) ||
      { echo "apt-get source $pkg failed" >&2; return 1; }
    local dsc; dsc=$(ls -t "$SRC"/"${pkg}"_*.dsc 2>/dev/null | head -n 1)
    [[ -f $dsc ]] || { echo "no .dsc for $pkg in $SRC" >&2; return 1; }
    local dir="$SRC/$pkg"
    rm -rf "$dir" || return 1
    dpkg-source "$@" -x "$dsc" "$dir" >/dev/null || { echo "unpacking $dsc failed" >&2; return 1; }
    echo "$dir" >"$done_mark" || return 1
  fi
  cat "$done_mark"
}

build_lua() {
  [[ -f $CACHE/lib/liblua.a ]] && return 0
  # Debian's patches to Lua only switch its build to libtool and set Debian's module
  # paths. The static archive alone, built as for any system without its extras: the
  # makefile's mingw target builds it for a lua53.dll, with every lua_* function marked
  # for export, which would put them into the export table of whatever DLL links it.
  local dir; dir=$(fetch lua5.3 --skip-patches) || return 1
  make -C "$dir/src" clean >/dev/null &&
    make -C "$dir/src" -j "$JOBS" liblua.a CC="$CC" AR="$HOST-ar rcu" RANLIB="$HOST-ranlib" \
      SYSCFLAGS= MYCFLAGS= >/dev/null &&
    cp "$dir/src/liblua.a" "$CACHE/lib/" &&
    cp "$dir"/src/{lua.h,luaconf.h,lualib.h,lauxlib.h,lua.hpp} "$CACHE/include/" || return 1
  cat >"$CACHE/lib/pkgconfig/lua5.3.pc" <<PC
prefix=$CACHE
Name: Lua
Description: Lua 5.3 (static, MinGW-w64)
Version: 5.3
Libs: -L\${prefix}/lib -llua
Cflags: -I\${prefix}/include
PC
}

build_libusb() {
  [[ -f $CACHE/lib/libusb-1.0.a ]] && return 0
  local dir; dir=$(fetch libusb-1.0) || return 1
  (cd "$dir" && { [[ -x configure ]] || autoreconf -fi >/dev/null 2>&1; } &&
   ./configure -q --host=$HOST --prefix="$CACHE" --disable-shared --enable-static CC="$CC" >/dev/null &&
   make -j "$JOBS" >/dev/null && make install >/dev/null)
}

build_jpeg() {
  [[ -f $CACHE/lib/libjpeg.a ]] && return 0
  local dir; dir=$(fetch libjpeg-turbo) || return 1
  cmake -S "$dir" -B "$dir/build-mingw" -DCMAKE_TOOLCHAIN_FILE="$HERE/toolchain-x86_64-w64-mingw32.cmake" \
    -DCMAKE_INSTALL_PREFIX="$CACHE" -DCMAKE_BUILD_TYPE=Release -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
    -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF -DCMAKE_INSTALL_LIBDIR="$CACHE/lib" \
    -DCMAKE_INSTALL_BINDIR="$CACHE/bin" -DCMAKE_INSTALL_DATAROOTDIR="$CACHE/share" -DCMAKE_INSTALL_DOCDIR="$CACHE/share/doc" >/dev/null &&
    cmake --build "$dir/build-mingw" -j "$JOBS" >/dev/null &&
    cmake --install "$dir/build-mingw" >/dev/null
}

build_gtest() {
  [[ -f $CACHE/lib/libgtest.a ]] && return 0
  cmake -S /usr/src/googletest -B "$CACHE/build-googletest" \
    -DCMAKE_TOOLCHAIN_FILE="$HERE/toolchain-x86_64-w64-mingw32.cmake" -DCMAKE_INSTALL_PREFIX="$CACHE" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_LIBDIR=lib -Dgtest_disable_pthreads=OFF >/dev/null &&
    cmake --build "$CACHE/build-googletest" -j "$JOBS" >/dev/null &&
    cmake --install "$CACHE/build-googletest" >/dev/null
}

# Header-only libraries need no cross build: their headers, alone, beside the others.
link_headers() {
  local h
  for h in nlohmann CLI stb; do
    [[ -e /usr/include/$h && ! -e $CACHE/include/$h ]] && ln -s "/usr/include/$h" "$CACHE/include/$h"
  done
  return 0
}

ensure_deb_src
for step in build_lua build_libusb build_jpeg build_gtest link_headers; do
  start=$SECONDS
  # The packages' own build warnings go to a log, shown only when a build fails.
  "$step" >"$CACHE/$step.log" 2>&1 || { tail -n 30 "$CACHE/$step.log"; echo "$step failed" >&2; exit 1; }
  echo "$step: $((SECONDS - start)) s"
done
