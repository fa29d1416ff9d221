# shellcheck shell=bash
# Finding the programs' windows on the test display, for the checks under
# Wine (sourced). xdotool is asked again and again rather than with
# `xdotool search --sync`: a window that goes while xdotool reads the
# windows' names (an installer closing as the program it started opens)
# ends that xdotool with BadWindow, which looks like "no such window".

# The first window whose name matches REGEX, once there is one (up to
# SECONDS, default 60); nothing, and status 1, when none comes.
find_window() {  # REGEX [SECONDS]
  local found
  for _ in $(seq $((${2:-60} * 5))); do
    found=$(xdotool search --name "$1" 2>/dev/null | head -1)
    [ -n "$found" ] && { echo "$found"; return 0; }
    sleep 0.2
  done
  return 1
}

# Until no window's name matches REGEX, seen twice in a row (up to SECONDS,
# default 60).
no_window() {  # REGEX [SECONDS]
  local none=0
  for _ in $(seq $((${2:-60} * 10))); do
    if xdotool search --name "$1" >/dev/null 2>&1; then none=0; else none=$((none + 1)); fi
    [ "$none" -ge 2 ] && return 0
    sleep 0.1
  done
  return 1
}
