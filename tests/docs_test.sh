#!/bin/sh
# The manual page and the README say the same, and say it cleanly:
#   lint      the page renders without a single warning from groff or from
#             man (which is what lintian checks) and has its sections;
#   keywords  its keyword list is the README's keyword table, row by row, and
#             that table holds exactly the tests' keywords;
#   warnings  its troubleshooting table lists the same warning texts as the
#             README's, and documents every warning text the code shows.
#   docs_test.sh lint MANPAGE VERSION
#   docs_test.sh keywords MANPAGE README EXPECTATIONS_CC
#   docs_test.sh warnings MANPAGE README SOURCE_DIR
set -u
check=$1 page=$2
fail=0
problem() { echo "FAIL: $*"; fail=1; }
skip() { echo "$*"; exit 77; }
# Compares two lists, one item a line: names what is only in either.
same() {
  what=$1 left=$2 right=$3 first=$4 second=$5
  if [ "$first" = "$second" ]; then
    echo "ok: $what"
  else
    problem "$what"
    printf '%s\n' "$first" >"$tmp/first"
    printf '%s\n' "$second" >"$tmp/second"
    diff "$tmp/first" "$tmp/second" | sed -n "s/^</  only in $left:/p; s/^>/  only in $right:/p"
  fi
}
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT

# The rows of the README table under heading $2 that begin with "| `".
readme_rows() {
  awk -v heading="$2" '
    /^## / { inside = ($0 == heading); next }
    inside && /^\| `/ { print }' "$1"
}
# Backquoted words of a row's first cell, one a line.
first_cell_words() { cut -d'|' -f2 | grep -o '`[^`]*`' | tr -d '`'; }

case $check in
  lint)
    version=$3
    command -v groff >/dev/null || skip "groff is not installed"
    out=$(LC_ALL=C groff -t -man -ww -z "$page" 2>&1) || problem "groff failed"
    [ -z "$out" ] || problem "groff warns: $out"
    if command -v man >/dev/null; then
      # As lintian runs it.
      out=$(LC_ALL=C.UTF-8 MANWIDTH=80 MAN_DISABLE_SECCOMP=1 \
            man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null) || problem "man failed"
      [ -z "$out" ] || problem "man warns: $out"
    else
      echo "man is not installed: only groff checked"
    fi
    grep -q "^\.TH TESSAROUTE 1 [0-9-]* \"Tessaroute $version\" " "$page" ||
      problem "title line does not name version $version"
    for section in NAME SYNOPSIS DESCRIPTION KEYWORDS "EXIT STATUS" ENVIRONMENT FILES NOTES \
                   TROUBLESHOOTING; do
      grep -qx "\.SH $section" "$page" || problem "no section $section"
    done
    [ $fail = 1 ] || echo "ok: renders without warnings, version $version, all sections"
    ;;
  keywords)
    readme=$3 expectations=$4
    # "KEYWORD KEYWORD|what it does", the first letter in lower case, no
    # final stop.
    from_readme=$(readme_rows "$readme" "## Keywords" | awk -F'|' '{
        words = $2; gsub(/`/, "", words); gsub(/^ +| +$/, "", words); gsub(/ +/, " ", words)
        text = $3; gsub(/^ +| +$/, "", text)
        print words "|" tolower(substr(text, 1, 1)) substr(text, 2) }')
    from_page=$(awk '
        function flush() { if (words != "") { sub(/\.$/, "", text); print words "|" text }; words = "" }
        /^\.SH / { flush(); inside = ($0 == ".SH KEYWORDS"); next }
        !inside { next }
        /^\.TP$/ { flush(); tag = 1; next }
        tag && /^\.B / { words = substr($0, 4); text = ""; tag = 0; next }
        /^\./ { flush(); next }
        words != "" { text = (text == "" ? tolower(substr($0, 1, 1)) substr($0, 2) : text " " $0) }
        END { flush() }' "$page")
    [ -n "$from_readme" ] || problem "no keyword rows in $readme"
    same "manual page keywords are the README table, row by row" README "manual page" \
      "$from_readme" "$from_page"
    same "README keywords are the tests' keywords" README tests \
      "$(printf '%s\n' "$from_readme" | cut -d'|' -f1 | tr ' ' '\n' | LC_ALL=C sort)" \
      "$(sh "$(dirname "$0")/expected_keywords.sh" "$expectations" | LC_ALL=C sort)"
    ;;
  warnings)
    readme=$3 source=$4
    # Warning rows of the page's table: text blocks of their own ("T{" ...
    # "T}"); a cause ends "T}@T{", which opens its remedy.
    from_page=$(awk '
        /^\.TS/ { table = 1; next }
        /^\.TE/ { table = 0 }
        !table { next }
        $0 == "T{" { block = 1; text = ""; next }
        block && $0 == "T}" { print text; block = 0; next }
        block && /^T}/ { block = 0; next }
        block { text = (text == "" ? $0 : text " " $0) }' "$page" |
      sed 's/\\f[BIRP]//g; s/\\&//g; s/\\-/-/g' | LC_ALL=C sort)
    from_readme=$(readme_rows "$readme" "## Troubleshooting" | first_cell_words | LC_ALL=C sort)
    [ -n "$from_page" ] || problem "no warnings in the troubleshooting table of $page"
    same "manual page and README list the same warnings" "manual page" README \
      "$from_page" "$from_readme"
    # Every warning text in the code, or its fixed beginning where the rest
    # is filled in, must begin a documented one.
    shown=$(cd "$source" && grep -rhoE 'ShowWarning\("[^"]*"' board cli commands platform |
      sed 's/^ShowWarning("//; s/"$//' | LC_ALL=C sort -u)
    [ -n "$shown" ] || problem "no ShowWarning texts found under $source"
    printf '%s\n' "$from_page" >"$tmp/documented"
    undocumented=$(printf '%s\n' "$shown" | awk -v documented="$tmp/documented" '
        BEGIN { while ((getline line < documented) > 0) texts[++n] = line }
        { found = 0; for (i = 1; i <= n; ++i) if (index(texts[i], $0) == 1) found = 1 }
        !found { print }')
    if [ -z "$undocumented" ]; then
      echo "ok: every warning the code shows is documented"
    else
      problem "warnings the code shows that the troubleshooting table lacks:"
      printf '%s\n' "$undocumented" | sed 's/.*/  "&"/'
    fi
    ;;
  *) echo "unknown check: $check"; exit 2 ;;
esac
exit $fail
