#!/bin/sh
# Where the Windows programs' warnings go, under Wine on a display of the
# test's own (Xvfb): on the desktop a user sees, a box that the run waits for
# until it is dismissed; where nobody sees one (a service, an unattended
# task, a remote shell: a window station that is not interactive), standard
# error, and no box.
#   box_test.sh WINE_PREFIX_SCRIPT PREFIX BUILD_DIR WORK_DIR
# PREFIX is a made prefix, copied to WORK_DIR for the test's display; BUILD_DIR
# is a Windows test build (the programs, and tests/windows/'s launcher and
# box reader). Reports as skipped (tests/skip.sh) where a tool it needs is
# missing.
set -u
. "$(dirname "$0")/../skip.sh"
prefix_script=$1 base=$2 build=$3 work=$4
fail=0
problem() { echo "FAIL: $*"; fail=1; }
for tool in Xvfb xdotool wine; do
  need $tool "no box is shown"
done

rm -rf "$work" && mkdir -p "$work/bin" || exit 1
cp "$build/tessaroute.exe" "$build/tessaroutew.exe" "$build/tests/windows/station_launcher.exe" \
   "$build/tests/windows/box_reader.exe" "$work/bin/" || exit 1
sh "$prefix_script" copy "$base" "$work/prefix" || exit 1
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# A server that stays while the programs come and go (tests/wine_prefix.sh
# says why), started with nothing of ours open: one that a program started
# later would keep the pipe of a $(wine ...) open, and the test would wait
# on it for ever.
sh "$prefix_script" serve "$work/prefix" </dev/null >/dev/null 2>&1

# A display of this test's own, on the first free number, which ends with
# the test however the test ends (killed too, within a second).
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
(while kill -0 $$ 2>/dev/null; do sleep 1; done; kill $xvfb 2>/dev/null) </dev/null >/dev/null 2>&1 &
stop() {
  wineserver -k 2>/dev/null
  kill $xvfb 2>/dev/null
  wait $xvfb 2>/dev/null
}
trap stop EXIT
trap 'exit 2' HUP INT TERM PIPE
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { cat "$work/xvfb.log"; echo "Xvfb did not start"; exit 1; }
export DISPLAY=:$(cat "$work/display")

usage_first_line=" Tessaroute Control Ver "
# The run's warnings, as their boxes show them: no bridge library anywhere,
# so "HPDx1" cannot find the board. Why the library cannot be loaded is the
# first box's second paragraph, and a note on standard error; in a box's
# text as the reader gives it, blank lines are left out.
warnings="Unable to load SiUSBXp.dll!
Hardware not found!"
bin='Z:'$(printf '%s' "$work/bin" | tr / '\\')
case $build in
  *x86_64*) system='C:\windows\system32' ;;
  *) system='C:\windows\syswow64' ;;
esac
reason="error 126: Module not found. (not in the program's folder $bin nor in the system folder $system)"
note="tessaroute: $reason"
unattended="Unable to load SiUSBXp.dll!
$note
Hardware not found!"

# Ends with the status of the run in the background (pid $1), or 99 when it
# has not ended within $2 tenths of a second.
ended() {
  for _ in $(seq "$2"); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$1" 2>/dev/null && { kill "$1"; return 99; }
  wait "$1"
}

for program in tessaroute.exe tessaroutew.exe; do
  # Unattended: the launcher starts the run in a window station of its own,
  # which is not interactive. A box there would wait for ever: the launcher
  # gives up after 20 s. Meanwhile no box may appear on the display.
  wine "$work/bin/box_reader.exe" 3 >"$work/seen" 2>&1 &
  reader=$!
  wine "$work/bin/station_launcher.exe" 20 "$bin\\$program" HPDx1 >"$work/out" 2>"$work/err"
  status=$?
  wait $reader && problem "$program unattended: a box appeared: $(cat "$work/seen")"
  [ $status = 1 ] || problem "$program unattended: status $status, not 1: $(cat "$work/err")"
  [ "$(tr -d '\r' <"$work/err")" = "$unattended" ] ||
    problem "$program unattended: standard error is not the warnings: $(cat "$work/err")"
  tr -d '\r' <"$work/out" | grep -qF "$usage_first_line" ||
    problem "$program unattended: no usage text on standard output"

  # On the desktop a user sees: each warning a box of the warning's text, a
  # caption of one space, no owner, the warning icon and one OK button. The
  # run waits while the box is up, and goes on when it is clicked away.
  wine "$work/bin/$program" HPDx1 >"$work/out" 2>"$work/err" &
  run=$!
  printf '%s\n' "$warnings" | while IFS= read -r warning; do
    box=$(wine "$work/bin/box_reader.exe" 30 2>&1) || { problem "$program: no box for \"$warning\": $box"; break; }
    seen=$(printf '%s\n' "$box" | tr -d '\r' | grep -v '^press ' | grep -v '^$')
    expected=$(printf 'caption " "\nowner none\nicon warning\nbutton OK\ntext %s' "$warning")
    case $warning in Unable*) expected=$(printf '%s\n%s' "$expected" "$reason") ;; esac
    [ "$seen" = "$expected" ] ||
      problem "$program: the box for \"$warning\" is not as expected:
$seen
expected:
$expected"
    sleep 1
    kill -0 $run 2>/dev/null || { problem "$program: the run did not wait for the box"; break; }
    set -- $(printf '%s\n' "$box" | tr -d '\r' | sed -n 's/^press //p')
    xdotool mousemove "$1" "$2" click 1 >/dev/null 2>&1
    # The next box comes in the box's place once this one is gone.
    for _ in $(seq 50); do
      [ "$(wine "$work/bin/box_reader.exe" 0 2>/dev/null | tr -d '\r' | grep '^text ')" = "text $warning" ] ||
        break
      sleep 0.1
    done
  done | tee "$work/problems"
  [ -s "$work/problems" ] && fail=1
  ended $run 100
  status=$?
  [ $status = 1 ] || problem "$program: status $status after the boxes, not 1"
  [ "$(tr -d '\r' <"$work/err")" = "$note" ] ||
    problem "$program: standard error is not the note alone: $(cat "$work/err")"
  tr -d '\r' <"$work/out" | grep -qF "$usage_first_line" || problem "$program: no usage text"
done
[ $fail = 1 ] || echo "ok: boxes where a user sees them, standard error where nobody does"
exit $fail
