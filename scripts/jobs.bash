# shellcheck shell=bash
# How many jobs the scripts' builds and test runs take at once (make -j,
# ctest -j, fuzzing's workers): VMTR_JOBS when set, else every core. On a
# machine shared with others: VMTR_JOBS=4 bash scripts/test. Sourced.
VMTR_JOBS=${VMTR_JOBS:-$(nproc)}
if ! [[ $VMTR_JOBS =~ ^[1-9][0-9]*$ ]]; then
  echo "VMTR_JOBS is '$VMTR_JOBS': give the number of jobs to run at once (1 or more)" >&2
  exit 2
fi
export VMTR_JOBS
