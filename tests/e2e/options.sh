#!/usr/bin/env bash
# End-to-end test of the options the three programs share (words beginning with "--"): --help and
# --version print and end with status 0 before anything else happens, an unknown option prints the usage
# line with status 1, "--" makes the words after it operands, and without options every program still
# answers a wrong command line with its usage line. `lumopack --quality`, given anywhere on the command
# line, writes exactly the quadric-order stream the library writes for the same scene. Conversions need
# an X display for the Inventor Xt layer: one Xvfb serves them, started on a free display it picks itself.
#
#   bash options.sh <build dir> <meshes dir>
set -u
build=$(cd "$1" && pwd)
data=$(cd "$(dirname "$0")/../data" && pwd)
samples=$(cd "$(dirname "$0")/../../samples" && pwd)
source "$(dirname "$0")/harness.bash"
work=$(mktemp -d)
at_exit 'rm -rf "$work"'


# check <case> <expected status> <expected output> <program> <arguments...>
check() {
  local name=$1 status=$2 expected=$3 program=$4
  shift 4
  local output rc
  output=$(timeout 120 "$build/$program" "$@" 2>/dev/null)
  rc=$?
  [ "$rc" = "$status" ] || fail "$name: status $rc, expected $status"
  [ "$output" = "$expected" ] || fail "$name: printed '$output', expected '$expected'"
}

help_lines() {  # usage line, then the program's own option lines
  printf '%s\n' "$@"
  printf '  %-10s %s\n' --help "print this help" --version "print the version"
}
quality_help="  --quality  merge by quadric error: levels of detail that keep the shape"

# ---- no display needed: everything here ends before the Xt layer starts ----
unset DISPLAY
for row in "lumopack|lumopack inventorfile lumofile|$quality_help" \
           "lumoplay|lumoplay lumofile|" \
           "roundtrip|roundtrip inventorfile|$quality_help"; do
  IFS='|' read -r program usage own <<<"$row"
  if [ -n "$own" ]; then expected=$(help_lines "$usage" "$own"); else expected=$(help_lines "$usage"); fi
  check "$program --help" 0 "$expected" "$program" --help
  check "$program --help among operands" 0 "$expected" "$program" a --help b
  check "$program --version" 0 "$program 1.0" "$program" --version
  check "$program unknown option" 1 "$usage" "$program" --bogus "$data/triangle.iv"
  check "$program no operands" 1 "$usage" "$program"
  check "$program too many operands" 1 "$usage" "$program" a b c
done
check "lumopack --quality alone" 1 "lumopack inventorfile lumofile" lumopack --quality
check "roundtrip --quality with two files" 1 "roundtrip inventorfile" roundtrip --quality a b

# ---- conversions, under a virtual display ----
start_xvfb || exit 1

# "--" ends the options: a file named like an option is an operand.
check "-- before an operand" 1 "can't open inventorfile" lumopack -- --quality "$work/out.lumo"

mkdir "$work/library"
if LUMO_STREAM_DIR="$work/library" "$build/tests/LumoEncoderQuadric_test" \
  --gtest_filter=StreamFiles.QuadricStreamsOfSceneFiles >"$work/gtest.log" 2>&1; then
  for row in "triangle|$data/triangle.iv" "spot|$samples/spot.iv"; do
    IFS='|' read -r name input <<<"$row"
    check "$name --quality first" 0 "" lumopack --quality "$input" "$work/$name-first.lumo"
    cmp -s "$work/$name-first.lumo" "$work/library/$name.lumo" || fail "$name: --quality stream differs"
    check "$name --quality last" 0 "" lumopack "$input" "$work/$name-last.lumo" --quality
    cmp -s "$work/$name-last.lumo" "$work/library/$name.lumo" || fail "$name: --quality last differs"
  done
  # Without the option the stream is the nearest-pair order's, which differs on the sample.
  check "spot without option" 0 "" lumopack "$samples/spot.iv" "$work/spot-default.lumo"
  cmp -s "$work/spot-default.lumo" "$work/library/spot.lumo" && fail "spot: no option wrote the quadric stream"
else
  cat "$work/gtest.log"
  fail "the library's quadric streams could not be written"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all option checks passed"
