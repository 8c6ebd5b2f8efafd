#!/bin/sh
# Installs a build into a fresh prefix and checks what lands there.
#   install_test.sh files CMAKE BUILD_DIR PREFIX COMPLETIONS_DIR VERSION
#     exactly the program, the recorder, the manual page, the bash
#     completion, the licence and the README; nothing of the simulator; the
#     program runs from there.
#   install_test.sh loads PREFIX
#     bash-completion, looking for tessaroute's completion on demand, finds
#     the installed one (beside the program, or through XDG_DATA_DIRS);
#     reports as skipped (tests/skip.sh) where bash-completion is missing.
set -u
. "$(dirname "$0")/skip.sh"
fail=0
problem() { echo "FAIL: $*"; fail=1; }

case $1 in
  files)
    cmake=$2 build=$3 prefix=$4 completions=$5 version=$6
    rm -rf "$prefix"
    out=$("$cmake" --install "$build" --prefix "$prefix" 2>&1) || { echo "$out"; exit 1; }
    expected=$(LC_ALL=C sort <<EOT
bin/tessaroute
$completions/tessaroute
lib/tessaroute/record/libSiUSBXp.so
share/doc/tessaroute/LICENSE
share/doc/tessaroute/README.md
share/man/man1/tessaroute.1.gz
EOT
)
    installed=$(cd "$prefix" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)
    if [ "$installed" = "$expected" ]; then
      echo "ok: installed exactly:"; printf '  %s\n' $installed
    else
      problem "installed files differ from the expected ones"
      echo "expected:"; printf '  %s\n' $expected
      echo "installed:"; printf '  %s\n' $installed
    fi
    # Under the bridge library's name only the recorder, in its own folder.
    recorder=$prefix/lib/tessaroute/record/libSiUSBXp.so
    bridge=$(find "$prefix" \( -name 'libSiUSBXp*' -o -iname 'SiUSBXp.dll' \) ! -path "$recorder")
    [ -z "$bridge" ] || problem "the simulator is installed under the bridge library's name: $bridge"
    if [ -f "$recorder" ]; then
      grep -q TESSAROUTE_TRACE "$recorder" && ! grep -q TRSIM_ "$recorder" ||
        problem "$recorder is not the recorder"
    fi
    [ -x "$prefix/bin/tessaroute" ] || problem "bin/tessaroute is not executable"
    # Without a keyword it needs no board: usage text, status 1.
    "$prefix/bin/tessaroute" >"$prefix/usage" 2>&1
    status=$?
    [ $status = 1 ] || problem "the installed program without a keyword exits $status, not 1"
    grep -q "Tessaroute Control Ver" "$prefix/usage" || problem "the installed program shows no usage text"
    rm -f "$prefix/usage"
    gzip -dc "$prefix/share/man/man1/tessaroute.1.gz" 2>/dev/null |
      grep -q "^\.TH TESSAROUTE 1 .*\"Tessaroute $version\"" ||
      problem "the manual page is not a gzip-compressed page of version $version"
    ;;
  loads)
    prefix=$2
    loader=/usr/share/bash-completion/bash_completion
    if command -v pkg-config >/dev/null && pkg-config --exists bash-completion; then
      loader=$(pkg-config --variable=prefix bash-completion)/share/bash-completion/bash_completion
    fi
    [ -f "$loader" ] || skip "bash-completion is not installed" "its loading is not tried"
    home=$(mktemp -d) || exit 1
    # A clean home: no completions of the user's own are looked at first.
    got=$(HOME=$home XDG_DATA_HOME=$home PATH="$prefix/bin:$PATH" \
          XDG_DATA_DIRS="$prefix/share" bash --norc --noprofile -c '
      source "$1" || exit 1
      complete -r tessaroute 2>/dev/null
      __load_completion tessaroute || { echo "not found"; exit 1; }
      complete -p tessaroute' sh "$loader" 2>&1)
    rm -rf "$home"
    case $got in
      "complete -F "*" tessaroute") echo "ok: loaded on demand: $got" ;;
      *) problem "bash-completion did not load the installed completion: $got" ;;
    esac
    ;;
  *) echo "unknown check: $1"; exit 2 ;;
esac
exit $fail
