#!/usr/bin/env bash
# Builds the agent and runs it. Without arguments it runs the agent's main
# job; any arguments are passed to ksv-agent as they are.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build

"$root/scripts/deps.sh"
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j "$(nproc)" --target ksv-agent

. "$root/scripts/xvfb.sh"
ksv_start_xvfb

if [ $# -eq 0 ]; then
  set -- help
fi
exec_status=0
"$build/ksv-agent" "$@" || exec_status=$?
exit $exec_status
