# Runs a script's stages in turn and says how each went; sourced by
# scripts/test and scripts/test-windows:
#   run_stages WHO "FUNCTION:what it is" ...
# Each stage runs in a subshell of its own, so that `set -e` ends it at its
# first failing command (it would not inside an `if`), and this goes on to
# say what happened: the first stage that fails ends the run with a line
# naming it and the stages that did not run; a good run ends with one line
# saying that every stage passed and what each took (minutes:seconds).

minutes() { printf '%d:%02d' $(($1 / 60)) $(($1 % 60)); }

run_stages() {
  local who=$1
  shift
  local stages=("$@") took=() begun=$SECONDS i name start status
  for i in "${!stages[@]}"; do
    name=${stages[i]%%:*}
    echo "== ${stages[i]#*:}"
    start=$SECONDS
    set +e
    ( set -e; "$name" )
    status=$?
    set -e
    if [ "$status" -ne 0 ]; then
      local skipped=() later
      for later in "${stages[@]:i+1}"; do skipped+=("${later%%:*}"); done
      echo "$who: stage '$name' FAILED (exit $status) after $(minutes $((SECONDS - start)))${skipped[*]:+; not run: ${skipped[*]}}" >&2
      exit 1
    fi
    took+=("$name $(minutes $((SECONDS - start)))")
  done
  local summary
  summary=$(printf ', %s' "${took[@]}")
  echo "$who: all ${#stages[@]} stages passed in $(minutes $((SECONDS - begun))): ${summary#, }"
}
