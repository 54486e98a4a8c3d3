# Scenario set "passthru", sourced by /init: zorim reaches QEMU's drives
# through the kernel's own drivers (ata_piix, sr, sg). QEMU gives a small
# disk at the primary master (sg0), a drive with a disc at the secondary
# master (sg1, sr0) and one without at the secondary slave (sg2, sr1).

# The ATA driver first, so that sr and sg then find the devices in bus order
# and number them the same every time.
for m in scsi_common scsi_mod libata ata_piix; do insmod /lib/modules/$m.ko; done
n=0
while [ ! -e /sys/bus/scsi/devices/1:0:1:0 ] && [ $n -lt 100 ]; do sleep 0.1; n=$((n + 1)); done
for m in cdrom sr_mod sg isofs; do insmod /lib/modules/$m.ko; done
n=0
while { [ ! -e /dev/sg2 ] || [ ! -e /dev/sr1 ]; } && [ $n -lt 100 ]; do sleep 0.1; n=$((n + 1)); done

run list /bin/zorim --list
# The drive without a disc, named by either node and by a link: it answers
# as on its ports (update mode refused with sense key 5).
run sgident /bin/zorim /dev/sg2
ln -s /dev/sr1 /dev/cdrom
run srident /bin/zorim /dev/cdrom
run sgtestmode /bin/zorim /dev/sg2 /S UPDATE.HEX
# As after sudo: the run goes on as the user, with the one right it needs.
run sudo env SUDO_UID=1000 SUDO_GID=1000 /bin/zorim /dev/sg2
# The kernel's own commands at the closing of the drive, under a mark of
# their own.
mark settle
sleep 0.5
# Refused before anything is sent.
run user su -s /bin/sh -c '/bin/zorim /dev/sg2' user
run notcd /bin/zorim /dev/sg0
run missing /bin/zorim /dev/sg9
run notdev /bin/zorim /dev/null
# A name that leads out of /dev, to a copy of the drive's node.
mknod /tmp/sg2 c $((0x$(stat -c %t /dev/sg2))) $((0x$(stat -c %T /dev/sg2)))
ln -s /tmp/sg2 /tmp/sg
run outside /bin/zorim /dev/../tmp/sg
# (The kernel's own traffic goes under marks of its own, so that each
# refusal's trace shows only what that run sent: nothing.)
mkdir -p /mnt
mark mount
mount -t iso9660 -o ro /dev/sr0 /mnt
run mounted /bin/zorim /dev/sg1
mark umount
umount /mnt

# A second zorim while the first holds the drive. The first one's output goes
# into a full pipe, so it waits at its first line, drive held, until the pipe
# is read.
mkfifo /tmp/full
exec 7<>/tmp/full
head -c 65536 /dev/zero >&7
mark first
/bin/zorim /dev/sg2 >&7 2>/out/first.err </dev/null &
pid=$!
n=0
# Until it waits in write(2) (system call 1): both nodes are open by then,
# and the kernel's own commands at the opening are sent.
while [ "$(cut -d' ' -f1 /proc/$pid/syscall 2>/dev/null)" != 1 ] && [ $n -lt 100 ]; do sleep 0.1; n=$((n + 1)); done
mark settle-first
sleep 0.5
run second /bin/zorim /dev/sr1
mark drain
cat <&7 >/tmp/drained &
cpid=$!
wait $pid
echo $? >/out/first.status
sleep 1
kill $cpid
exec 7>&-
tail -c +65537 /tmp/drained >/out/first.out

# The ports of a channel that the kernel drives: the refusal names the node.
run claimed /bin/zorim /3
