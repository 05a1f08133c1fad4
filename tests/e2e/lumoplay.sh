#!/usr/bin/env bash
# End-to-end test of the stream viewer lumoplay under Xvfb: its command line and start-up failures, the
# window and the drawn mesh, the scroll bar driven with xdotool (each move prints the count the decoder
# settled on, and the drawing follows), stream files of awkward sizes (a multiple of 1024, cut short,
# empty, damaged), and the screenshots of scripts/demo. Streams are made with lumopack from the sample
# (spot.iv), a generated mesh with colours per vertex, and the real cow.iv when the folder of real meshes
# has it.
#
#   bash lumoplay.sh <build dir> [<real meshes dir>]
set -u

source "$(dirname "$0")/viewer/driver.bash"
# One virtual display for all checks.
start_xvfb || exit 1

source=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
meshes=$(real_meshes_folder "${2:-}")
work=$(mktemp -d)
pid=""
viewer=$build/lumoplay
title=lumoplay
at_exit 'stop_viewer; rm -rf "$work"'

# --- the viewer window --------------------------------------------------------------------------------

# Drags the slider from the bottom of the trough to `y` pixels below the scroll bar's top.
drag_to() {  # y
  local before x=$((barX + barW / 2))
  before=$(lines)
  xdotool mousemove "$x" $((barY + 225 - 17)) mousedown 1 sleep 0.2 mousemove "$x" $((barY + 120)) \
    sleep 0.2 mousemove "$x" $((barY + $1)) sleep 0.2 mouseup 1
  wait_line "$before"
}

# --- checks -------------------------------------------------------------------------------------------

expect_exit "no argument" "lumoplay lumofile" 1
expect_exit "two arguments" "lumoplay lumofile" 1 a b
expect_exit "missing file" "errror opening lumofile" 1 "$work/missing.lumo"
# A directory opens for reading but every read fails.
expect_exit "unreadable file" "error reading lumofile" 1 "$work"

"$build/lumopack" "$source/samples/spot.iv" "$work/spot.lumo" || fail "lumopack spot.iv"
colored_triangles=$("$build/testmeshes/lumomeshgen" sphere-6k-colors "$work/colored.iv") ||
  fail "lumomeshgen sphere-6k-colors"
"$build/lumopack" "$work/colored.iv" "$work/colored.lumo" || fail "lumopack colored.iv"

# The scroll bar of a mesh with colours per vertex. It starts at the full count; its arrows step by one,
# Ctrl+arrow goes to an end, so every value below is known and the printed count must be the decoder's
# answer.
check_scroll_bar() {  # name, stream file, triangle count
  local name=$1 count=$3 n bad
  start_viewer "$2" || return
  expect_eq "$name: output at start" "" "$(cat "$work/out")"
  await_picture full "$name: viewer area shows no mesh" '[ "$colours" -gt 10 ]'
  click top
  expect_eq "$name: one below the full count" "max $((count - 1)) triangles" "$(last_line)"
  click top ctrl
  expect_eq "$name: scroll bar at 0" "max 0 triangles" "$(last_line)"
  await_picture empty "$name: viewer area not empty at 0" '[ "$colours" -eq 1 ]'
  click bottom
  expect_eq "$name: one above 0" "max 1 triangles" "$(last_line)"
  click bottom ctrl
  expect_eq "$name: scroll bar at the full count" "max $count triangles" "$(last_line)"
  await_picture full-again "$name: full count drawn differently after going to 0 and back" \
    'same_picture full full-again'
  drag_to 30
  n=$(last_line | sed -n 's/^max \([0-9]*\) triangles$/\1/p')
  if [ -z "$n" ] || [ "$n" -le 0 ] || [ "$n" -ge $((count / 3)) ]; then
    fail "$name: drag near the top printed '$(last_line)'"
  fi
  await_picture coarse "$name: drawing at $n triangles empty or unchanged" \
    '[ "$colours" -gt 1 ] && ! same_picture full coarse'
  bad=$(grep -cv '^max [0-9]* triangles$' "$work/out")
  expect_eq "$name: lines other than 'max N triangles'" 0 "$bad"
  stop_viewer
}

check_scroll_bar colored "$work/colored.lumo" "$colored_triangles"
if need_real_mesh cow.iv; then
  "$build/lumopack" "$meshes/cow.iv" "$work/cow.lumo" || fail "lumopack cow.iv"
  check_scroll_bar cow "$work/cow.lumo" 5804
fi

# spot.iv (5856 triangles) padded after its end tag to a multiple of 1024 bytes: the last buffer read
# holds no byte, and the viewer shows exactly what it shows for the stream itself.
size=$(stat -c %s "$work/spot.lumo")
cp "$work/spot.lumo" "$work/padded.lumo"
head -c $((1024 - size % 1024)) /dev/zero >>"$work/padded.lumo"
expect_eq "padded size modulo 1024" 0 $(($(stat -c %s "$work/padded.lumo") % 1024))
if start_viewer "$work/spot.lumo"; then
  await_picture spot "spot: viewer area shows no mesh" '[ "$colours" -gt 10 ]'
  stop_viewer
fi
if start_viewer "$work/padded.lumo"; then
  expect_eq "padded: output at start" "" "$(cat "$work/out")"
  await_picture padded "padded: drawn differently from the stream itself" 'same_picture spot padded'
  click top
  expect_eq "padded: one below the full count" "max 5855 triangles" "$(last_line)"
  click bottom
  expect_eq "padded: full count" "max 5856 triangles" "$(last_line)"
  stop_viewer
fi

# The same stream cut at a multiple of 1024 bytes well past its header: fewer triangles are available
# than the scroll bar's maximum, and every request above them prints the available count.
head -c $(((size / 2) / 1024 * 1024)) "$work/spot.lumo" >"$work/cut.lumo"
if start_viewer "$work/cut.lumo"; then
  expect_eq "cut: output at start" "" "$(cat "$work/out")"
  await_picture cut "cut: viewer area shows no mesh" '[ "$colours" -gt 10 ]'
  click top
  available=$(last_line | sed -n 's/^max \([0-9]*\) triangles$/\1/p')
  if [ -z "$available" ] || [ "$available" -le 0 ] || [ "$available" -ge 5855 ]; then
    fail "cut: request of 5855 printed '$(last_line)'"
  fi
  click bottom ctrl
  expect_eq "cut: request of 5856" "max $available triangles" "$(last_line)"
  click top ctrl
  expect_eq "cut: request of 0" "max 0 triangles" "$(last_line)"
  stop_viewer
fi

# The coloured mesh's stream with the header's vertex count lowered to 1000: the decoder refuses the
# 1001st vertex packet. One line tells of the damage, and what was decoded before it is shown.
perl -e 'local $/; open(my $in, "<", $ARGV[0]) or die; binmode $in; my $s = <$in>;
         vec($s, 37 + $_, 1) = (1000 >> $_) & 1 for 0 .. 31;
         open(my $out, ">", $ARGV[1]) or die; binmode $out; print $out $s' \
  "$work/colored.lumo" "$work/damaged.lumo"
if start_viewer "$work/damaged.lumo"; then
  expect_eq "damaged: output at start" "error in lumofile" "$(cat "$work/out")"
  await_picture damaged "damaged: the part decoded before the damage is not shown" '[ "$colours" -gt 10 ]'
  click top
  n=$(last_line | sed -n 's/^max \([0-9]*\) triangles$/\1/p')
  if [ -z "$n" ] || [ "$n" -le 0 ] || [ "$n" -ge $((colored_triangles - 1)) ]; then
    fail "damaged: request of $((colored_triangles - 1)) printed '$(last_line)'"
  fi
  stop_viewer
fi

# An empty file is one buffer of no byte: nothing decoded, nothing drawn, no message.
: >"$work/empty.lumo"
if start_viewer "$work/empty.lumo"; then
  await_picture empty-file "empty: something drawn" '[ "$colours" -eq 1 ]'
  expect_eq "empty: output" "" "$(cat "$work/out")"
  stop_viewer
fi

# What the demo does without a display, here on this test's display: two screenshots of the sample, at
# the full count and at about a tenth of it, and where they are.
report=$(bash "$source/scripts/demo" --screenshots "$build" "$work/demo" 2>&1)
full=$(echo "$report" | sed -n 's|^  \(.*/lumoplay-full.png\) (\([0-9]*\) triangles)$|\2|p')
tenth=$(echo "$report" | sed -n 's|^  \(.*/lumoplay-tenth.png\) (\([0-9]*\) triangles)$|\2|p')
expect_eq "demo: full count" 5856 "$full"
if [ -z "$tenth" ] || [ "$tenth" -lt 400 ] || [ "$tenth" -gt 800 ]; then
  fail "demo: not about a tenth: $report"
fi
for picture in full tenth; do
  expect_eq "demo: $picture screenshot" PNG "$(identify -format %m "$work/demo/lumoplay-$picture.png" 2>&1)"
done
[ "$(compare -metric AE "$work/demo/lumoplay-full.png" "$work/demo/lumoplay-tenth.png" null: 2>&1)" != 0 ] ||
  fail "demo: the two screenshots are the same"

if [ "$failures" -ne 0 ]; then
  echo "lumoplay: $failures failed checks"
  exit 1
fi
echo "lumoplay: all checks passed"
