# Shared by the end-to-end scripts: clean-up that runs on every way out, a private virtual X server, and
# the optional folder of real meshes. A script sources this file first, then
#
#   at_exit 'rm -rf "$work"'        # clean-up commands, run last registered first
#   start_xvfb || exit 1            # sets DISPLAY to a server of its own, stopped at exit
#   meshes=$(real_meshes_folder "${2:-}")
#   if need_real_mesh cow.iv; then ...; fi   # prints "SKIP: <reason>" and fails when it is absent
#   fail "what went wrong"          # prints it and counts it in $failures
#
# Any number of scripts may run side by side: the server takes the first free display number itself
# (-displayfd), which is atomic where a number picked beforehand (xvfb-run -a) races with other
# starts. A script whose every case needs real meshes exits with 77 without them, which CTest reports
# as skipped.

exit_actions=()
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

run_exit_actions() {
  local i
  for ((i = ${#exit_actions[@]} - 1; i >= 0; i--)); do eval "${exit_actions[i]}"; done
}

at_exit() {  # command
  exit_actions+=("$1")
}

trap run_exit_actions EXIT
# A signal ends the script through exit, so that the clean-up runs then too.
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# Starts Xvfb on the first free display, waits until it accepts clients and exports DISPLAY. The
# 24-bit screen has the GLX visuals the viewers need; -noreset keeps the server accepting connections
# while no client is left between two programs.
start_xvfb() {
  local folder number
  folder=$(mktemp -d)
  mkfifo "$folder/displayfd"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$folder/displayfd" \
    >"$folder/log" 2>&1 &
  xvfb_pid=$!
  at_exit "stop_xvfb; rm -rf '$folder'"
  # The server writes its display number once it is ready; end of file means it gave up.
  if ! read -r -t 60 number <"$folder/displayfd" || [ -z "$number" ]; then
    echo "FAIL: Xvfb did not start: $(cat "$folder/log")"
    return 1
  fi
  export DISPLAY=:$number
}

stop_xvfb() {
  if [ -n "${xvfb_pid:-}" ]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=""
  fi
}

# The folder of real meshes: $LUMO_TEST_MESHES when set, else the one the build passed (may be empty).
real_meshes_folder() {  # folder from the build
  echo "${LUMO_TEST_MESHES:-$1}"
}

# True when the real mesh is in $meshes; otherwise prints why the case is skipped.
need_real_mesh() {  # file name
  [ -n "$meshes" ] && [ -f "$meshes/$1" ] && return 0
  echo "SKIP: real mesh $1 not found${meshes:+ in $meshes} (set LUMO_TEST_MESHES to a folder of real meshes)"
  return 1
}
