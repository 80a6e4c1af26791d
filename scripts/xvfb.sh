# Sourced by the scripts that need an X server: starts a private Xvfb with a
# 1920x1080 screen when KSV_X_DISPLAY asks for one or DISPLAY is unset, exports
# DISPLAY and stops the server when the calling script exits.
ksv_start_xvfb() {
  if [ -n "${DISPLAY:-}" ] && [ -z "${KSV_FORCE_XVFB:-}" ]; then
    return 0
  fi
  local number=${KSV_X_DISPLAY:-90}
  while [ -e "/tmp/.X${number}-lock" ] || [ -e "/tmp/.X11-unix/X${number}" ]; do
    number=$((number + 1))
  done
  Xvfb ":${number}" -screen 0 1920x1080x24 -noreset -nolisten tcp >/tmp/ksv-xvfb-${number}.log 2>&1 &
  KSV_XVFB_PID=$!
  trap 'kill ${KSV_XVFB_PID} 2>/dev/null || true' EXIT
  for _ in $(seq 1 100); do
    [ -e "/tmp/.X11-unix/X${number}" ] && break
    sleep 0.1
  done
  if [ ! -e "/tmp/.X11-unix/X${number}" ]; then
    echo "Xvfb did not start:" >&2
    cat "/tmp/ksv-xvfb-${number}.log" >&2
    return 1
  fi
  export DISPLAY=":${number}"
}
