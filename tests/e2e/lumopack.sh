#!/usr/bin/env bash
# End-to-end tests of the converter lumopack: usage, the failures before and after the output file is
# opened (messages, exit status, what happens to the output file), for Inventor files and the other mesh
# formats, and successful conversions, whose files must hold exactly the streams the library writes for
# the same scenes: the stream layout's example, the sample, generated meshes, and the real meshes when
# their folder is there. lumopack initialises the Xt layer, so every run goes to a virtual display of
# this script's own.
# Usage: bash lumopack.sh <build dir> [<real meshes dir>]
set -u
source "$(dirname "$0")/harness.bash"
build=$(cd "$1" && pwd)
meshes=$(real_meshes_folder "${2:-}")
data=$(cd "$(dirname "$0")/../data" && pwd)
sample=$(cd "$(dirname "$0")/../../samples" && pwd)/spot.iv
pack=$build/lumopack
work=$(mktemp -d)
at_exit 'rm -rf "$work"'
start_xvfb || exit 1


# Runs lumopack with the given arguments; sets $output (standard output) and $status.
run() {
  output=$("$pack" "$@" 2>"$work/stderr")
  status=$?
}

# check <case> <expected status> <expected output>
check() {
  [ "$status" = "$2" ] || fail "$1: status $status, expected $2"
  [ "$output" = "$3" ] || fail "$1: printed '$output', expected '$3'"
}

usage="lumopack inventorfile lumofile"

# ---- usage: nothing opened, nothing written ----
run
check "no arguments" 1 "$usage"
run "$data/triangle.iv"
check "one argument" 1 "$usage"
run "$data/triangle.iv" "$work/three.lumo" extra
check "three arguments" 1 "$usage"
[ -e "$work/three.lumo" ] && fail "three arguments: output file created"

# ---- failures before the output is opened: no file created, an existing one left as it was ----
echo "this is not an inventor file" >"$work/notascene.iv"
printf '#Inventor V2.1 ascii\nSeparator { Cube { width 2 } }\n' >"$work/nomesh.iv"
printf '#Inventor V2.1 ascii\nSeparator { Coordinate3 { point [ 0 0 0, 1 0 0, 0 1 0 ] }\n  IndexedFaceSet { coordIndex [ 0, 1, 3, -1 ] } }\n' >"$work/badindex.iv"
# Mesh files of the other formats fail with the same lines.
echo "this is not a mesh" >"$work/notamesh.glb"
printf 'v 0 0 0\nv 1 0 0\nv 1 1 0\nl 1 2 3\n' >"$work/lines.obj"
printf 'mtllib lost.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nusemtl m\nf 1/1 2/1 3/1\n' >"$work/lost.obj"
printf 'newmtl m\nmap_Kd lost.png\n' >"$work/lost.mtl"
before_open=(
  "input missing|$work/missing.iv|can't open inventorfile"
  "input not a scene|$work/notascene.iv|error reading inventorfile"
  "scene without a mesh|$work/nomesh.iv|error in inventorfile"
  "mesh with an index out of range|$work/badindex.iv|error in inventorfile"
  "PLY input missing|$work/missing.PLY|can't open inventorfile"
  "GLB input not a scene|$work/notamesh.glb|error reading inventorfile"
  "OBJ of lines only|$work/lines.obj|error in inventorfile"
  "OBJ whose texture is missing|$work/lost.obj|error in inventorfile"
)
for row in "${before_open[@]}"; do
  IFS='|' read -r name input message <<<"$row"
  run "$input" "$work/new.lumo"
  check "$name" 1 "$message"
  [ -e "$work/new.lumo" ] && fail "$name: output file created"
  echo "keep me" >"$work/existing.lumo"
  run "$input" "$work/existing.lumo"
  check "$name, existing output" 1 "$message"
  [ "$(cat "$work/existing.lumo")" = "keep me" ] || fail "$name: existing output file changed"
done

# ---- output that cannot be opened ----
run "$data/triangle.iv" "$work/no/such/folder/out.lumo"
check "output in a missing folder" 1 "errror opening lumofile"
mkdir "$work/folder"
run "$data/triangle.iv" "$work/folder"
check "output is a folder" 1 "errror opening lumofile"

# ---- write failures: reported, and a partial regular file removed ----
run "$sample" /dev/full
check "device without space" 1 "errror writing lumofile"
# File size limits make writes fail with EFBIG (the signal ignored): with 0 KiB the small stream fails
# when the close flushes it, with 1 KiB the sample's stream fails during the writes.
for row in "0|$data/triangle.iv" "1|$sample"; do
  IFS='|' read -r limit input <<<"$row"
  output=$(bash -c 'trap "" XFSZ; ulimit -f "$1"; shift; exec "$@"' limit "$limit" "$pack" \
    "$input" "$work/limited.lumo" 2>"$work/stderr")
  status=$?
  check "file size limit $limit KiB" 1 "errror writing lumofile"
  [ -e "$work/limited.lumo" ] && fail "file size limit $limit KiB: partial output file left behind"
done

# ---- successful conversions ----
# The worked example of the stream layout, byte for byte.
printf '%b' '\xaf\x00\x00\x00\x60\x00\x00\x00\x20\x00\x00\x00\x00\x00\x00\x00' \
  '\x00\x00\x00\x81\x00\x00\x7f\x00\x00\x00\x00\x00\x00\x00\x00\x00' \
  '\x00\x00\xfe\x00\x00\x04\x02\x00\x00\x00\x00\x00\x50\x1f' >"$work/triangle.expected"
echo "an older stream, longer than the new one will be, so that truncation shows" >"$work/triangle.lumo"
run "$data/triangle.iv" "$work/triangle.lumo"
check "worked example" 0 ""
cmp "$work/triangle.lumo" "$work/triangle.expected" || fail "worked example: stream differs"

# The same mesh as OBJ (the extension in any case) and as OFF gives the same stream.
printf 'v 4 0 0\nv 4 1 0\nv 0 0 1\nf 1 2 3\n' >"$work/triangle.Obj"
printf 'OFF\n3 1 0\n4 0 0\n4 1 0\n0 0 1\n3 0 1 2\n' >"$work/triangle.off"
for input in "$work/triangle.Obj" "$work/triangle.off"; do
  run "$input" "$work/format.lumo"
  check "worked example as $(basename "$input")" 0 ""
  cmp "$work/format.lumo" "$work/triangle.expected" || fail "worked example as $(basename "$input"): stream differs"
done

# Scenes against the streams the library writes for the same meshes: the worked example, the sample,
# generated meshes with colours, with every attribute and with the flaws of real meshes, and the real
# meshes that differ from the sample.
mkdir "$work/library"
cp "$data/triangle.iv" "$sample" "$work/library/"
for name in sphere-6k-colors sphere-3k-full sphere-20k; do
  "$build/testmeshes/lumomeshgen" "$name" "$work/library/$name.iv" >/dev/null || fail "lumomeshgen $name"
done
for name in cow.iv fandisk.iv; do
  if need_real_mesh "$name"; then cp "$meshes/$name" "$work/library/"; fi
done
if LUMO_STREAM_DIR="$work/library" "$build/tests/LumoEncoderWriter_test" \
  --gtest_filter=StreamFiles.LibraryStreamsOfSceneFiles >"$work/gtest.log" 2>&1; then
  for scene in "$work"/library/*.iv; do
    name=$(basename "$scene" .iv)
    run "$scene" "$work/$name.lumo"
    check "$name" 0 ""
    cmp "$work/$name.lumo" "$work/library/$name.lumo" || fail "$name: stream differs from the library's"
  done
else
  cat "$work/gtest.log"
  fail "the library's streams could not be written"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all lumopack checks passed"
