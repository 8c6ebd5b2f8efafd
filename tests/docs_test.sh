#!/bin/sh
# The manual page is the reference, and says what the program does; the
# README gives the commands that CI runs:
#   lint       the page renders without a single warning from groff or from
#              man (which is what lintian checks), within 80 columns, and
#              has its sections;
#   keywords   its keywords are the tests' keywords;
#   warnings   its troubleshooting names every warning text the code shows,
#              and none that the code does not;
#   examples   its examples, run against the simulated board, do what they
#              say;
#   workflows  the README's workflow commands are the ones the workflow
#              tests run, and the test command;
#   usage      what the page says of the usage text (its first two lines,
#              how many keywords it lists, the short version it names) and
#              of --version is what the program prints;
#   addresses  no document names the placeholder address example.org, nor
#              an address under .invalid, which the .deb's Maintainer and
#              its changelog's trailer line name where no maintainer was
#              configured;
#   automation the page's automation examples work: the systemd unit
#              passes systemd-analyze verify, the Home Assistant command
#              and the scheduled task's keyword run against the simulated
#              board;
#   packages   what the page's Packages lists for each package, and the
#              layout that README.txt's "What is here" names, is what the
#              built .deb, .tar.gz, .zip and MSIs hold, and every package
#              that README.md or the page names by its file name was built
#              (with "linux", a cross build's: its .deb and .tar.gz only).
#   docs_test.sh lint MANPAGE VERSION
#   docs_test.sh keywords MANPAGE EXPECTATIONS_CC
#   docs_test.sh warnings MANPAGE SOURCE_DIR
#   docs_test.sh examples MANPAGE PROGRAM SIM_FOLDER
#   docs_test.sh workflows SOURCE_DIR WORKFLOW_TEST
#   docs_test.sh usage MANPAGE PROGRAM VERSION EXPECTATIONS_CC
#   docs_test.sh addresses SOURCE_DIR BUILD_DIR
#   docs_test.sh automation MANPAGE PROGRAM SIM_FOLDER
#   docs_test.sh packages MANPAGE SOURCE_DIR PACKAGE_BUILD VERSION [linux]
# Reports as skipped (tests/skip.sh) where a tool a check needs is missing.
set -u
check=$1
fail=0
problem() { echo "FAIL: $*"; fail=1; }
. "$(dirname "$0")/skip.sh"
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

# The lines of section $2 of page $1, without the heading.
section() { awk -v name=".SH $2" '/^\.SH / { inside = ($0 == name); next } inside' "$1"; }
# Troff text as it reads: fonts, escapes and quotes taken out.
plain() { sed 's/\\f[BIRP]//g; s/\\&//g; s/\\-/-/g; s/\\e/\\/g; s/^"//; s/"$//'; }

case $check in
  lint)
    page=$2 version=$3
    need groff "the manual page is not rendered"
    out=$(LC_ALL=C groff -t -man -ww -z "$page" 2>&1) || problem "groff failed"
    [ -z "$out" ] || problem "groff warns: $out"
    if command -v man >/dev/null; then
      # As lintian runs it.
      out=$(LC_ALL=C.UTF-8 MANWIDTH=80 MAN_DISABLE_SECCOMP=1 \
            man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null) || problem "man failed"
      [ -z "$out" ] || problem "man warns: $out"
      # As a terminal of 80 columns shows it: no line is wider.
      wide=$(LC_ALL=C.UTF-8 MANWIDTH=80 MAN_DISABLE_SECCOMP=1 man -l "$page" 2>/dev/null |
        LC_ALL=C.UTF-8 grep -E '^.{81}')
      [ -z "$wide" ] || problem "lines wider than 80 columns: $wide"
    else
      echo "man is not installed: only groff checked"
    fi
    grep -q "^\.TH TESSAROUTE 1 [0-9-]* \"Tessaroute $version\" " "$page" ||
      problem "title line does not name version $version"
    for name in NAME SYNOPSIS DESCRIPTION KEYWORDS "EXIT STATUS" ENVIRONMENT FILES \
                "INSTALLING THE BRIDGE LIBRARY" NOTES EXAMPLES TROUBLESHOOTING "REPORTING BUGS"; do
      grep -qx "\.SH $name" "$page" || problem "no section $name"
    done
    [ $fail = 1 ] || echo "ok: renders without warnings within 80 columns, version $version, all sections"
    ;;

  keywords)
    page=$2 expectations=$3
    # The words of each ".B" tag of a ".TP" in KEYWORDS.
    from_page=$(section "$page" KEYWORDS | awk '
        /^\.TP$/ { tag = 1; next }
        tag && /^\.B / { for (i = 2; i <= NF; ++i) print $i }
        { tag = 0 }' | LC_ALL=C sort)
    [ -n "$from_page" ] || problem "no keywords in $page"
    same "manual page keywords are the tests' keywords" "manual page" tests \
      "$from_page" "$(sh "$(dirname "$0")/expected_keywords.sh" "$expectations" | LC_ALL=C sort)"
    ;;

  warnings)
    page=$2 source=$3
    # A subsection of TROUBLESHOOTING for each warning, the misspelt ones
    # marked (sic).
    documented=$(section "$page" TROUBLESHOOTING | sed -n 's/^\.SS //p' | plain |
      sed 's/ (sic)$//' | LC_ALL=C sort)
    [ -n "$documented" ] || problem "no warnings in the troubleshooting of $page"
    # Every warning text in the code, or its fixed beginning where the rest
    # is filled in.
    shown=$(cd "$source" && grep -rhoE 'ShowWarning\("[^"]*"' board cli commands platform |
      sed 's/^ShowWarning("//; s/"$//' | LC_ALL=C sort -u)
    [ -n "$shown" ] || problem "no ShowWarning texts found under $source"
    # Each shown text begins a documented one; each documented one begins
    # with a shown one.
    printf '%s\n' "$documented" >"$tmp/documented"
    printf '%s\n' "$shown" >"$tmp/shown"
    undocumented=$(awk -v other="$tmp/documented" '
        BEGIN { while ((getline line < other) > 0) texts[++n] = line }
        { found = 0; for (i = 1; i <= n; ++i) if (index(texts[i], $0) == 1) found = 1 }
        !found { print }' "$tmp/shown")
    unknown=$(awk -v other="$tmp/shown" '
        BEGIN { while ((getline line < other) > 0) texts[++n] = line }
        { found = 0; for (i = 1; i <= n; ++i) if (index($0, texts[i]) == 1) found = 1 }
        !found { print }' "$tmp/documented")
    [ -z "$undocumented" ] || { problem "warnings the code shows that the page lacks:"; printf '%s\n' "$undocumented" | sed 's/.*/  "&"/'; }
    [ -z "$unknown" ] || { problem "warnings the page names that the code never shows:"; printf '%s\n' "$unknown" | sed 's/.*/  "&"/'; }
    [ $fail = 1 ] || echo "ok: the troubleshooting names exactly the warnings the code shows"
    ;;

  examples)
    page=$2 program=$3 simdir=$4
    # Each example block: a script (it begins "#!"), or commands ("$ ...")
    # each followed by what it prints, if the page shows that.
    section "$page" EXAMPLES | awk -v dir="$tmp" '
        /^\.EX$/ { ++block; file = dir "/block" block; next }
        /^\.EE$/ { close(file); file = ""; next }
        file != "" { print > file }'
    [ -f "$tmp/block1" ] || problem "no examples in $page"
    need edid-decode "the examples are not run"
    mkdir -p "$tmp/bin" "$tmp/work" "$tmp/board" && cp "$program" "$tmp/bin/tessaroute" || exit 1
    # All the runs share one simulated board, as they would a real one.
    export PATH="$tmp/bin:$PATH" LD_LIBRARY_PATH="$simdir" TRSIM_SHARED="$tmp/board"
    for block in "$tmp"/block*; do
      plain <"$block" >"$block.txt"
      if head -n 1 "$block.txt" | grep -q '^#!'; then
        (cd "$tmp/work" && sh "$block.txt") >"$block.out" 2>&1 ||
          { problem "the script example fails:"; cat "$block.txt" "$block.out"; }
        continue
      fi
      awk -v base="$block" '
          /^\$ / { ++n; print substr($0, 3) > (base ".cmd" n); printf "" > (base ".want" n); next }
          n { print > (base ".want" n) }' "$block.txt"
      for command in "$block".cmd*; do
        want=${command%.cmd*}.want${command##*.cmd}
        (cd "$tmp/work" && sh "$command") >"$command.out" 2>"$command.err"
        status=$?
        echo "\$ $(cat "$command") (status $status)"
        if [ $status != 0 ] || [ -s "$command.err" ]; then
          problem "this example fails: $(cat "$command")"; cat "$command.err"
        elif [ -s "$want" ] && ! cmp -s "$want" "$command.out"; then
          problem "this example prints something else: $(cat "$command")"; cat "$command.out"
        fi
      done
    done
    [ $fail = 1 ] || echo "ok: every example does what the page says"
    ;;

  workflows)
    source=$2 workflow_test=$3
    # The workflow presets the READMEs name, and the ones the tests run
    # (besides "default", the test command itself).
    presets() { grep -o 'cmake --workflow --preset [a-z0-9]* --fresh' | cut -d' ' -f4 | LC_ALL=C sort -u; }
    named=$(cat "$source/README.md" "$source/sim/README.md" | presets)
    tested=$( (echo "cmake --workflow --preset default --fresh"; grep '^ *run ' "$workflow_test") | presets)
    same "the README's workflows are the tested ones" README tests "$named" "$tested"
    ;;

  usage)
    page=$2 program=$3 version=$4 expectations=$5
    short=${version%.*}
    rendered=$(plain <"$page" | tr '\n' ' ' | tr -s ' ')
    usage=$("$program" 2>/dev/null)
    [ $? = 1 ] || problem "a run without a keyword does not end with status 1"
    [ -z "$(printf '%s\n' "$usage" | sed -n 1p)" ] || problem "the usage text's first line is not empty"
    printf '%s\n' "$usage" | sed -n 2p | grep -qF "Ver $short " ||
      problem "the usage text's second line does not name version $short"
    printf '%s\n' "$rendered" | grep -qF "its first line is empty, its second naming the version as $short," ||
      problem "the page does not say the usage text's first line is empty and its second names $short"
    # The keywords the usage text names, of all of them.
    all=$(sh "$(dirname "$0")/expected_keywords.sh" "$expectations" | LC_ALL=C sort -u)
    words=$(printf '%s\n' "$usage" | tr -c 'A-Za-z0-9_\n' '\n' | LC_ALL=C sort -u)
    printf '%s\n' "$words" >"$tmp/words"
    listed=$(printf '%s\n' "$all" | LC_ALL=C comm -12 - "$tmp/words" | wc -l)
    total=$(printf '%s\n' "$all" | wc -l)
    printf '%s\n' "$rendered" | grep -qF "lists $listed of the $total keywords" ||
      problem "the page does not say the usage text lists $listed of the $total keywords"
    said=$("$program" --version 2>&1 >/dev/null)
    [ "$said" = "tessaroute: version $version" ] || problem "--version says: $said"
    printf '%s\n' "$rendered" | grep -qF "tessaroute: version $version" ||
      problem "the page does not show what --version says"
    [ $fail = 1 ] || echo "ok: the usage text and the version are as the page says ($listed of $total keywords, $short, $version)"
    ;;

  addresses)
    source=$2 built=$3
    for doc in "$source/README.md" "$source/sim/README.md" "$source/bench/README.md" \
               "$source/packaging/README-windows.txt" "$source/NEWS" "$built/doc/tessaroute.1" \
               "$built/packaging/changelog.Debian" "$built/packaging/copyright"; do
      [ -f "$doc" ] || { problem "no $doc"; continue; }
      # The changelog's trailer line must name an address, which Debian's
      # tools check the form of: the one name there, as in the Maintainer
      # field, that is no text of its own.
      found=$(grep -nE 'example\.(org|com|net)|\.invalid\b' "$doc" | grep -v '^[0-9]*: -- ')
      [ -z "$found" ] || problem "$doc names an address that does not exist: $found"
    done
    [ $fail = 1 ] || echo "ok: no document names a placeholder address"
    ;;

  automation)
    page=$2 program=$3 simdir=$4
    # The example blocks of NOTES' "Driving it from automation".
    section "$page" NOTES | awk -v dir="$tmp" '
        /^\.SS / { inside = ($0 == ".SS Driving it from automation"); next }
        !inside { next }
        /^\.EX$/ { ++block; file = dir "/auto" block; next }
        /^\.EE$/ { close(file); file = ""; next }
        file != "" { print > file }'
    unit=$(grep -l '^\[Service\]$' "$tmp"/auto* 2>/dev/null | head -n 1)
    yaml=$(grep -l '^shell_command:$' "$tmp"/auto* 2>/dev/null | head -n 1)
    [ -n "$unit" ] || problem "no systemd unit in the page's automation examples"
    [ -n "$yaml" ] || problem "no Home Assistant shell_command in the page's automation examples"
    mkdir -p "$tmp/bin" "$tmp/units" && cp "$program" "$tmp/bin/tessaroute" || exit 1
    export PATH="$tmp/bin:$PATH" LD_LIBRARY_PATH="$simdir"
    if [ -n "$yaml" ]; then
      command=$(plain <"$yaml" | sed -n 's/^  [a-z0-9_]*: //p')
      out=$(sh -c "$command" 2>&1)
      [ $? = 0 ] && [ -z "$out" ] && echo "ok: the shell_command \"$command\" routes, status 0" ||
        problem "the shell_command \"$command\" failed: $out"
    fi
    # The scheduled task cannot be made here (Wine's schtasks makes none):
    # its command is the windowless program with a keyword that routes.
    task=$(cat "$tmp"/auto* | sed -n 's/^schtasks .*\/TR "\(.*\)"$/\1/p')
    case $task in
      "tessaroutew.exe "*)
        out=$(tessaroute ${task#tessaroutew.exe } 2>&1)
        [ $? = 0 ] && [ -z "$out" ] && echo "ok: the scheduled task's \"$task\" routes, status 0" ||
          problem "the scheduled task's \"$task\" failed: $out" ;;
      *) problem "no schtasks line that runs tessaroutew.exe in the page's automation examples" ;;
    esac
    if [ -n "$unit" ]; then
      need systemd-analyze "the page's systemd unit is not verified"
      # The program where the unit names it, here the build's.
      plain <"$unit" | sed "s|^ExecStart=/usr/bin/tessaroute|ExecStart=$tmp/bin/tessaroute|" \
        >"$tmp/units/tessaroute-route.service"
      grep -qx 'Type=oneshot' "$tmp/units/tessaroute-route.service" || problem "the unit is not Type=oneshot"
      out=$(systemd-analyze verify --man=no "$tmp/units/tessaroute-route.service" 2>&1) &&
        [ -z "$out" ] && echo "ok: the unit passes systemd-analyze verify" ||
        problem "systemd-analyze verify: $out"
      # The unit's command itself, as systemd would start it.
      start=$(sed -n 's/^ExecStart=//p' "$tmp/units/tessaroute-route.service")
      $start || problem "the unit's command failed: $start"
    fi
    ;;

  packages)
    page=$2 source=$3 built=$4 version=$5 only=${6-}
    tools="dpkg-deb tar"
    [ "$only" = linux ] || tools="$tools unzip msiinfo"
    for tool in $tools; do
      need $tool "the packages are not looked at"
    done
    # covers WHAT LISTED ENTRIES: each listed path is an entry, or a folder
    # (ending in / or \) that holds one, and each entry is listed or in a
    # listed folder.
    covers() {
      printf '%s\n' "$2" >"$tmp/listed"
      printf '%s\n' "$3" >"$tmp/entries"
      out=$(awk -v listed="$tmp/listed" '
          BEGIN { while ((getline line < listed) > 0) if (line != "") names[++n] = line }
          function under(entry, name) {
            return name ~ /[\/\\]$/ ? index(entry, name) == 1 : entry == name
          }
          $0 != "" {
            entries[++m] = $0; found = 0
            for (i = 1; i <= n; ++i) if (under($0, names[i])) { found = 1; used[i] = 1 }
            if (!found) print "  not named: " $0
          }
          END { for (i = 1; i <= n; ++i) if (!used[i]) print "  named but not there: " names[i] }
        ' "$tmp/entries")
      if [ -z "$out" ]; then echo "ok: $1"; else problem "$1"; printf '%s\n' "$out"; fi
    }
    one() { set -- $1; [ $# = 1 ] && [ -f "$1" ] && echo "$1"; }
    # The page's list for the package whose tag names $1 (a pattern).
    listed() {
      section "$page" NOTES | awk -v pattern="$1" '
          /^\.SS / { inside = ($0 == ".SS Packages"); next }
          !inside { next }
          /^\.(TP|TQ)$/ { tag = 1; next }
          tag && /^\.B / { if (index($0, pattern)) mine = 1; tag = 0; next }
          /^\.nf$/ { listing = 1; next }
          /^\.fi$/ { listing = 0; if (mine) done = 1; mine = 0; next }
          listing && mine && !done { print }' | plain
    }
    deb=$(one "$built/tessaroute_*.deb") || { echo "no .deb in $built"; exit 1; }
    tgz=$(one "$built/tessaroute-$version-*.tar.gz") || { echo "no .tar.gz in $built"; exit 1; }
    covers "the page's .deb is the .deb" "$(listed .deb)" \
      "$(dpkg-deb -c "$deb" | grep -v '^d' | awk '{ print $6 }' | sed 's|^\./||')"
    covers "the page's .tar.gz is the .tar.gz" "$(listed .tar.gz)" \
      "$(tar -tvzf "$tgz" | grep -v '^d' | awk '{ print $6 }' | sed 's|^[^/]*/||')"
    zip=$built/tessaroute-$version-windows.zip
    if [ "$only" = linux ]; then
      echo "a build of the Linux packages only: no .zip or MSI is looked for"
    elif [ -f "$zip" ]; then
      zipped=$(unzip -Z1 "$zip" | grep -v '/$' | tr / '\\')
      covers "the page's .zip is the .zip" "$(listed windows.zip)" "$zipped"
      # README.txt's first column under "What is here", and the paths it
      # names there, are the .zip's (README.txt is itself).
      here=$(awk '/^What is here$/ { inside = 1; getline; next } inside && /^$/ { exit } inside' \
        "$source/packaging/README-windows.txt")
      named=$( (printf '%s\n' "$here" | grep -v '^ ' | awk '{ print $1 }'
                printf '%s\n' "$here" | grep -oE '[A-Za-z0-9_]+\\[A-Za-z0-9_.\\]*'
                echo README.txt) | LC_ALL=C sort -u)
      covers "README.txt's What is here is the .zip" "$named" "$zipped"
    else
      echo "no .zip was built: the page's .zip and README.txt are not looked at"
    fi
    msi_archs="x86 x64"
    [ "$only" != linux ] || msi_archs=
    for arch in $msi_archs; do
      msi=$built/tessaroute-$version-$arch.msi
      [ -f "$msi" ] || { echo "no $arch MSI was built"; continue; }
      # Each file's folder below INSTALLDIR, from its component's directory.
      for table in File Component Directory; do
        msiinfo export "$msi" $table | tr -d '\r' | tail -n +4 >"$tmp/$table"
      done
      installed=$(awk -F '\t' -v comps="$tmp/Component" -v dirs="$tmp/Directory" '
          BEGIN {
            while ((getline line < comps) > 0) { split(line, c, "\t"); folder[c[1]] = c[3] }
            while ((getline line < dirs) > 0) { split(line, d, "\t"); parent[d[1]] = d[2]; name[d[1]] = d[3] }
          }
          {
            file = $3; sub(/^[^|]*\|/, "", file)
            for (dir = folder[$2]; dir != "INSTALLDIR" && dir != ""; dir = parent[dir])
              file = name[dir] "\\" file
            print file
          }' "$tmp/File")
      covers "the page's MSI is the $arch MSI" "$(listed .msi)" "$installed"
    done
    # Every package named by its file name, in README.md or the page, was
    # built (VERSION, ARCH and * stand for anything).
    names=$( (grep -oE 'tessaroute[-_][A-Za-z0-9_.*-]*\.(deb|tar\.gz|zip|msi)' "$source/README.md"
              section "$page" NOTES | plain | grep -oE 'tessaroute[-_][A-Za-z0-9_.*-]*\.(deb|tar\.gz|zip|msi)') |
      LC_ALL=C sort -u)
    [ "$only" != linux ] || names=$(printf '%s\n' "$names" | grep -E '\.(deb|tar\.gz)$')
    for name in $names; do
      pattern=$(printf '%s' "$name" | sed 's/VERSION/*/g; s/ARCH/*/g')
      [ -n "$(one "$built/$pattern")" ] && echo "ok: $name was built" || problem "$name was not built"
    done
    ;;

  *) echo "unknown check: $check"; exit 2 ;;
esac
exit $fail
