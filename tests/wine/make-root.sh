#!/usr/bin/env bash
# make-root.sh DIR: the Wine guest's root filesystem, DIR/wine.sqfs: Debian's
# minimal system with Wine, a Wine prefix made by that Wine in the root, and
# drive D: a CD-ROM drive for Wine (its device, d::, is pointed at a drive
# node in the guest). Run as root (debootstrap, chroot). Steps already done
# are kept: delete DIR to start again.
set -euo pipefail
dir=$(mkdir -p "$1" && cd "$1" && pwd)
# The mirror the host's own apt uses for Debian, unless one is named.
host_mirror() {
  {
    grep -hs '^URIs:' /etc/apt/sources.list.d/*.sources | awk '{print $2}'
    sed -n 's/^deb \(\[[^]]*\] \)\{0,1\}\([^ ]*\).*/\2/p' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null
  } | grep -m 1 '/debian/\{0,1\}$' || true
}
mirror=${ZORIM_DEBIAN_MIRROR:-$(host_mirror)}
mirror=${mirror:-http://deb.debian.org/debian}
suite=${ZORIM_DEBIAN_SUITE:-bookworm}
tree=$dir/tree
say() { echo "make-root.sh: $*"; }

mounted=()
unmount_all() {
  local m
  for m in "${mounted[@]}"; do umount "$m" 2>/dev/null || true; done
  mounted=()
}
trap unmount_all EXIT
with_proc() {
  mkdir -p "$tree/proc"
  mount -t proc proc "$tree/proc"
  mounted+=("$tree/proc")
}

[ -s "$dir/wine.sqfs" ] && exit 0

if [ ! -e "$dir/.tree" ]; then
  say "debootstrap $suite (log: $dir/debootstrap.log)"
  rm -rf "$tree"
  debootstrap --variant=minbase "$suite" "$tree" "$mirror" >"$dir/debootstrap.log" 2>&1 ||
    { tail -n 20 "$dir/debootstrap.log"; exit 1; }
  touch "$dir/.tree"
fi

if [ ! -e "$dir/.wine" ]; then
  say "apt-get install wine wine64 (log: $dir/apt.log)"
  with_proc
  chroot "$tree" apt-get update -q >"$dir/apt.log" 2>&1 || { tail -n 20 "$dir/apt.log"; exit 1; }
  chroot "$tree" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends wine wine64 \
    >>"$dir/apt.log" 2>&1 || { tail -n 20 "$dir/apt.log"; exit 1; }
  chroot "$tree" apt-get clean
  unmount_all
  touch "$dir/.wine"
fi

if [ ! -e "$dir/.prefix" ]; then
  say "the Wine prefix (log: $dir/wineboot.log)"
  with_proc
  wine_env=(env HOME=/root WINEPREFIX=/root/.wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C)
  chroot "$tree" "${wine_env[@]}" /usr/lib/wine/wine64 wineboot -i >"$dir/wineboot.log" 2>&1 ||
    { tail -n 20 "$dir/wineboot.log"; exit 1; }
  # GetDriveType tells a CD/DVD drive by this key.
  chroot "$tree" "${wine_env[@]}" /usr/lib/wine/wine64 reg add 'HKLM\Software\Wine\Drives' /v d: /d cdrom /f \
    >>"$dir/wineboot.log" 2>&1
  chroot "$tree" "${wine_env[@]}" /usr/lib/wine/wineserver -w
  unmount_all
  mkdir -p "$tree/mnt/cdrom"
  ln -sfn /mnt/cdrom "$tree/root/.wine/dosdevices/d:"
  rm -rf "$tree/usr/share/doc" "$tree/usr/share/man" "$tree/usr/share/locale" "$tree/var/lib/apt/lists"/* \
    "$tree/var/cache/apt"/*.bin
  touch "$dir/.prefix"
fi

say "mksquashfs"
mksquashfs "$tree" "$dir/wine.sqfs.part" -comp zstd -Xcompression-level 3 -noappend -quiet >/dev/null
mv "$dir/wine.sqfs.part" "$dir/wine.sqfs"
say "done: $(du -h "$dir/wine.sqfs" | cut -f1)"
