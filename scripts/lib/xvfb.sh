# Sourced by the scripts that run programs needing an X server:
#   start_private_xvfb   when DISPLAY is not set, starts an Xvfb of our own on a free display
#                        and exports DISPLAY; non-zero when none came up
#   stop_private_xvfb    stops the server start_private_xvfb started, if any
# A script that starts one stops it on exit: trap stop_private_xvfb EXIT.

private_xvfb_pid=""

stop_private_xvfb() {
  if [[ -n "$private_xvfb_pid" ]]; then
    kill "$private_xvfb_pid" 2>/dev/null || true
    wait "$private_xvfb_pid" 2>/dev/null || true
    private_xvfb_pid=""
  fi
}

start_private_xvfb() {
  [[ -n "${DISPLAY:-}" ]] && return 0
  # Xvfb chooses a display whose lock is free and writes its number once it accepts
  # connections: no polling, however slow a loaded machine makes its start.
  local ready display=""
  ready=$(mktemp -d)
  mkfifo "$ready/display"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$ready/display" >/dev/null 2>&1 &
  private_xvfb_pid=$!
  # The end of file, when the server fails before it is ready, leaves the number empty.
  read -r display <"$ready/display" || true
  rm -rf "$ready"
  if [[ -z "$display" ]]; then
    stop_private_xvfb
    return 1
  fi
  export DISPLAY=":$display"
}
