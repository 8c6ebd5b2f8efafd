#!/bin/sh
# What the package workflow made (in BUILD, its build folder), checked file
# by file:
#   package_test.sh deb BUILD DEB_VERSION [ARCH]
#     (ARCH, a Debian architecture: the one the .deb is for, and its
#     programs' ELF machine; this machine's where not given)
#   package_test.sh lintian BUILD
#   package_test.sh tgz BUILD VERSION
#   package_test.sh zip BUILD SOURCE_DIR VERSION WORK_DIR
#   package_test.sh msi BUILD VERSION ARCH WORK_DIR PREFIX_SCRIPT PREFIX SIMULATOR
#     (ARCH x86 or x64; installed, upgraded and uninstalled under Wine in a
#     copy of the made PREFIX; the installed recorder records a run against
#     SIMULATOR, the board simulator's DLL of ARCH, put where the vendor's
#     SiUSBXp.dll goes)
# Reports as skipped (tests/skip.sh) where a tool it needs, or the package,
# is missing.
set -u
fail=0
problem() { echo "FAIL: $*"; fail=1; }
. "$(dirname "$0")/skip.sh"
# Compares a listing with the expected one, line for line.
same() {
  if [ "$2" = "$3" ]; then
    echo "ok: $1"
  else
    problem "$1"
    echo "expected:"; printf '%s\n' "$2" | sed 's/^/  /'
    echo "found:"; printf '%s\n' "$3" | sed 's/^/  /'
  fi
}
one_file() {
  set -- $1
  [ $# = 1 ] && [ -f "$1" ] && echo "$1"
}

case $1 in
  deb)
    work=$2 version=$3 arch=${4-}
    need dpkg-deb "the .deb is not looked at"
    if [ -z "$arch" ]; then
      need dpkg "the .deb's architecture is not known"
      arch=$(dpkg --print-architecture)
    fi
    deb=$(one_file "$work/tessaroute_${version}_*.deb") || { echo "no .deb was built"; exit 1; }
    echo "$deb:"; dpkg-deb -c "$deb"
    # Mode, owner and path of every entry; folders all 0755 root.
    entries=$(dpkg-deb -c "$deb" | awk '{ print $1, $2, $6 }')
    same "files, their modes and owners" "\
-rwxr-xr-x root/root ./usr/bin/tessaroute
-rw-r--r-- root/root ./usr/lib/tessaroute/record/libSiUSBXp.so
-rw-r--r-- root/root ./usr/lib/tmpfiles.d/tessaroute.conf
-rw-r--r-- root/root ./usr/share/bash-completion/completions/tessaroute
-rw-r--r-- root/root ./usr/share/doc/tessaroute/changelog.Debian.gz
-rw-r--r-- root/root ./usr/share/doc/tessaroute/copyright
-rw-r--r-- root/root ./usr/share/lintian/overrides/tessaroute
-rw-r--r-- root/root ./usr/share/man/man1/tessaroute.1.gz" \
      "$(printf '%s\n' "$entries" | grep -v '^d' | awk '{ print $1, $2, $3 }' | LC_ALL=C sort -k3)"
    odd=$(printf '%s\n' "$entries" | grep '^d' | grep -v '^drwxr-xr-x root/root \./usr/')
    [ -z "$odd" ] || problem "folders that are not 0755 root under /usr: $odd"

    dpkg-deb -I "$deb"
    field() { dpkg-deb -f "$deb" "$1"; }
    [ "$(field Package)" = tessaroute ] || problem "Package is not tessaroute"
    [ "$(field Version)" = "$version" ] || problem "Version is not $version"
    [ "$(field Architecture)" = "$arch" ] || problem "Architecture is not $arch"
    field Maintainer | grep -Eq '^[^<>]+ <[^@<> ]+@[^@<> ]+\.[^@<> ]+>$' ||
      problem "Maintainer is not \"Name <address>\""
    [ -n "$(field Section)" ] || problem "no Section"
    [ "$(field Priority)" = optional ] || problem "Priority is not optional"
    [ "$(field Suggests)" = bash-completion ] || problem "Suggests is not bash-completion"
    # The C++ runtime is Debian's shared one, so that its updates reach the program.
    field Depends | grep -q 'libc6' || problem "Depends does not name libc6"
    field Depends | grep -q 'libstdc++6' || problem "Depends does not name libstdc++6"
    # From the libraries' symbols files, as on the machine the .deb is for:
    # the oldest versions that have what the programs use, and no package
    # of the build machine's (an architecture-qualified name, or a cross
    # compiler's library).
    field Depends | grep -Eq '(^|, )libc6 \(>= [0-9.]+\)(,|$)' ||
      problem "Depends does not name a version of libc6"
    field Depends | grep -Eq ':|-cross' && problem "Depends names a package of the build machine's"
    [ "$(field Description | wc -l)" -ge 3 ] || problem "Description has no long description"

    unpacked=$work/deb
    rm -rf "$unpacked" && mkdir -p "$unpacked" && dpkg-deb -x "$deb" "$unpacked" || exit 1
    doc=$unpacked/usr/share/doc/tessaroute
    first=$(gzip -dc "$doc/changelog.Debian.gz" | head -n 1)
    [ "$first" = "tessaroute ($version) unstable; urgency=medium" ] ||
      problem "changelog.Debian does not begin with version $version: $first"
    grep -q '^License: Expat$' "$doc/copyright" && grep -q 'Permission is hereby granted' "$doc/copyright" ||
      problem "copyright does not hold the licence"
    program=$unpacked/usr/bin/tessaroute
    # The programs are for the .deb's architecture: its ELF machine, and
    # for armhf the hardware floating-point ABI.
    # file(1)'s words for it are the manual page's.
    case $arch in
      amd64) machine="Advanced Micro Devices X86-64" shown=x86-64 ;;
      arm64) machine=AArch64 shown="ARM aarch64" ;;
      armhf) machine=ARM shown="ARM, EABI5" ;;
      *) machine= shown= ;;
    esac
    for elf in "$program" "$unpacked/usr/lib/tessaroute/record/libSiUSBXp.so"; do
      [ -z "$shown" ] || file "$elf" | grep -qF ", $shown" ||
        problem "file(1) does not show $(basename "$elf") as $shown: $(file -b "$elf")"
    done
    if [ -n "$machine" ] && command -v readelf >/dev/null; then
      for elf in "$program" "$unpacked/usr/lib/tessaroute/record/libSiUSBXp.so"; do
        header=$(readelf -h "$elf")
        printf '%s\n' "$header" | grep -Eq "^ *Machine: +$machine\$" ||
          problem "$(basename "$elf") is not for $machine: $(printf '%s\n' "$header" | grep Machine:)"
        [ "$arch" != armhf ] || printf '%s\n' "$header" | grep -q 'Flags:.*hard-float ABI' ||
          problem "$(basename "$elf") is not of the hard-float ABI"
      done
    fi
    file "$program" | grep -q 'stripped$' && ! file "$program" | grep -q 'not stripped' ||
      problem "the program is not stripped"
    if command -v objdump >/dev/null; then
      objdump -h "$program" | grep -q ' \.comment ' && problem "the program has a .comment section"
    fi
    gzip -dc "$unpacked/usr/share/man/man1/tessaroute.1.gz" | grep -q '^\.TH TESSAROUTE 1 ' ||
      problem "the manual page is not a gzip-compressed page"
    # The board lock's file: made by root at boot, from the tmpfiles.d entry,
    # and when the package is configured.
    if command -v systemd-tmpfiles >/dev/null; then
      root=$work/tmpfiles-root
      rm -rf "$root" && mkdir -p "$root/run/lock" "$root/etc"
      # The group is looked up in the root's own user database.
      cp /etc/passwd /etc/group "$root/etc/"
      systemd-tmpfiles --create --root="$root" "$unpacked/usr/lib/tmpfiles.d/tessaroute.conf" ||
        problem "systemd-tmpfiles refuses the entry"
      made=$(stat -c '%a %U %G %F' "$root/run/lock/tessaroute.board.lock" 2>&1)
      [ "$made" = "660 root plugdev regular empty file" ] ||
        problem "the tmpfiles.d entry makes no empty root file open to plugdev: $made"
    fi
    control=$work/deb-control
    rm -rf "$control" && dpkg-deb -e "$deb" "$control" || exit 1
    grep -q '^ *systemd-tmpfiles --create tessaroute.conf' "$control/postinst" ||
      problem "the postinst does not make the board lock's file"
    # Without systemd, over a file that another user put at the name first:
    # the postinst's own file takes the name, root's and open to plugdev.
    if [ "$(id -u)" = 0 ] && command -v unshare >/dev/null; then
      bin=$work/no-systemd
      rm -rf "$bin" && mkdir -p "$bin"
      for tool in mktemp chgrp chmod mv stat rm; do ln -s "$(command -v $tool)" "$bin/$tool"; done
      made=$(unshare -m sh -c 'mount -t tmpfs -o mode=1777 tmpfs /run/lock &&
        echo planted > /run/lock/tessaroute.board.lock &&
        chown 65534:65534 /run/lock/tessaroute.board.lock &&
        PATH="$1" /bin/sh "$2" configure &&
        stat -c "%a %U %G %F" /run/lock/tessaroute.board.lock /run/lock/.tessaroute.* 2>/dev/null' \
        - "$bin" "$control/postinst" 2>&1)
      [ "$made" = "660 root plugdev regular empty file" ] ||
        problem "without systemd the postinst makes no empty root file open to plugdev: $made"
    fi
    # Purge takes the board lock's file away at once; a remove, or an
    # upgrade's, leaves it to the runs.
    [ -x "$control/postrm" ] || problem "the .deb has no postrm"
    if [ "$(id -u)" = 0 ] && command -v unshare >/dev/null; then
      for step in "remove 666" "upgrade 666" "purge gone"; do
        set -- $step
        left=$(unshare -m sh -c 'mount -t tmpfs -o mode=1777 tmpfs /run/lock &&
          install -m 666 /dev/null /run/lock/tessaroute.board.lock &&
          /bin/sh "$1" "$2" &&
          { stat -c %a /run/lock/tessaroute.board.lock 2>/dev/null || echo gone; }' \
          - "$control/postrm" "$1" 2>&1)
        [ "$left" = "$2" ] || problem "postrm $1 leaves the board lock's file $left, not $2"
      done
    else
      echo "not root, or no unshare: the postrm is not run"
    fi
    [ $fail = 1 ] || echo "ok: fields, changelog, copyright and manual page"
    ;;

  lintian)
    work=$2
    need lintian "the .deb is not checked with it"
    deb=$(one_file "$work/tessaroute_*.deb") || { echo "no .deb was built"; exit 1; }
    # Every tag fails, down to the pedantic ones; overrides that no longer
    # match are shown as information and fail too, so that none outlives its
    # reason.
    out=$(lintian -I --pedantic --fail-on error,warning,info,pedantic "$deb" 2>&1)
    status=$?
    printf '%s\n' "$out"
    [ $status = 0 ] || problem "lintian reports tags"
    printf '%s\n' "$out" | grep -Eq '(unused|mismatched)-override' && problem "a lintian override is stale"
    [ $fail = 1 ] || echo "ok: lintian"
    ;;

  tgz)
    work=$2 version=$3
    tgz=$(one_file "$work/tessaroute-$version-*.tar.gz") || { echo "no .tar.gz was built"; exit 1; }
    top=$(basename "$tgz" .tar.gz)
    echo "$tgz:"; tar -tvzf "$tgz"
    same "files, their modes and owners" "\
-rwxr-xr-x $top/bin/tessaroute
-rw-r--r-- $top/lib/tessaroute/record/libSiUSBXp.so
-rw-r--r-- $top/share/bash-completion/completions/tessaroute
-rw-r--r-- $top/share/doc/tessaroute/LICENSE
-rw-r--r-- $top/share/doc/tessaroute/README.md
-rw-r--r-- $top/share/man/man1/tessaroute.1.gz" \
      "$(tar -tvzf "$tgz" | grep -v '^d' | awk '{ print $1, $6 }' | LC_ALL=C sort -k2)"
    ;;

  zip)
    zip=$2/tessaroute-$4-windows.zip source=$3 version=$4 work=$5
    need unzip "the .zip is not looked at"
    need i686-w64-mingw32-objdump "the .zip is not looked at"
    [ -f "$zip" ] || { echo "$zip was not built"; exit 1; }
    unzip -l "$zip"
    same "files" "\
LICENSE.txt
README.txt
record/SiUSBXp.dll
record/tessaroute.exe
tessaroute.exe
tessaroute.txt
tessaroutew.exe
x64/record/SiUSBXp.dll
x64/record/tessaroute.exe
x64/tessaroute.exe
x64/tessaroutew.exe" "$(unzip -Z1 "$zip" | grep -v '/$' | LC_ALL=C sort)"
    unzip -Z1 "$zip" | grep -i 'siusbxp' | grep -qv '^\(x64/\)\{0,1\}record/SiUSBXp\.dll$' &&
      problem "the .zip holds the bridge library's name outside record/"

    rm -rf "$work" && mkdir -p "$work" && unzip -q "$zip" -d "$work" || exit 1
    crlf() {  # every line ends CR LF, and without the CRs it is $2
      lines=$(wc -l <"$1") crs=$(tr -cd '\r' <"$1" | wc -c)
      [ "$lines" -gt 0 ] && [ "$lines" = "$crs" ] || problem "$(basename "$1") does not have CRLF line ends"
      [ -z "${2-}" ] || tr -d '\r' <"$1" | cmp -s - "$2" || problem "$(basename "$1") is not $2"
    }
    # Under the bridge library's name only the recorder, never the simulator;
    # the program beside it is the one above.
    for dir in record x64/record; do
      grep -q TESSAROUTE_TRACE "$work/$dir/SiUSBXp.dll" && ! grep -q TRSIM_ "$work/$dir/SiUSBXp.dll" ||
        problem "$dir/SiUSBXp.dll is not the recorder"
      cmp -s "$work/$dir/tessaroute.exe" "$work/${dir%record}tessaroute.exe" ||
        problem "$dir/tessaroute.exe is not the program above it"
    done
    # The README for Windows users, not the developers' one.
    crlf "$work/README.txt" "$source/packaging/README-windows.txt"
    crlf "$work/LICENSE.txt" "$source/LICENSE"
    crlf "$work/tessaroute.txt"
    LC_ALL=C grep -q '[^[:print:][:space:]]' "$work/tessaroute.txt" &&
      problem "tessaroute.txt holds bytes that are not plain text"
    grep -q "^TROUBLESHOOTING" "$work/tessaroute.txt" && grep -q "Tessaroute $version" "$work/tessaroute.txt" ||
      problem "tessaroute.txt is not the manual page of version $version"

    # The programs: kind, subsystem, stripped, version resource and manifest.
    numbers="$(echo "$version" | sed 's/\./, /g'), 0"
    descriptions=
    for program in "tessaroute.exe i686 pei-i386 32 3" "tessaroutew.exe i686 pei-i386 32 2" \
                   "x64/tessaroute.exe x86_64 pei-x86-64 64 3" \
                   "x64/tessaroutew.exe x86_64 pei-x86-64 64 2"; do
      set -- $program
      exe=$work/$1 tools=$2-w64-mingw32 format=$3 bits=$4 subsystem=$5
      need $tools-windres "the .zip's version resources are not read"
      $tools-objdump -f "$exe" | grep -q "file format $format\$" || problem "$1 is not $format"
      $tools-objdump -p "$exe" | grep -Eq "^Subsystem[[:space:]]+0000000$subsystem" ||
        problem "$1 is not of subsystem $subsystem (3 console, 2 GUI)"
      $tools-nm "$exe" 2>&1 | grep -q 'no symbols' || problem "$1 is not stripped"
      rc=$($tools-windres -i "$exe" -O rc 2>&1) || { problem "$1 has no resources: $rc"; continue; }
      for line in "FILEVERSION $numbers" "PRODUCTVERSION $numbers" \
                  "VALUE \"FileVersion\", \"$version.0\"" "VALUE \"ProductVersion\", \"$version\"" \
                  "VALUE \"ProductName\", \"Tessaroute\"" "VALUE \"CompanyName\", \"The Tessaroute authors\"" \
                  "VALUE \"OriginalFilename\", \"$(basename "$1")\"" \
                  "VALUE \"LegalCopyright\", \"Copyright (c) 2026 The Tessaroute authors\""; do
        printf '%s\n' "$rc" | grep -qF -- "$line" || problem "$1: no $line"
      done
      # Each program's description its own, and it says the bitness.
      description=$(printf '%s\n' "$rc" | sed -n 's/.*VALUE "FileDescription", "\([^"]*\)".*/\1/p')
      printf '%s\n' "$description" | grep -q "($bits-bit)" ||
        problem "$1: the FileDescription \"$description\" does not say $bits-bit"
      printf '%s' "$descriptions" | grep -qxF -- "$description" &&
        problem "$1: the FileDescription \"$description\" is another program's too"
      descriptions="$descriptions$description
"
      # The manifest, resource 1 of type 24, as text again.
      manifest=$(printf '%s\n' "$rc" | sed -n '/^1 24 /,/^END/p' | sed -n 's/^ *"\(.*\)"$/\1/p' |
        sed 's/\\n$//; s/""/"/g')
      printf '%s\n' "$manifest" | grep -q '<requestedExecutionLevel level="asInvoker" uiAccess="false"/>' ||
        problem "$1: the manifest does not ask for asInvoker"
      # Vista, 7, 8, 8.1, 10 and 11.
      for os in e2011457-1546-43c5-a5fe-008deee3d3f0 35138b9a-5d96-4fbd-8e2d-a2440225f93a \
                4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38 1f676c76-80e1-4239-95bb-83d0f6d0da78 \
                8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a; do
        printf '%s\n' "$manifest" | grep -q "<supportedOS Id=\"{$os}\"/>" || problem "$1: no supportedOS $os"
      done
      # Boxes themed (Common Controls 6) and sharp on every monitor.
      for line in 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' \
                  '<dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">PerMonitorV2, PerMonitor</dpiAwareness>' \
                  '<dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true/pm</dpiAware>'; do
        printf '%s\n' "$manifest" | grep -qF -- "$line" || problem "$1: the manifest has no $line"
      done
    done
    # The recorders carry a version resource too, so that Windows'
    # Properties tells them from the vendor's DLL of the same name.
    for dll in "record/SiUSBXp.dll i686 32" "x64/record/SiUSBXp.dll x86_64 64"; do
      set -- $dll
      rc=$($2-w64-mingw32-windres -i "$work/$1" -O rc 2>&1) || { problem "$1 has no resources: $rc"; continue; }
      for line in "FILEVERSION $numbers" "PRODUCTVERSION $numbers" "FILETYPE 0x2" \
                  "VALUE \"FileVersion\", \"$version.0\"" "VALUE \"ProductVersion\", \"$version\"" \
                  "VALUE \"ProductName\", \"Tessaroute\"" "VALUE \"OriginalFilename\", \"SiUSBXp.dll\"" \
                  "VALUE \"FileDescription\", \"Tessaroute recorder, in front of the bridge library ($3-bit)\""; do
        printf '%s\n' "$rc" | grep -qF -- "$line" || problem "$1: no $line"
      done
    done
    [ $fail = 1 ] || echo "ok: texts and programs"
    ;;

  msi)
    work=$(cd "$2" && pwd) version=$3 arch=$4 out=$5 prefix_script=$6 base=$7 simulator=$8
    need wixl "no MSI was built"
    need msiinfo "the MSI is not installed"
    need msibuild "the MSI is not installed"
    need unzip "the MSI is not installed"
    need wine "the MSI is not installed"
    msi=$work/tessaroute-$version-$arch.msi zip=$work/tessaroute-$version-windows.zip
    [ -f "$msi" ] || { echo "$msi was not built"; exit 1; }
    # What each architecture has: its Program Files folder (the 32-bit
    # one's on 64-bit Windows), its summary's platform, the .zip's folder
    # of its programs, and its upgrade code, which must never change: the
    # next version replaces this one through it.
    case $arch in
      x86) folder=ProgramFilesFolder installed="Program Files (x86)" platform=Intel programs=
           upgrade={F1EA957A-CF3F-41B5-AD98-89246FBED3C9} view=32 bits=32 ;;
      x64) folder=ProgramFiles64Folder installed="Program Files" platform=x64 programs=x64/
           upgrade={4B3481C5-0BD8-4CE1-881F-C8D9072C9C31} view=64 bits=64 ;;
      *) echo "unknown architecture: $arch"; exit 2 ;;
    esac
    rows() { msiinfo export "$msi" "$1" | tr -d '\r' | tail -n +4; }
    column() { rows "$1" | cut -f "$2" | LC_ALL=C sort; }
    same "files" "\
LICENSE.txt
README.txt
record.SiUSBXp.dll
record.tessaroute.exe
tessaroute.exe
tessaroute.txt
tessaroutew.exe" "$(column File 1)"
    # The versioned files' Version, as their version resources have it, from
    # which Windows Installer decides what an upgrade replaces; none for the
    # texts.
    same "file versions" "\
LICENSE.txt	
README.txt	
record.SiUSBXp.dll	$version.0
record.tessaroute.exe	$version.0
tessaroute.exe	$version.0
tessaroute.txt	
tessaroutew.exe	$version.0" "$(rows File | cut -f 1,5 | LC_ALL=C sort)"
    # Under the bridge library's name only the recorder, in record\.
    same "the bridge library's name" "record.SiUSBXp.dll	Recorder" \
      "$(rows File | grep -i siusbxp | cut -f 1,2)"
    same "install folder" "INSTALLDIR	$folder	Tessaroute" "$(rows Directory | grep '^INSTALLDIR	')"
    same "recorder folder" "RECORDDIR	INSTALLDIR	record" "$(rows Directory | grep '^RECORDDIR	')"
    # Its folder in a system variable of its own; on PATH, behind what is
    # there, both MSIs' references, the 64-bit one's first, in a component
    # that both share.
    variable=TESSAROUTE_$(echo "$arch" | tr a-z A-Z)
    same "system PATH entries" "\
FOLDER	=-*$variable	[INSTALLDIR]	Tessaroute
PATH_1_X64	=-*PATH	[~];%TESSAROUTE_X64%	PathEntries
PATH_2_X86	=-*PATH	[~];%TESSAROUTE_X86%	PathEntries" "$(rows Environment | LC_ALL=C sort)"
    same "the shared component of the PATH entries" \
      "PathEntries	{0B6E2A57-31C4-4E0B-9C7D-5A1F3E2D8C61}	TARGETDIR	0		" \
      "$(rows Component | grep '^PathEntries	')"
    for action in WriteEnvironmentStrings RemoveEnvironmentStrings RemoveExistingProducts; do
      rows InstallExecuteSequence | grep -q "^$action	" || problem "the install sequence has no $action"
    done
    property() { rows Property | sed -n "s/^$1	//p"; }
    [ "$(property UpgradeCode)" = "$upgrade" ] || problem "UpgradeCode is not $upgrade"
    [ "$(property ProductVersion)" = "$version" ] || problem "ProductVersion is not $version"
    [ "$(property ALLUSERS)" = 1 ] || problem "not installed for all users (ALLUSERS)"
    [ "$(property ProductName)" = "Tessaroute ($bits-bit)" ] ||
      problem "ProductName is not \"Tessaroute ($bits-bit)\": $(property ProductName)"
    rows Upgrade | grep -q "^$upgrade	" || problem "no Upgrade row finds an earlier version"
    msiinfo suminfo "$msi" | grep -qx "Template: $platform;1033" || problem "the platform is not $platform"

    # Installed under Wine, run from PATH by a new cmd, upgraded, uninstalled.
    rm -rf "$out" && mkdir -p "$out/zip" || exit 1
    unzip -q "$zip" -d "$out/zip" || exit 1
    sh "$prefix_script" copy "$base" "$out/prefix" || exit 1
    export WINEPREFIX="$out/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    unset DISPLAY WAYLAND_DISPLAY
    trap 'wineserver -k 2>/dev/null' EXIT
    trap 'exit 2' HUP INT TERM PIPE
    key='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
    path() { wine reg query "$key" /v PATH | tr -d '\r' | sed -n 's/^ *PATH *REG_[A-Z_]* *//p'; }
    # PATH as a new cmd has it, one folder a line.
    shown_path() { wine cmd /c 'echo %PATH%' | tr -d '\r' | tr ';' '\n' | sed '/^$/d; s/\\$//'; }
    # The folders before the first of ours are the system's, as they were.
    system_path=$(shown_path)
    # A path as Wine's programs see it.
    windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }
    # The versions of Tessaroute that Windows lists as installed, in the
    # registry view of the MSI's architecture.
    versions() {
      wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s /reg:$view |
        tr -d '\r' |
        grep -E '^ +Display(Name|Version) ' |
        grep -A1 -E "^ +DisplayName +REG_SZ +Tessaroute \\($bits-bit\\)\$" |
        sed -n 's/^ *DisplayVersion *REG_SZ *//p'
    }
    folder=$out/prefix/drive_c/$installed/Tessaroute
    usage=" Tessaroute Control Ver "
    cd "$out" || exit 1

    # With both installed, in either order, the 64-bit one's folder comes
    # on PATH before the 32-bit one's, both behind the system's folders; the
    # one left when the other is uninstalled stays on PATH and runs.
    x86_msi=$(windows_path "$work/tessaroute-$version-x86.msi")
    both="$system_path
C:\\Program Files\\Tessaroute
C:\\Program Files (x86)\\Tessaroute"
    if [ "$arch" = x64 ]; then
      wine msiexec /i "$x86_msi" /qn || problem "msiexec /i of the x86 MSI"
      wine msiexec /i "$(windows_path "$msi")" /qn || problem "msiexec /i after the x86 MSI"
      same "PATH with the 32-bit one installed first" "$both" "$(shown_path)"
      wine msiexec /x "$(windows_path "$msi")" /qn || problem "msiexec /x with the x86 MSI installed"
      same "PATH with the 32-bit one left" "$system_path
%TESSAROUTE_X64%
C:\\Program Files (x86)\\Tessaroute" "$(shown_path)"
      wine cmd /c tessaroute 2>&1 | tr -d '\r' | grep -qF "$usage" ||
        problem "the 32-bit one left does not run from PATH"
      wine msiexec /i "$(windows_path "$msi")" /qn || problem "msiexec /i beside the x86 MSI"
      same "PATH with the 64-bit one installed last" "$both" "$(shown_path)"
      wine msiexec /x "$x86_msi" /qn || problem "msiexec /x of the x86 MSI"
    else
      wine msiexec /i "$(windows_path "$msi")" /qn; status=$?
      [ $status = 0 ] || problem "msiexec /i: status $status"
    fi
    same "PATH with this one installed" "$system_path
$(case $arch in x64) printf '%s\n' 'C:\Program Files\Tessaroute' '%TESSAROUTE_X86%' ;;
                   *) printf '%s\n' '%TESSAROUTE_X64%' "C:\\$installed\\Tessaroute" ;; esac)" "$(shown_path)"
    same "installed files" "\
LICENSE.txt
README.txt
record
tessaroute.exe
tessaroute.txt
tessaroutew.exe" "$(ls "$folder" 2>&1)"
    same "installed recorder" "\
SiUSBXp.dll
tessaroute.exe" "$(ls "$folder/record" 2>&1)"
    for file in tessaroute.exe tessaroutew.exe record/tessaroute.exe record/SiUSBXp.dll; do
      cmp -s "$folder/$file" "$out/zip/$programs$file" || problem "$file is not the .zip's $programs$file"
    done
    # A problem reported as the installed manual tells: the vendor's DLL
    # (here the simulator) beside tessaroute.exe, record\tessaroute.exe run
    # from that folder, the recording where TESSAROUTE_TRACE says.
    cp "$simulator" "$folder/SiUSBXp.dll" || exit 1
    (cd "$folder" && TESSAROUTE_TRACE='C:\trace.txt' wine cmd /c 'record\tessaroute.exe 2x1') \
      >"$out/recorded" 2>&1; status=$?
    [ $status = 0 ] || problem "record\\tessaroute.exe 2x1: status $status: $(cat "$out/recorded")"
    recording=$out/prefix/drive_c/trace.txt
    # The recording writes a backslash in a path as two.
    tr -d '\r' <"$recording" 2>/dev/null | grep ' recorder ' | grep -qiF 'Tessaroute\\SiUSBXp.dll"' ||
      problem "the recording names no real library beside the program: $(cat "$recording" 2>&1)"
    grep -q ' write [0-9]* 10 06 EA 23 02 0D = 0' "$recording" ||
      problem "the recording holds no set packet of 2x1"
    rm -f "$folder/SiUSBXp.dll" "$recording"
    for file in README.txt LICENSE.txt tessaroute.txt; do
      cmp -s "$folder/$file" "$out/zip/$file" || problem "$file is not the .zip's"
    done
    same "installed versions" "$version" "$(versions)"
    wine cmd /c tessaroute >"$out/usage" 2>&1; status=$?
    [ $status = 1 ] || problem "tessaroute from PATH: status $status, not 1"
    tr -d '\r' <"$out/usage" | grep -qF "$usage" || problem "tessaroute from PATH did not show the usage text"
    # The windowless one, its output redirected as a launcher would.
    wine cmd /c "tessaroutew > windowless.txt" 2>&1
    tr -d '\r' <"$out/windowless.txt" | grep -qF "$usage" ||
      problem "tessaroutew from PATH did not write the usage text where it was sent"

    # The next version, made from this MSI as wixl would make it: a higher
    # version, a product and a package code of its own, the same upgrade
    # code, its Upgrade rows finding the versions below it. Installed over
    # this one, it replaces it: one version listed, one PATH entry.
    next=$(echo "$version" | awk -F. -v OFS=. '{ $NF = $NF + 1; print }')
    uuid() { tr a-z A-Z </proc/sys/kernel/random/uuid; }
    msiinfo export "$msi" Upgrade | tr -d '\r' |
      awk -F '\t' -v OFS='\t' -v old="$version" -v new="$next" '
        NR > 3 { for (i = 2; i <= 3; ++i) if ($i == old) $i = new } { print }' >"$out/Upgrade.idt"
    cp "$msi" "$out/next.msi" &&
      msibuild "$out/next.msi" \
        -q "UPDATE Property SET Value = '$next' WHERE Property = 'ProductVersion'" \
        -q "UPDATE Property SET Value = '{$(uuid)}' WHERE Property = 'ProductCode'" \
        -i "$out/Upgrade.idt" \
        -s "Tessaroute $next" "The Tessaroute authors" "$platform;1033" "{$(uuid)}" ||
      problem "cannot make the next version's MSI"
    wine msiexec /i "$(windows_path "$out/next.msi")" /qn; status=$?
    [ $status = 0 ] || problem "msiexec /i of the next version: status $status"
    same "installed versions after the upgrade" "$next" "$(versions)"
    [ "$(shown_path | grep -ci tessaroute)" = 2 ] ||
      problem "not one PATH entry of each after the upgrade: $(path)"
    [ -f "$folder/tessaroute.exe" ] || problem "the upgrade left no $folder/tessaroute.exe"

    wine msiexec /x "$(windows_path "$out/next.msi")" /qn; status=$?
    [ $status = 0 ] || problem "msiexec /x: status $status"
    [ -e "$folder" ] && problem "the uninstall left $folder: $(ls "$folder")"
    same "installed versions after the uninstall" "" "$(versions)"
    path | grep -qi tessaroute && problem "the uninstall left a PATH entry: $(path)"
    wine cmd /c tessaroute 2>&1 | tr -d '\r' | grep -qF "$usage" &&
      problem "tessaroute still runs from PATH after the uninstall"
    [ $fail = 1 ] || echo "ok: tables; installed, run from PATH, upgraded and uninstalled under Wine"
    ;;

  *) echo "unknown check: $1"; exit 2 ;;
esac
exit $fail
