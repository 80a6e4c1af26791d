#!/usr/bin/env bash
# Builds the agent and runs it. Without arguments it runs the self-test of
# the whole screen road (capture, codecs, tile coding) on the display, a
# private Xvfb when none is set; any arguments are passed to ksv-agent as
# they are (for example: serve --port 7443).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build

"$root/scripts/deps.sh"
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j "$(nproc)" --target ksv-agent

. "$root/scripts/xvfb.sh"
ksv_start_xvfb

if [ $# -eq 0 ]; then
  set -- selftest
fi
exec_status=0
"$build/ksv-agent" "$@" || exec_status=$?
exit $exec_status
