# shellcheck shell=bash
# Runs a script's stages in turn and says how each went; sourced by
# scripts/test and scripts/test-windows:
#   run_stages WHO "FUNCTION:what it is" ...
# Each stage runs in a subshell of its own, so that `set -e` ends it at its
# first failing command (it would not inside an `if`), and this goes on to
# say what happened: the first stage that fails ends the run with a line
# naming it, what the stages before it took and the stages that did not
# run; a good run ends with one line saying that every stage passed and
# what each took (minutes:seconds). Either line then counts the tests that
# were skipped and names each with its reason, from the file
# $VMTR_SKIPPED, to which scripts/run-ctest adds a line
# "STAGE<tab>TEST<tab>REASON" for each (as a stage's own check that leaves
# something untried must). A run_stages inside a stage of another
# (scripts/test's Windows stage) adds to the same file, its stages named
# "outer/inner", and counts its own.

minutes() { printf '%d:%02d' $(($1 / 60)) $(($1 % 60)); }

# "; N tests skipped: STAGE TEST (REASON), ..." or "; no test skipped",
# for the stages under $1 (all when empty).
skipped_summary() {
  local mine
  mine=$(awk -F'\t' -v under="$1" 'under == "" || index($1, under "/") == 1' "$VMTR_SKIPPED")
  if [ -z "$mine" ]; then
    printf '; no test skipped'
    return
  fi
  local count
  count=$(grep -c . <<<"$mine")
  printf '; %d test%s skipped: ' "$count" "$([ "$count" -eq 1 ] || echo s)"
  awk -F'\t' '{ printf "%s%s %s (%s)", (NR > 1 ? ", " : ""), $1, $2, $3 }' <<<"$mine"
}

run_stages() {
  local who=$1
  shift
  local stages=("$@") took=() begun=$SECONDS i name start status outer=${VMTR_STAGE:-} own_log=
  if [ -z "${VMTR_SKIPPED:-}" ]; then
    VMTR_SKIPPED=$(mktemp)
    own_log=1
    export VMTR_SKIPPED
  fi
  for i in "${!stages[@]}"; do
    name=${stages[i]%%:*}
    echo "== ${stages[i]#*:}"
    start=$SECONDS
    export VMTR_STAGE=${outer:+$outer/}$name
    set +e
    ( set -e; "$name" )
    status=$?
    set -e
    if [ "$status" -ne 0 ]; then
      local skipped=() later before
      for later in "${stages[@]:i+1}"; do skipped+=("${later%%:*}"); done
      before=$(printf ', %s' "${took[@]}")
      echo "$who: stage '$name' FAILED (exit $status) after $(minutes $((SECONDS - start)))${took[*]:+; before it: ${before#, }}${skipped[*]:+; not run: ${skipped[*]}}$(skipped_summary "$outer")" >&2
      [ -z "$own_log" ] || rm -f "$VMTR_SKIPPED"
      exit 1
    fi
    took+=("$name $(minutes $((SECONDS - start)))")
  done
  export VMTR_STAGE=$outer
  local summary
  summary=$(printf ', %s' "${took[@]}")
  echo "$who: all ${#stages[@]} stages passed in $(minutes $((SECONDS - begun))): ${summary#, }$(skipped_summary "$outer")"
  [ -z "$own_log" ] || rm -f "$VMTR_SKIPPED"
}
