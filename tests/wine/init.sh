#!/bin/busybox sh
# /init of the Wine guest: loads the modules, mounts the Debian root with
# Wine (/dev/vda, squashfs) under a tmpfs overlay, puts /payload into it as
# /opt/zorim and runs /opt/zorim/run.sh there.
/bin/busybox --install -s /bin
export PATH=/bin
mkdir -p /proc /sys /dev /lower /rw /newroot
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
# The ATA driver first: QEMU's own drive is then sr0, the served ones follow.
for m in $(cat /modules.order); do insmod /lib/modules/$m.ko || echo "zorim-wine-guest: insmod $m failed"; done
n=0
while { [ ! -b /dev/vda ] || [ ! -b /dev/sr0 ]; } && [ $n -lt 100 ]; do sleep 0.1; n=$((n + 1)); done
mount -t squashfs -o ro /dev/vda /lower
mount -t tmpfs -o size=768m tmpfs /rw
mkdir -p /rw/upper /rw/work
mount -t overlay overlay -o lowerdir=/lower,upperdir=/rw/upper,workdir=/rw/work /newroot
mount -t proc proc /newroot/proc
mount -t sysfs sysfs /newroot/sys
mount -t devtmpfs devtmpfs /newroot/dev
mkdir -p /newroot/dev/shm /newroot/dev/pts /newroot/opt/zorim
mount -t tmpfs tmpfs /newroot/dev/shm
mount -t devpts devpts /newroot/dev/pts
mount -t tmpfs tmpfs /newroot/tmp
mount -t configfs configfs /newroot/sys/kernel/config
cp -a /payload/. /newroot/opt/zorim/
chroot /newroot /opt/zorim/bin/busybox sh /opt/zorim/run.sh
echo "zorim-wine-guest: run.sh ended without powering off"
echo o >/proc/sysrq-trigger
sleep 10
