# Scenario set "readtimeout", sourced by /init after the drive's controller
# driver (piix.sh, ahci.sh): QEMU's DVD drive on a block backend whose every
# read takes 30 s. A READ with a 5 s timeout, through the sg node and through
# the block node: libata resets the drive and ends the command as CHECK with
# sense of its own, which the transport must judge timed out.
load() { for m in "$@"; do insmod /lib/modules/$m.ko || echo "zorim-guest: insmod $m failed"; done; }
n=0
while [ ! -e /dev/sg0 ] && [ $n -lt 300 ]; do sleep 0.1; n=$((n + 1)); done
run "$ctl-sg" /bin/zorim-guest-timeout /dev/sg0 5000
load cdrom sr_mod
n=0
while [ ! -e /dev/sr0 ] && [ $n -lt 300 ]; do sleep 0.1; n=$((n + 1)); done
run "$ctl-sr" /bin/zorim-guest-timeout /dev/sr0 5000
dmesg | grep -i "ata\|sr0\|timeout\|reset" >/out/$ctl.dmesg
