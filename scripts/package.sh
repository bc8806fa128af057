#!/usr/bin/env bash
# Builds the Debian package of Vexora (cpack -G DEB) into BUILD_DIR/package/.
# Usage: scripts/package.sh [--check] [--no-build] [BUILD_DIR] [extra cmake args]
#   BUILD_DIR    default build-package/ (a Release build of its own)
#   --check      also list the package, unpack it into an empty folder and run the programs from
#                there, and validate its desktop entry, AppStream data and manual pages
#   --no-build   package BUILD_DIR as it is built (the test suite's way)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

check=0
build_it=1
while [ $# -gt 0 ]; do
  case "$1" in
    --check) check=1 ;;
    --no-build) build_it=0 ;;
    -h | --help) sed -n '2,8s/^# \{0,1\}//p' "$0"; exit 0 ;;
    -*) echo "package.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
    *) break ;;
  esac
  shift
done
build="${1:-$root/build-package}"
shift || true

if [ "$build_it" -eq 1 ]; then
  source "$root/scripts/deps.sh"
  vexora_install_deps
  if [ -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" "$@"
  else
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@"
  fi
  cmake --build "$build" --parallel "$(nproc)"
fi
[ -f "$build/CPackConfig.cmake" ] || { echo "package.sh: $build is not a configured build folder" >&2; exit 2; }

out="$build/package"
rm -rf "$out"
mkdir -p "$out"
(cd "$build" && cpack -G DEB -B "$out" --config "$build/CPackConfig.cmake" >"$out/cpack.log" 2>&1) ||
  { cat "$out/cpack.log" >&2; echo "package.sh: cpack failed" >&2; exit 1; }
debs=("$out"/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "package.sh: cpack made no single .deb in $out" >&2; exit 1; }
deb="${debs[0]}"
echo "$deb"
[ "$check" -eq 1 ] || exit 0

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

version="$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")"
programs=(vexora vexora-cli vexora-emulator vexora-admin-password)

echo "== dpkg-deb --info"
dpkg-deb --info "$deb"
[ "$(dpkg-deb -f "$deb" Package)" = vexora ] || fail "the package is not named vexora"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's version is not $version"
# The libraries' packages, as dpkg-shlibdeps found them.
for dep in libc6 libqt6widgets6 libftdi1 libsodium; do
  dpkg-deb -f "$deb" Depends | grep -q "$dep" || fail "Depends does not name $dep"
done

echo "== dpkg -c"
listing="$(dpkg -c "$deb")"
echo "$listing"
expected=(
  ./usr/lib/udev/rules.d/70-vexora-ftdi.rules
  ./usr/share/applications/vexora.desktop
  ./usr/share/metainfo/org.vexora.vexora.metainfo.xml
  ./usr/share/icons/hicolor/scalable/apps/vexora.svg
  ./usr/share/bash-completion/completions/vexora-cli
)
for size in 16 22 24 32 48 64 128 256; do
  expected+=("./usr/share/icons/hicolor/${size}x${size}/apps/vexora.png")
done
for p in "${programs[@]}"; do
  expected+=("./usr/bin/$p" "./usr/share/man/man1/$p.1.gz")
done
for f in "${expected[@]}"; do
  grep -q " $f\$" <<<"$listing" || fail "the package has no $f"
done
if grep -E ' \./usr/bin/(tst_|bench_|vexora-icon-export)' <<<"$listing"; then
  fail "the package holds test or build programs"
fi

stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
dpkg-deb -x "$deb" "$stage/root"
bin="$stage/root/usr/bin"
mkdir "$stage/work"
cd "$stage/work"

echo "== the programs, from the unpacked package"
for p in "${programs[@]}"; do
  if readelf -d "$bin/$p" | grep -E 'R(UN)?PATH'; then
    fail "$p carries a library path"
  fi
done
said="$("$bin/vexora-cli" --version)" || fail "vexora-cli --version failed"
echo "$said"
[ "$said" = "vexora-cli $version" ] || fail "vexora-cli --version said \"$said\""
said="$("$bin/vexora-emulator" --help)" || fail "vexora-emulator --help failed"
echo "$said"
grep -q '^Usage: vexora-emulator' <<<"$said" || fail "vexora-emulator --help has no usage line"
for p in vexora vexora-emulator vexora-admin-password; do
  [ "$(QT_QPA_PLATFORM=offscreen "$bin/$p" --version)" = "$p $version" ] || fail "$p --version"
done
[ -z "$(ls -A "$stage/work")" ] || fail "the programs wrote into the working folder: $(ls -A "$stage/work")"

echo "== manual pages"
for p in "${programs[@]}"; do
  page="$stage/root/usr/share/man/man1/$p.1.gz"
  warnings="$(zcat "$page" | LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z 2>&1)"
  [ -z "$warnings" ] || fail "$p.1: $warnings"
  text="$(zcat "$page" | sed 's/\\-/-/g')"
  for option in $(QT_QPA_PLATFORM=offscreen "$bin/$p" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    grep -qF -- "$option" <<<"$text" || fail "$p.1 does not mention $option"
  done
  echo "$p.1: every option of --help"
done

echo "== completion"
words="$(PATH="$bin:$PATH" bash -c 'source "$1"; COMP_LINE="vexora-cli "; COMP_POINT=${#COMP_LINE}
  _vexora_cli; echo "${COMPREPLY[*]}"' - "$stage/root/usr/share/bash-completion/completions/vexora-cli")"
echo "vexora-cli <TAB>: $words"
for verb in list send show run shell; do
  grep -qw "$verb" <<<"$words" || fail "the completion does not offer $verb"
done

echo "== desktop entry and AppStream data"
desktop="$stage/root/usr/share/applications/vexora.desktop"
desktop-file-validate "$desktop" || fail "desktop-file-validate"
exec_program="$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")"
[ -x "$bin/$exec_program" ] || fail "the desktop entry starts $exec_program, which the package does not hold"
icon="$(sed -n 's/^Icon=//p' "$desktop")"
[ -f "$stage/root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no icon $icon"
appstreamcli validate --no-net "$stage/root/usr/share/metainfo/org.vexora.vexora.metainfo.xml" ||
  fail "appstreamcli validate"

if [ "$failures" -gt 0 ]; then
  echo "package.sh: $failures check(s) failed" >&2
  exit 1
fi
echo "package.sh: $deb passed every check"
