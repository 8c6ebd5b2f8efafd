#!/bin/sh
# packaging/rewrite.cmake on manual pages and licences of the test's own:
# the completion's keywords are the words of the ".B" lines right after a
# ".TP" in section KEYWORDS, wherever that section stands, and nothing else;
# a page without them is refused; Debian's copyright holds the licence's
# terms only, each line indented, each blank one " .".
#   rewrite_test.sh CMAKE SOURCE_DIR WORK_DIR
set -u
cmake=$1 source=$2 work=$3
fail=0
problem() { echo "FAIL: $*"; fail=1; }
rm -rf "$work" && mkdir -p "$work" || exit 1
printf '@TESSAROUTE_KEYWORD_LINES@\n' >"$work/completion.in"
printf 'License: Expat\n@license_terms@\n' >"$work/copyright.in"

# Runs the script's WHAT on file $2 (its variable $3) into $4.
rewrite() {
  "$cmake" -DWHAT="$1" -D"$3"="$2" -DTEMPLATE="$work/$1.in" -DOUTPUT="$4" \
    -P "$source/packaging/rewrite.cmake" >"$work/log" 2>&1
}
# Says whether the page $2 gives the keywords $3 (one a line); $1 names the case.
keywords() {
  name=$1 page=$2 expected=$3
  printf '%s' "$page" >"$work/page"
  if ! rewrite completion "$work/page" PAGE "$work/out"; then
    problem "$name: refused: $(cat "$work/log")"
  elif [ "$(sed 's/^ *//' "$work/out")" != "$expected" ]; then
    problem "$name: keywords \"$(tr '\n' ' ' <"$work/out")\", not \"$(printf '%s' "$expected" | tr '\n' ' ')\""
  else
    echo "ok: $name"
  fi
}

keywords "keywords of each .TP's .B line, several on one line, up to the next section" '.TH T 1
.SH NAME
t
.SH KEYWORDS
Keywords:
.TP
.B 1x1 1x2
Routes.
.PP
.B NOTAKEYWORD
.TP
.BI HPD x
Not a .B line.
.TP
.B RSTx1
Resets.
.SH OPTIONS
.TP
.B \-\-version
' '1x1
1x2
RSTx1'
keywords "the section last in the page" '.TH T 1
.SH DESCRIPTION
.TP
.B NOTAKEYWORD
.SH KEYWORDS
.TP
.B 2x1
' '2x1'

printf '.TH T 1\n.SH KEYWORDS\nNone here.\n.SH NOTKEYWORDS\n.TP\n.B 1x1\n' >"$work/page"
if rewrite completion "$work/page" PAGE "$work/out"; then
  problem "a page with no keyword in section KEYWORDS was taken"
elif ! grep -q "No keywords found in section KEYWORDS" "$work/log"; then
  problem "a page with no keywords was refused without saying why: $(cat "$work/log")"
else
  echo "ok: a page with no keywords is refused"
fi

printf 'MIT License\n\nCopyright (c) 2026 Someone\n\nPermission is hereby granted, free,\nto anyone.\n\nTHE SOFTWARE IS PROVIDED "AS IS".\n' \
  >"$work/licence"
expected='License: Expat
 Permission is hereby granted, free,
 to anyone.
 .
 THE SOFTWARE IS PROVIDED "AS IS".'
if ! rewrite copyright "$work/licence" LICENSE "$work/out"; then
  problem "the licence was refused: $(cat "$work/log")"
elif [ "$(cat "$work/out")" != "$expected" ]; then
  problem "the copyright file is not the licence's terms as a field:"
  diff "$work/out" - <<EOT
$expected
EOT
else
  echo "ok: the copyright file holds the licence's terms as a field"
fi
printf 'A licence of another kind.\n' >"$work/licence"
if rewrite copyright "$work/licence" LICENSE "$work/out"; then
  problem "a licence without its terms was taken"
else
  echo "ok: a licence without its terms is refused"
fi
exit $fail
