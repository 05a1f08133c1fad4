#!/usr/bin/env bash
# End-to-end tests of the three programs on hostile input, each of which once crashed a program, made it
# take gigabytes or never end, or left a partial stream behind: a tiny stream announcing a huge mesh, a
# texture too large to allocate or of negative size, scenes that include themselves or a device, scenes that crash Inventor's
# reader, an endless stream file, and a file-size limit hit while the converter writes. Every program
# initialises the Xt layer, so the script runs its own virtual display. Needs nothing but the build.
#
#   bash hostile.sh <build dir> [meshes dir, unused]
set -u

build=$(cd "$1" && pwd)
source=$(cd "$(dirname "$0")/../.." && pwd)
source "$(dirname "$0")/harness.bash"
work=$(mktemp -d)
at_exit 'rm -rf "$work"'


start_xvfb || exit 1

# AddressSanitizer reserves terabytes of address space and reports a failed allocation itself, so the
# address-space limit and the allocation-failure cases apply to other builds only.
sanitized=false
grep -q '^LUMO_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null && sanitized=true

# run <seconds> <command...>: sets $output (standard output) and $status; a viewer that starts and
# keeps running ends by the timeout, status 124.
run() {
  local seconds=$1
  shift
  output=$(timeout "$seconds" "$@" 2>"$work/stderr")
  status=$?
}

# check <case> <expected status> <expected output>
check() {
  [ "$status" = "$2" ] || fail "$1: status $status, expected $2 ($(tail -n 3 "$work/stderr" | tr '\n' ' '))"
  [ "$output" = "$3" ] || fail "$1: printed '$output', expected '$3'"
}

# ---- a tiny stream announcing a huge mesh: the viewer starts within 3 GB of address space ----
# The 18 bytes: a header of 268 435 456 triangles and an end tag. The viewer then sits in its main loop
# until the timeout; before, it aborted within a second under the limit.
printf '\x0f\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x00\x00\x00\x1f' >"$work/huge.lumo"
if $sanitized; then
  run 10 "$build/lumoplay" "$work/huge.lumo"
else
  run 10 bash -c 'ulimit -v 3000000; exec "$@"' limit "$build/lumoplay" "$work/huge.lumo"
fi
check "stream announcing 268 M triangles" 124 ""

# ---- allocation failure: one line, status 1 ----
# A 256 MiB texture, the largest a scene may declare, under a 200 MB address-space limit (a triangle
# alone converts under it).
printf '#Inventor V2.1 ascii\nSeparator {\n  Texture2 { image 8192 8192 4 0xff0000 }\n  Coordinate3 { point [ 0 0 0, 1 0 0, 0 1 0 ] }\n  IndexedFaceSet { coordIndex [ 0, 1, 2, -1 ] }\n}\n' \
  >"$work/texture.iv"
if $sanitized; then
  echo "SKIP: the 8192 x 8192 texture under an address-space limit (AddressSanitizer reserves terabytes)"
else
  run 60 bash -c 'ulimit -v 200000; exec "$@"' limit "$build/lumopack" "$work/texture.iv" "$work/texture.lumo"
  check "lumopack, 8192 x 8192 texture in 200 MB" 1 "out of memory"
  [ -e "$work/texture.lumo" ] && fail "lumopack, 8192 x 8192 texture: output file created"
  run 60 bash -c 'ulimit -v 200000; exec "$@"' limit "$build/roundtrip" "$work/texture.iv"
  check "roundtrip, 8192 x 8192 texture in 200 MB" 1 "out of memory"
fi

# ---- scenes Inventor's reader cannot be trusted with: read errors ----
long=$(printf '9%.0s' $(seq 100))
printf '#Inventor V2.1 ascii\nSeparator { File { name "%s" } }\n' "$work/self.iv" >"$work/self.iv"
printf '#Inventor V2.1 ascii\nSeparator { File { name "a.iv" } }\n' >"$work/b.iv"
printf '#Inventor V2.1 ascii\nSeparator { File { name "b.iv" } }\n' >"$work/a.iv"
printf '#Inventor V2.1 ascii\nSeparator { File { name "/dev/zero" } }\n' >"$work/device.iv"
printf '#Inventor V2.1 ascii\nUSE\n' >"$work/use.iv"
sed 's/8192 8192 4/32767 32767 3/' "$work/texture.iv" >"$work/huge-texture.iv"
sed 's/8192 8192 4/-4 1 3/' "$work/texture.iv" >"$work/negative-texture.iv"
printf '#Inventor V2.1 ascii\nSeparator { IndexedFaceSet { coordIndex [ %s ] } }\n' "$long" >"$work/long.iv"
unreadable=(
  "a file that includes itself|self.iv"
  "two files that include each other|a.iv"
  "a file that includes a device|device.iv"
  "a file that ends after USE|use.iv"
  "a number of 100 digits|long.iv"
  "a 32767 x 32767 texture|huge-texture.iv"
  "a texture of negative width|negative-texture.iv"
)
for row in "${unreadable[@]}"; do
  IFS='|' read -r name file <<<"$row"
  run 60 "$build/lumopack" "$work/$file" "$work/out.lumo"
  check "lumopack, $name" 1 "error reading inventorfile"
  run 60 "$build/roundtrip" "$work/$file"
  check "roundtrip, $name" 1 "error reading inventorfile"
done
[ -e "$work/out.lumo" ] && fail "an output file was created for an unreadable scene"

# Includes within the bounds still read, beside the including file, two levels deep. (The included files
# hold a cube, no face set: the import takes the including scene's.)
mkdir "$work/nested"
printf '#Inventor V2.1 ascii\nSeparator { Cube { } }\n' >"$work/leaf.iv"
printf '#Inventor V2.1 ascii\nSeparator { File { name "../leaf.iv" } }\n' >"$work/nested/inner.iv"
sed 's|^Separator {|Separator { File { name "nested/inner.iv" }|' "$source/tests/data/triangle.iv" >"$work/outer.iv"
run 120 "$build/lumopack" "$work/outer.iv" "$work/outer.lumo"
check "lumopack, a scene that includes files two levels deep" 0 ""
run 120 "$build/lumopack" "$source/tests/data/triangle.iv" "$work/triangle.lumo"
cmp -s "$work/outer.lumo" "$work/triangle.lumo" || fail "the including scene's stream differs from the scene's own"

# ---- a stream file that never ends: the viewer stops reading ----
run 300 "$build/lumoplay" /dev/zero
check "lumoplay /dev/zero" 1 "lumofile too long"

# ---- a file-size limit while the converter writes: no partial stream under the output's name ----
echo "the previous stream" >"$work/kept.lumo"
cp "$source/samples/spot.iv" "$work/spot.iv"
for stream in fresh.lumo kept.lumo; do
  run 120 bash -c 'ulimit -f 8; exec "$@"' limit "$build/lumopack" "$work/spot.iv" "$work/$stream"
  check "lumopack, 8 KiB file-size limit, $stream" 1 "errror writing lumofile"
done
[ -e "$work/fresh.lumo" ] && fail "8 KiB file-size limit: a partial stream was left as the output"
[ "$(head -c 100 "$work/kept.lumo" | tr -d '\0')" = "the previous stream" ] || fail "8 KiB file-size limit: the existing output changed"
leftovers=$(ls "$work" | grep -c '\.lumo\.')
[ "$leftovers" = 0 ] || fail "8 KiB file-size limit: $leftovers temporary files left"

if [ "$failures" -ne 0 ]; then
  echo "hostile input: $failures failed checks"
  exit 1
fi
echo "hostile input: all checks passed"
