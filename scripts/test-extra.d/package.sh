#!/usr/bin/env bash
# The package: builds the programs without tests and benchmarks (a compiler,
# CMake and CLI11 are all it may need, and the DOS toolchain for ZORIM.EXE),
# installs them into a scratch root, makes the .deb, checks its contents and
# metadata, and lints it. Then the DOS zip. The ZORIM.EXE found in each
# archive must run in DOSBox (tests/dos/refusal.sh).
#
# Work files stay in $ZORIM_PACKAGE_DIR, default build-package.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=${ZORIM_PACKAGE_DIR:-$root/build-package}
say() { echo "package.sh: $*"; }
fail() { say "$*"; exit 1; }

for tool in cmake cpack dpkg-deb dpkg-shlibdeps lintian unzip dosbox clang++ nasm ld.lld; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/deps.sh installs it)"
done

rm -rf "$work"
cmake -S "$root" -B "$work" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORIM_TESTS=OFF -DZORIM_BENCHMARKS=OFF -DZORIM_WINDOWS=OFF >/dev/null
# Neither GoogleTest nor Google Benchmark was looked for.
if grep -Eq '^(GTest|benchmark)_DIR:' "$work/CMakeCache.txt"; then
  fail "a build without tests still looks for the test libraries"
fi
cmake --build "$work" -j "$(nproc)" >/dev/null

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$work/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in the cache"

want=(
  usr/bin/zorim
  usr/bin/zorim-mkfw
  usr/bin/zorim-sim
  usr/bin/zorim-tcmu
  usr/share/doc/zorim/changelog.gz
  usr/share/doc/zorim/copyright
  usr/share/doc/zorim/owner-manual.md.gz
  usr/share/man/man1/zorim-mkfw.1.gz
  usr/share/man/man1/zorim-sim.1.gz
  usr/share/man/man1/zorim-tcmu.1.gz
  usr/share/man/man1/zorim.1.gz
  usr/share/zorim/dos/ZORIM.EXE
)

# ---- cmake --install
stage="$work/stage"
cmake --install "$work" --prefix "$stage/usr" >/dev/null
for f in "${want[@]}"; do
  [ -f "$stage/$f" ] || fail "cmake --install did not put $f"
done
for p in zorim zorim-sim zorim-mkfw zorim-tcmu; do
  [ -x "$stage/usr/bin/$p" ] || fail "usr/bin/$p is not executable"
  # zorim and zorim-sim also name the program revision their banner shows.
  case "$("$stage/usr/bin/$p" --version)" in
  "$p $version" | "$p $version (ZORIM.EXE Ver."*")") ;;
  *) fail "installed $p does not say its version" ;;
  esac
  gzip -t "$stage/usr/share/man/man1/$p.1.gz" || fail "$p.1.gz is not gzip"
done

# ---- the .deb
(cd "$work" && cpack -G DEB >/dev/null)
deb="$work/zorim_${version}_amd64.deb"
[ -f "$deb" ] || deb=$(ls "$work"/zorim_"$version"_*.deb 2>/dev/null | head -1)
[ -n "$deb" ] && [ -f "$deb" ] || fail "cpack made no zorim_${version}_*.deb"

listing=$(dpkg-deb -c "$deb")
echo "$listing"
for f in "${want[@]}"; do
  grep -Eq " \./$f\$" <<<"$listing" || fail "the package lacks /$f"
done
# Every path under /usr, every file root's.
if awk '{print $6}' <<<"$listing" | grep -Ev '^\./(usr(/.*)?)?$' | grep -q .; then
  fail "the package holds files outside /usr"
fi
if awk '{print $2}' <<<"$listing" | grep -v '^root/root$' | grep -q .; then
  fail "the package holds files not owned by root"
fi

dpkg-deb -I "$deb"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = zorim ] || fail "Package is $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version is $(field Version), not $version"
[ "$(field Section)" = utils ] || fail "Section is $(field Section)"
grep -q 'libc6' <<<"$(field Depends)" || fail "Depends does not name libc6: $(field Depends)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"

# ---- lintian: no errors
lintian --fail-on error "$deb" || fail "lintian found errors"

# ZORIM.EXE from the .deb, as an owner copies it to a DOS stick.
rm -rf "$work/deb-root"
dpkg-deb -x "$deb" "$work/deb-root"
bash "$root/tests/dos/refusal.sh" "$work/deb-root/usr/share/zorim/dos/ZORIM.EXE" ||
  fail "the .deb's ZORIM.EXE does not run in DOSBox"
say "ok: $deb"

# ---- the DOS zip: ZORIM.EXE and README.TXT at its top, 8.3 names; the
# README is the owner's manual's DOS section with CR LF line ends.
(cd "$work/dos" && cpack -G ZIP >/dev/null)
zip="$work/dos/zorim-$version-dos.zip"
[ -f "$zip" ] || fail "cpack made no zorim-$version-dos.zip"
[ "$(unzip -Z1 "$zip" | sort | tr '\n' ' ')" = "README.TXT ZORIM.EXE " ] ||
  fail "the DOS zip holds $(unzip -Z1 "$zip" | tr '\n' ' '), not README.TXT and ZORIM.EXE"
rm -rf "$work/dos-zip"
mkdir -p "$work/dos-zip"
unzip -q "$zip" -d "$work/dos-zip"
readme=$work/dos-zip/README.TXT
head -n 1 "$readme" | grep -q $'^## ZORIM.EXE for DOS\r$' || fail "README.TXT does not begin with the manual's DOS section"
grep -q 'Where to get it' "$readme" || fail "README.TXT does not say where to get ZORIM.EXE"
if grep -q $'[^\r]$' "$readme" || grep -q '^$' "$readme"; then
  fail "README.TXT has a line without CR LF"
fi
grep -q '^## zorim.exe for Windows' "$readme" && fail "README.TXT runs past the DOS section"
bash "$root/tests/dos/refusal.sh" "$work/dos-zip/ZORIM.EXE" || fail "the DOS zip's ZORIM.EXE does not run in DOSBox"
say "ok: $zip"
