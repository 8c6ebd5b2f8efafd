#!/usr/bin/env bash
# The bash completion, sourced into a non-interactive bash and called the
# way bash calls it: it completes the first word from the keywords and
# offers nothing after it. The full list must be the tests' keyword table.
#   completion_test.sh COMPLETION_FILE EXPECTATIONS_CC
set -u
completion=$1
all=$(sh "$(dirname "$0")/expected_keywords.sh" "$2" | LC_ALL=C sort)
[[ -n $all ]] || { echo "no keywords found in $2"; exit 1; }

# shellcheck source=/dev/null
source "$completion" || { echo "cannot source $completion"; exit 1; }
registered=$(complete -p tessaroute 2>/dev/null) || { echo "no completion registered for tessaroute"; exit 1; }
[[ $registered =~ -F\ ([^ ]+) ]] || { echo "not completed by a function: $registered"; exit 1; }
function=${BASH_REMATCH[1]}

fail=0
lines() { [[ -z $1 ]] || printf '%s\n' "$1"; }
# check NAME EXPECTED CWORD WORD... : completes word CWORD of the command line
check() {
  local name=$1 expected=$2 cword=$3
  shift 3
  local got
  got=$(
    COMP_WORDS=("$@") COMP_CWORD=$cword
    COMP_LINE="$*" COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    "$function" tessaroute "${COMP_WORDS[cword]}" "${COMP_WORDS[cword - 1]}"
    ((${#COMPREPLY[@]})) && printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort
  )
  expected=$(tr ' ' '\n' <<<"$expected" | sed '/^$/d' | LC_ALL=C sort)
  if [[ $got == "$expected" ]]; then
    echo "ok: $name"
  else
    echo "FAIL: $name: words ($*), word $cword"
    diff <(lines "$expected") <(lines "$got") | sed -n 's/^</  missing:/p; s/^>/  unexpected:/p'
    fail=1
  fi
}

#     case                            offered                          word  command line
check "routes from input 2"          "2x1 2x2 2x3 2x4"                 1 tessaroute 2x
check "empty word: every keyword"    "$all"                            1 tessaroute ''
check "one family"                   "HPDx1 HPDx2 HPDx3 HPDx4"         1 tessaroute HPD
check "prefix of a longer keyword"   "USEDEFAULT USEDEFAULT2"          1 tessaroute USEDEFAULT
check "underscores inside"           "READ_EDID_EPA READ_EDID_EPB"     1 tessaroute READ_EDID_
check "mixed case kept"              "AutomixEDID"                     1 tessaroute Auto
check "whole keyword"                "RSTx34"                          1 tessaroute RSTx34
check "case-sensitive"               ""                                1 tessaroute 2X
check "no keyword begins so"         ""                                1 tessaroute 5x
check "second word, empty"           ""                                2 tessaroute 2x1 ''
check "second word, partial"         ""                                2 tessaroute 2x1 2x
check "third word"                   ""                                3 tessaroute 2x1 2x2 ''
exit $fail
