#!/usr/bin/env bash
# End-to-end test of the installation. Installs the build into a temporary prefix; checks that the
# programs, the static libraries, the headers, the CMake package, the pkg-config files and a man page
# for every program are there and that the man pages format without warnings; then builds the small
# consumers of tests/e2e/consumer against the installed package alone (find_package(lumo), and the
# core once more through pkg-config), and checks that each encodes the three-vertex example mesh, built
# in memory, read from an Inventor file and read from an OBJ file, into its 46-byte stream.
# Usage: bash install.sh <build dir> [<meshes dir>]
set -u
build=$(cd "$1" && pwd)
source=$(cd "$(dirname "$0")/../.." && pwd)
data=$source/tests/data
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# A value of the build's CMake cache: the consumers are built with the same compiler, and the install
# layout follows the build's settings.
cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
compiler=$(cached CMAKE_CXX_COMPILER)
libdir=$(cached CMAKE_INSTALL_LIBDIR)
prefix=$work/prefix

if ! cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  echo "FAIL: cmake --install"
  exit 1
fi

# ---- what the installation holds ----
programs=(lumopack lumoplay roundtrip)
[ -x "$build/lumocut" ] && programs+=(lumocut)
expected=(include/lumo/Lumo.h include/lumo/LumoEncoder.h include/lumo/LumoDecoder.h
          include/lumo/LumoEncoderIv.h include/lumo/LumoDecoderIv.h include/lumo/LumoFormatsImport.h
          "$libdir/cmake/lumo/lumoConfig.cmake" "$libdir/cmake/lumo/lumoConfigVersion.cmake")
for library in lumo lumoiv lumoformats; do
  expected+=("$libdir/lib$library.a" "$libdir/pkgconfig/$library.pc")
done
for program in "${programs[@]}"; do
  [ -x "$prefix/bin/$program" ] || fail "program $program not installed"
  expected+=("share/man/man1/$program.1")
done
for page in "$source"/man/*.1; do
  expected+=("share/man/man1/$(basename "$page")")
done
for file in "${expected[@]}"; do
  [ -f "$prefix/$file" ] || fail "$file not installed"
done
for page in "$prefix"/share/man/man1/*.1; do
  warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
  [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
done

# ---- consumers, built against the installation alone ----
printf '%b' '\xaf\x00\x00\x00\x60\x00\x00\x00\x20\x00\x00\x00\x00\x00\x00\x00' \
  '\x00\x00\x00\x81\x00\x00\x7f\x00\x00\x00\x00\x00\x00\x00\x00\x00' \
  '\x00\x00\xfe\x00\x00\x04\x02\x00\x00\x00\x00\x00\x50\x1f' >"$work/triangle.expected"
printf 'v 4 0 0\nv 4 1 0\nv 0 0 1\nf 1 2 3\n' >"$work/triangle.obj"

# check <case> <stream file>: the stream must be the example's 46 bytes.
check() {
  cmp -s "$2" "$work/triangle.expected" || fail "$1: stream differs from the example's 46 bytes"
}

consumer=$work/consumer
if cmake -S "$source/tests/e2e/consumer" -B "$consumer" -DCMAKE_CXX_COMPILER="$compiler" \
     -DCMAKE_PREFIX_PATH="$prefix" >"$work/consumer.log" 2>&1 &&
   cmake --build "$consumer" >>"$work/consumer.log" 2>&1; then
  "$consumer/encodemesh" "$work/mesh.lumo" || fail "encodemesh: status $?"
  check "lumo::lumo, mesh in memory" "$work/mesh.lumo"
  "$consumer/encodescene" "$data/triangle.iv" "$work/scene.lumo" || fail "encodescene: status $?"
  check "lumo::lumoiv, Inventor file" "$work/scene.lumo"
  "$consumer/encodefile" "$work/triangle.obj" "$work/file.lumo" || fail "encodefile: status $?"
  check "lumo::lumoformats, OBJ file" "$work/file.lumo"
else
  cat "$work/consumer.log"
  fail "the CMake consumer does not build against the installed package"
fi

# The core once more through pkg-config, with nothing but the installed files.
flags=$(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config --cflags --libs lumo)
if "$compiler" -std=c++17 "$source/tests/e2e/consumer/encodemesh.cpp" $flags -o "$work/pkgconsumer" \
     >"$work/pkg.log" 2>&1; then
  "$work/pkgconsumer" "$work/pkg.lumo" || fail "pkg-config consumer: status $?"
  check "pkg-config lumo" "$work/pkg.lumo"
else
  cat "$work/pkg.log"
  fail "the pkg-config consumer does not build (flags: $flags)"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all install checks passed"
