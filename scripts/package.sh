#!/usr/bin/env bash
# Builds the Debian package in an already built build folder and tries it on this machine:
#   1. cpack -G DEB writes splitview_<version>_<arch>.deb, with the control fields expected;
#   2. its contents (dpkg-deb -c) are exactly the program, its own libraries and its desktop
#      files;
#   3. apt-get installs it, with what it depends on;
#   4. the installed /usr/bin/splitview answers --version, opens a small image on the offscreen
#      platform, and passes the end-to-end test under Xvfb (tests/e2e);
#   5. apt-get removes it again (also when a step above failed).
# Needs root (apt-get) and a machine where splitview is not installed yet.
#
#   scripts/package.sh           uses build/
#   BUILD_DIR=dir scripts/package.sh
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
build=$(realpath "${BUILD_DIR:-build}")

fail() {
    echo "package: FAILED: $*" >&2
    exit 1
}

[ -f "$build/CPackConfig.cmake" ] || fail "$build is not a configured build folder"
[ "$(id -u)" -eq 0 ] || fail "installing the package needs root"
if dpkg-query -W -f='${Status}' splitview 2>/dev/null | grep -q 'install ok installed'; then
    fail "splitview is installed already; remove it first (apt-get remove splitview)"
fi

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
deb=$build/splitview_${version}_${arch}.deb

echo "package: building $deb"
rm -f "$build"/splitview_*.deb
(cd "$build" && cpack -G DEB) || fail "cpack"
[ -f "$deb" ] || fail "cpack wrote no $(basename "$deb")"

# The control fields; the libraries come from dpkg-shlibdeps (the Qt one stands for them all).
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = splitview ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
[ "$(field Section)" = graphics ] || fail "Section is '$(field Section)'"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
field Depends | grep -q 'libqt6widgets6 (>=' || fail "Depends has no libraries from dpkg-shlibdeps: $(field Depends)"

libdir=/usr/$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")/splitview
expected="/usr/bin/splitview
$libdir/libsvcodecs.so
$libdir/libsvdecode.so
$libdir/splitview-decode
/usr/share/applications/io.github.splitview.SplitView.desktop
/usr/share/icons/hicolor/256x256/apps/splitview.png
/usr/share/icons/hicolor/48x48/apps/splitview.png
/usr/share/icons/hicolor/scalable/apps/splitview.svg
/usr/share/man/man1/splitview.1.gz
/usr/share/metainfo/io.github.splitview.SplitView.metainfo.xml"
# Every entry that is not a folder, owned by root; the name is the last field.
contents=$(dpkg-deb -c "$deb") || fail "dpkg-deb -c"
actual=$(awk '$1 !~ /^d/ {print $NF}' <<<"$contents" | sed 's|^\./|/|' | LC_ALL=C sort)
if [ "$actual" != "$expected" ]; then
    diff <(echo "$expected") <(echo "$actual") >&2 || true
    fail "the package's contents are not the expected list (- expected, + in the package)"
fi
awk '$2 != "root/root" {bad = 1} END {exit bad}' <<<"$contents" || fail "files not owned by root"
echo "package: contents as expected"

cleanup() {
    # Also when the installation stopped half way.
    local state
    state=$(dpkg-query -W -f='${db:Status-Status}' splitview 2>/dev/null) || state=not-installed
    if [ "$state" != not-installed ]; then
        echo "package: removing splitview"
        DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq splitview >/dev/null ||
            echo "package: FAILED: apt-get remove splitview" >&2
    fi
    rm -rf "$work"
}
work=$(mktemp -d)
trap cleanup EXIT

echo "package: installing it"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" || fail "apt-get install $deb"
[ -x /usr/bin/splitview ] || fail "no /usr/bin/splitview after installing"

out=$(/usr/bin/splitview --version) || fail "/usr/bin/splitview --version ended with status $?"
# The second line comes from the installed decoder program, sandboxed.
[ "$(head -n 1 <<<"$out")" = "splitview $version" ] || fail "/usr/bin/splitview --version printed '$out'"
sed -n 2p <<<"$out" | grep -q '^decoder sandbox: seccomp, no new privileges' ||
    fail "/usr/bin/splitview --version said no decoder sandbox: '$out'"
echo "package: $out"

# One Open from the command line on the offscreen platform. Nothing can be seen there, so this
# asks for what can be told from outside: the program stays up with the file and ends on
# SIGTERM, and prints nothing. (Its error box, shown when an Open fails, makes Qt's offscreen
# plug-in print a line, so a file that does not open fails here too.) The end-to-end test
# below checks what is on the screen.
mkdir -p "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
python3 - "$work/small.png" <<'EOF'
import struct, sys, zlib
w, h = 40, 30
raw = b"".join(b"\0" + bytes((200, 40, 10)) * w for _ in range(h))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
with open(sys.argv[1], "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
EOF
env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" \
    QT_QPA_PLATFORM=offscreen /usr/bin/splitview "$work/small.png" \
    >"$work/out.txt" 2>"$work/err.txt" &
pid=$!
sleep 8
kill -0 "$pid" 2>/dev/null || {
    status=0
    wait "$pid" || status=$?
    cat "$work/err.txt" >&2
    fail "the installed program ended (status $status) instead of showing the image"
}
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[ "$status" -eq 143 ] || fail "the installed program ended with status $status on SIGTERM"
if [ -s "$work/err.txt" ] || [ -s "$work/out.txt" ]; then
    cat "$work/out.txt" "$work/err.txt" >&2
    fail "the installed program printed something while opening $work/small.png"
fi
echo "package: the installed program opened an image on the offscreen platform"

# The installed program under Xvfb: opens an image through its dialog, shows the comparison
# and follows the mouse (exit 77: the X tools are missing, which counts as a failure here).
python3 "$src/tests/e2e/split_view_e2e.py" --program /usr/bin/splitview --workdir "$build/package-e2e" ||
    fail "the end-to-end test of the installed program (log in the output above)"

DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq splitview >/dev/null || fail "apt-get remove splitview"
[ ! -e /usr/bin/splitview ] || fail "/usr/bin/splitview is still there after the removal"
echo "package: installed, ran and removed $(basename "$deb")"
