#!/usr/bin/env bash
# End-to-end tests of lumocut: usage, help and version, one line and status 1 per failure with no
# output file left, the summary of a stream, cuts at counts below, at and above the levels' totals, a
# stream cut short and a damaged one, every output format, and the round trip lumopack -> lumocut at the
# full count -> lumopack, which must give the same set of triangles (positions at the stream's 24-bit
# precision). lumopack needs an X display: an Xvfb of its own, stopped on every way out. Also the
# progress lines of lumopack on a pseudo-terminal (script, from bsdutils) for a mesh that takes over a
# second, and none when standard error is not a terminal (every other run).
# Usage: bash lumocut.sh <build dir> <meshes dir>
set -u
source "$(dirname "$0")/harness.bash"
build=$(cd "$1" && pwd)
meshes=$(real_meshes_folder "${2:-}")
top=$(cd "$(dirname "$0")/../.." && pwd)
cut=$build/lumocut
pack=$build/lumopack
work=$(mktemp -d)
at_exit 'rm -rf "$work"'

# Standard error must stay empty off a terminal: the leak checker of a sanitizer build keeps its list
# of suppressions to itself.
[ -n "${LSAN_OPTIONS:-}" ] && export LSAN_OPTIONS="$LSAN_OPTIONS:print_suppressions=0"


start_xvfb || exit 1

# Runs lumocut; sets $output (standard output) and $status; standard error must stay empty off a
# terminal.
run() {
  output=$("$cut" "$@" 2>"$work/stderr")
  status=$?
  [ -s "$work/stderr" ] && fail "lumocut $*: wrote to standard error: $(cat "$work/stderr")"
}

# check <case> <expected status> <expected output>
check() {
  [ "$status" = "$2" ] || fail "$1: status $status, expected $2"
  [ "$output" = "$3" ] || fail "$1: printed '$output', expected '$3'"
}

pack_to() {
  "$pack" "$1" "$2" >"$work/pack.out" 2>"$work/pack.err" || fail "lumopack $1: $(cat "$work/pack.out")"
  [ -s "$work/pack.err" ] && fail "lumopack $1: wrote to standard error: $(cat "$work/pack.err")"
}

# The set of triangles of an .iv file that lumocut wrote, one sorted line per triangle, each corner's
# position as float bit patterns, each triangle rotated to start at its least corner. With "truncate",
# positions lose their low 8 bits, as the stream carries them.
triangles() {
  python3 - "$@" <<'PY'
import re, struct, sys
text = open(sys.argv[1]).read()
truncate = len(sys.argv) > 2
def numbers(node, field):
    body = re.search(node + r'\s*\{\s*' + field + r'\s*\[([^\]]*)\]', text).group(1)
    return body.replace(',', ' ').split()
def bits(x):
    b = struct.unpack('<I', struct.pack('<f', float(x)))[0]
    return b & 0xFFFFFF00 if truncate else b
p = [bits(x) for x in numbers('Coordinate3', 'point')]
i = [int(x) for x in numbers('IndexedFaceSet', 'coordIndex')]
out = []
for t in range(0, len(i) // 4 * 4, 4):
    c = [tuple(p[3 * v:3 * v + 3]) for v in i[t:t + 3]]
    k = c.index(min(c))
    out.append(' '.join('%08x' % x for corner in c[k:] + c[:k] for x in corner))
print('\n'.join(sorted(out)))
PY
}

usage="lumocut lumofile [triangles outfile]"
pack_to "$top/samples/spot.iv" "$work/spot.lumo"
spot=$work/spot.lumo
size=$(stat -c %s "$spot")

# ---- usage, help, version ----
run
check "no arguments" 1 "$usage"
run "$spot" 100
check "two arguments" 1 "$usage"
run "$spot" 100 "$work/a.obj" extra
check "four arguments" 1 "$usage"
run --help
[ "$status" = 0 ] || fail "--help: status $status"
[ "$(head -n 1 <<<"$output")" = "$usage" ] || fail "--help: first line '$(head -n 1 <<<"$output")'"
run --version
check "--version" 0 "lumocut 1.0"

# ---- failures: one line, status 1, no output file ----
mkdir "$work/folder"
: >"$work/empty.lumo"
printf 'not a stream at all' >"$work/text.lumo"
failures_table=(
  "count not a number|$spot|ten|$work/out.obj|bad triangle count"
  "negative count|$spot|-5|$work/out.obj|bad triangle count"
  "empty count|$spot||$work/out.obj|bad triangle count"
  "unknown format|$spot|100|$work/out.lumo|unknown outfile format"
  "no extension|$spot|100|$work/out|unknown outfile format"
  "missing stream|$work/missing.lumo|100|$work/out.obj|can't open lumofile"
  "stream is a folder|$work/folder|100|$work/out.obj|error reading lumofile"
  "empty stream|$work/empty.lumo|100|$work/out.obj|error in lumofile"
  "not a stream|$work/text.lumo|100|$work/out.obj|error in lumofile"
  "nothing shown at 0|$spot|0|$work/out.obj|no triangles shown at 0"
  "output folder missing|$spot|100|$work/no/such/out.obj|error writing outfile"
  "output is a folder|$spot|100|$work/folder.obj|error writing outfile"
)
mkdir "$work/folder.obj"
for row in "${failures_table[@]}"; do
  IFS='|' read -r name stream count out message <<<"$row"
  run "$stream" "$count" "$out"
  check "$name" 1 "$message"
  [ -e "$work/out.obj" ] || [ -e "$work/out.png" ] || [ -e "$work/out.mtl" ] && fail "$name: output file left"
done
run "$work/missing.lumo"
check "summary of a missing stream" 1 "can't open lumofile"
run "$work/empty.lumo"
check "summary of an empty stream" 1 "error in lumofile"

# ---- summary ----
run "$spot"
[ "$status" = 0 ] || fail "summary: status $status"
expected_head="vertices 2930
triangles 5856
splits 2929
colours none
normals yes
texture 64x64
size $size bytes"
[ "$(head -n 7 <<<"$output")" = "$expected_head" ] || fail "summary: head '$(head -n 7 <<<"$output")'"
grep -qx "bits per vertex $(awk -v s="$size" 'BEGIN { printf "%.1f", s * 8 / 2930 }')" <<<"$output" ||
  fail "summary: bits per vertex"
[ "$(grep -c '% .* bytes .* triangles (+' <<<"$output")" = 10 ] || fail "summary: not ten tenths"
last=$(tail -n 1 <<<"$output" | tr -s ' ')
[ "$last" = "100% $size bytes 5856 triangles (+$(tail -n 1 <<<"$output" | sed 's/.*(+\(.*\))/\1/'))" ] ||
  fail "summary: last tenth '$last'"
# The tenths' increments add up to the triangles.
sum=$(sed -n 's/.*(+\([0-9]*\))/\1/p' <<<"$output" | awk '{ s += $1 } END { print s }')
[ "$sum" = 5856 ] || fail "summary: increments add up to $sum"

# ---- cuts: the finest level with at most the count ----
run "$spot" 1000 "$work/cut.iv"
[ "$status" = 0 ] || fail "cut at 1000: status $status"
shown=$(awk '{ print $1 }' <<<"$output")
[ "$shown" -le 1000 ] && [ "$shown" -gt 900 ] || fail "cut at 1000: $shown triangles"
[ "$(triangles "$work/cut.iv" | wc -l)" = "$shown" ] || fail "cut at 1000: file holds other triangles"
vertices=$(awk '{ print $3 }' <<<"$output")
used=$(python3 -c "
import re; t = open('$work/cut.iv').read()
i = re.search(r'coordIndex\s*\[([^\]]*)\]', t).group(1).replace(',', ' ').split()
p = re.search(r'Coordinate3\s*\{\s*point\s*\[([^\]]*)\]', t).group(1).count(',') + 1
print(len(set(int(x) for x in i if x != '-1')), p)")
[ "$used" = "$vertices $vertices" ] || fail "cut at 1000: $vertices vertices, file uses and holds $used"
run "$spot" "$shown" "$work/again.iv"
check "cut at a level's total" 0 "$output"
[ "$(awk '{ print $1 }' <<<"$output")" = "$shown" ] || fail "cut at $shown: $output"
run "$spot" $((shown - 1)) "$work/below.iv"
[ "$(awk '{ print $1 }' <<<"$output")" -lt "$shown" ] || fail "cut below $shown: $output"
for count in 5856 9999999 99999999999999999999; do
  run "$spot" "$count" "$work/full.iv"
  [ "$(awk '{ print $1 }' <<<"$output")" = 5856 ] || fail "cut at $count: $output"
done

# ---- every format, with the image beside or inside ----
for format in iv obj ply stl off gltf glb OBJ; do
  run "$spot" 2000 "$work/fmt.$format"
  [ "$status" = 0 ] || fail ".$format: status $status, '$output'"
  [ -s "$work/fmt.$format" ] || fail ".$format: no file"
done
for format in obj ply gltf; do
  [ -s "$work/fmt.png" ] || fail ".$format: no image beside"
done
grep -q 'map_Kd fmt.png' "$work/fmt.mtl" || fail ".obj: material does not name the image"

# ---- a stream cut short: decoded as far as it goes, with a line that says so ----
head -c $((size / 2)) "$spot" >"$work/half.lumo"
run "$work/half.lumo" 99999 "$work/half.off"
[ "$status" = 0 ] || fail "cut short: status $status"
first=$(head -n 1 <<<"$output")
available=$(sed -n 's/^lumofile cut short: cut from the \([0-9]*\) of 5856 triangles decoded$/\1/p' <<<"$first")
[ -n "$available" ] && [ "$available" -gt 0 ] && [ "$available" -lt 5856 ] ||
  fail "cut short: first line '$first'"
[ "$(sed -n 2p <<<"$output" | awk '{ print $1 }')" = "$available" ] || fail "cut short: '$output'"
run "$work/half.lumo"
[ "$status" = 0 ] && [ "$(head -n 1 <<<"$output")" = "$first" ] || fail "summary of a cut stream: '$output'"

# ---- a damaged stream: a header announcing 1000 triangles, followed by more ----
python3 - "$spot" "$work/damaged.lumo" <<'PY'
import sys
data = bytearray(open(sys.argv[1], 'rb').read())
for i in range(32):            # the triangle count: 32 bits from bit 69
    p = 69 + i
    data[p // 8] = (data[p // 8] & ~(1 << (p % 8))) | (((1000 >> i) & 1) << (p % 8))
open(sys.argv[2], 'wb').write(data)
PY
run "$work/damaged.lumo" 99999 "$work/damaged.iv"
[ "$status" = 0 ] || fail "damaged: status $status"
first=$(head -n 1 <<<"$output")
available=$(sed -n 's/^lumofile damaged: cut from the \([0-9]*\) of 1000 triangles decoded$/\1/p' <<<"$first")
[ -n "$available" ] && [ "$available" -gt 0 ] && [ "$available" -le 1000 ] || fail "damaged: '$first'"
[ "$(triangles "$work/damaged.iv" | wc -l)" = "$available" ] || fail "damaged: file holds other triangles"

# ---- round trip: lumopack -> lumocut at the full count -> lumopack -> lumocut ----
# The triangles of the first cut are the scene's at 24 bits; the second stream must hold them again,
# and with them the attributes the format carries (`kept`: n normals, c colours, t texture coordinates
# and image).
roundtrip() {  # <name> <scene> <format> <kept>
  local name=$1 scene=$2 format=$3 kept=$4
  pack_to "$scene" "$work/rt1.lumo"
  run "$work/rt1.lumo" 4294967295 "$work/rt1.iv"
  [ "$status" = 0 ] || fail "round trip $name: first cut: '$output'"
  run "$work/rt1.lumo" 4294967295 "$work/rt.$format"
  [ "$status" = 0 ] || fail "round trip $name .$format: cut: '$output'"
  pack_to "$work/rt.$format" "$work/rt2.lumo"
  run "$work/rt2.lumo" 4294967295 "$work/rt2.iv"
  [ "$status" = 0 ] || fail "round trip $name .$format: second cut: '$output'"
  triangles "$work/rt1.iv" >"$work/rt1.set"
  [ -s "$work/rt1.set" ] || fail "round trip $name: no triangles"
  triangles "$work/rt2.iv" >"$work/rt2.set"
  case $format in
    obj | off) near_sets "$work/rt1.set" "$work/rt2.set" ;;
    *) cmp -s "$work/rt1.set" "$work/rt2.set" ;;
  esac || fail "round trip $name .$format: other triangles"
  same_attributes "$work/rt1.iv" "$work/rt2.iv" "$kept" "$format" ||
    fail "round trip $name .$format: attributes '$kept' not kept"
}
# Compares the corners' attributes of two .iv files that lumocut wrote, corner by corner (matched by
# the positions of the corner and the next one, to four decimals); colours within a byte's step in
# .ply, normals within 1e-4 (glTF makes them unit length again), the rest within 1e-5. Fails when an
# attribute of `kept` is missing from the second file.
same_attributes() {
  python3 - "$@" <<'PY'
import re, sys
first, second, kept, fmt = sys.argv[1:5]
def load(name):
    text = open(name).read()
    def numbers(node, field):
        m = re.search(node + r'\s*\{\s*' + field + r'\s*\[([^\]]*)\]', text)
        return [float(x) for x in m.group(1).replace(',', ' ').split()] if m else []
    image = re.search(r'Texture2 \{ image ([^}]*)\}', text)
    p, i = numbers('Coordinate3', 'point'), [int(x) for x in numbers('IndexedFaceSet', 'coordIndex')]
    n, c, uv = numbers('Normal', 'vector'), numbers('Material', 'diffuseColor'), numbers('TextureCoordinate2', 'point')
    corners = {}
    for t in range(len(i) // 4):
        for k in range(3):
            v = i[4 * t + k]
            w = i[4 * t + (k + 1) % 3]
            key = tuple(round(x, 4) + 0.0 for x in p[3 * v:3 * v + 3] + p[3 * w:3 * w + 3])
            corners[key] = {'n': n[3 * v:3 * v + 3], 'c': c[3 * v:3 * v + 3] if len(c) > 3 else c[:3],
                            't': uv[6 * t + 2 * k:6 * t + 2 * k + 2]}
    return corners, image.group(1).split() if image else None
a, image_a = load(first)
b, image_b = load(second)
tolerance = {'c': 0.6 / 255 if fmt == 'ply' else 1e-5, 'n': 1e-4, 't': 1e-5}
for what in kept:
    if what == 't' and image_a != image_b:
        sys.exit('image differs')
    for key, corner in a.items():
        other = b.get(key)
        if other is None or len(other[what]) != len(corner[what]) or not corner[what]:
            sys.exit('%s missing at %s' % (what, key))
        if any(abs(x - y) > tolerance[what] for x, y in zip(corner[what], other[what])):
            sys.exit('%s differs at %s: %s %s' % (what, key, corner[what], other[what]))
PY
}
# Text formats come back through assimp's number parser, which is not correctly rounded: a few values
# (-1.08420217e-19 in spot) come back a bit lower, and then one 24-bit step lower in the stream. Such
# sets must agree triangle by triangle within that step.
near_sets() {
  python3 - "$1" "$2" <<'PY'
import struct, sys
def floats(line):
    return [struct.unpack('<f', struct.pack('<I', int(w, 16)))[0] for w in line.split()]
a = [floats(l) for l in open(sys.argv[1])]
b = [floats(l) for l in open(sys.argv[2])]
ok = len(a) == len(b) and all(abs(x - y) <= abs(x) * 2.0 ** -14 for s, t in zip(a, b) for x, y in zip(s, t))
sys.exit(0 if ok else 1)
PY
}
# What each format keeps of spot (normals, texture) and of cow (per-vertex colours): STL only
# positions; OFF no image, and assimp does not read its texture coordinates beside normals.
spot_kept=(iv:nt obj:nt ply:nt stl: off:n gltf:nt glb:nt)
cow_kept=(iv:c obj:c ply:c stl: off:c gltf:c glb:c)
for entry in "${spot_kept[@]}"; do
  roundtrip spot "$top/samples/spot.iv" "${entry%%:*}" "${entry#*:}"
done
# The scene itself at 24 bits is what the first cut holds.
triangles "$top/samples/spot.iv" truncate >"$work/scene.set"
cmp -s "$work/scene.set" "$work/rt1.set" || fail "round trip spot: first cut is not the scene at 24 bits"
if need_real_mesh cow.iv; then
  for entry in "${cow_kept[@]}"; do
    roundtrip cow "$meshes/cow.iv" "${entry%%:*}" "${entry#*:}"
  done
fi

# ---- progress on a terminal: lumopack on a mesh that takes about a second or more ----
python3 - "$work/big.iv" <<'PY'
import math, sys
n = 200   # 40000 vertices, 79202 triangles of a wavy sheet
with open(sys.argv[1], 'w') as f:
    f.write('#Inventor V2.1 ascii\nSeparator {\n  Coordinate3 { point [\n')
    f.write(',\n'.join('%g %g %g' % (x + 0.1 * math.sin(y), y + 0.1 * math.cos(x), math.sin(x * 0.3) * math.cos(y * 0.2))
                       for y in range(n) for x in range(n)))
    f.write(' ] }\n  IndexedFaceSet { coordIndex [\n')
    f.write(',\n'.join('%d, %d, %d, -1, %d, %d, %d, -1' % (v, v + 1, v + n + 1, v, v + n + 1, v + n)
                       for y in range(n - 1) for x in range(n - 1) for v in [y * n + x]))
    f.write(' ] }\n}\n')
PY
# The line depends on time: a run of well over a second must show it, one well under must not.
started=$(date +%s%N)
script -qfec "$pack $work/big.iv $work/big.lumo" /dev/null >"$work/tty.out" 2>&1
tty_status=$?
elapsed_ms=$((($(date +%s%N) - started) / 1000000))
[ "$tty_status" = 0 ] || fail "lumopack on a terminal: status $tty_status"
if [ "$elapsed_ms" -ge 1500 ]; then
  grep -q $'\rbuilding [0-9]*%' "$work/tty.out" || fail "lumopack on a terminal: no building progress"
  grep -q $'\rwriting 100%' "$work/tty.out" || fail "lumopack on a terminal: no writing progress"
  # The line is wiped at the end: the last bytes are a carriage return and an erase to the line's end.
  [ "$(tail -c 4 "$work/tty.out" | od -An -c | tr -d ' ')" = '\r033[K' ] ||
    fail "lumopack on a terminal: line not wiped"
elif [ "$elapsed_ms" -lt 900 ]; then
  [ -s "$work/tty.out" ] && fail "lumopack on a terminal: progress within a second"
  echo "lumopack took ${elapsed_ms} ms on a terminal: checked that it showed no progress"
else
  echo "SKIP: lumopack took ${elapsed_ms} ms on a terminal, too near a second to check its progress"
fi
# lumocut on a terminal: cutting the small stream is quick, and then shows nothing.
started=$(date +%s%N)
script -qfec "$cut $spot 1000 $work/tty.obj" /dev/null >"$work/tty.out" 2>&1
elapsed_ms=$((($(date +%s%N) - started) / 1000000))
[ "$(tr -d '\r' <"$work/tty.out")" = "1000 triangles 501 vertices" ] || [ "$elapsed_ms" -ge 900 ] ||
  fail "lumocut on a terminal: printed '$(cat -v "$work/tty.out")' in $elapsed_ms ms"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all lumocut checks passed"
