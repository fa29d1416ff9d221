# Sourced by the benchmarks that run beside busy loops: on a machine with
# more than two cores all of a benchmark runs on two of them
# (VMTR_BENCH_CPUS, default 0,1), so that two loops keep both busy as on a
# two-core machine.
#   pin: the command prefix ("taskset -c 0,1"), empty on two cores or fewer
#   cpus_said: which cores, in words
#   pin_wineserver: under scripts/wine-env, puts a new Wine server for this
#     prefix on those cores too (it wakes the programs' waits), in place of
#     the one scripts/wine-env started; its own messages go to FILE
# shellcheck disable=SC2034  # pin and cpus_said are for the scripts that source this
pin=()
cpus_said="all $(nproc) of this machine's cores"
if [ "$(nproc)" -gt 2 ]; then
  pin=(taskset -c "${VMTR_BENCH_CPUS:-0,1}")
  cpus_said="CPUs ${VMTR_BENCH_CPUS:-0,1}"
fi
pin_wineserver() {  # LOG
  [ ${#pin[@]} -gt 0 ] || return 0
  wineserver -k 2>/dev/null || true
  wineserver -w
  "${pin[@]}" wineserver -p >"$1" 2>&1
  "${pin[@]}" wine cmd /c exit >/dev/null 2>&1 || true  # the first program after a start may stall
}
# Two busy loops on those cores; their pids are added to the array `busy`.
start_busy_loops() {
  for _ in 1 2; do
    "${pin[@]}" bash -c 'while :; do :; done' &
    busy+=($!)
  done
}
