# Scenario set "stacks", sourced by /init: QEMU's drive behind AHCI, USB mass
# storage, UAS and virtio-scsi, under Debian's generic kernel. Each holds a
# disc: QEMU's SCSI drive refuses any command it does not know with "no
# medium" (sense key 2) when it has none.

load() { for m in "$@"; do insmod /lib/modules/$m.ko || echo "zorim-guest: insmod $m failed"; done; }
# wait_nodes N: until there are N sg nodes.
wait_nodes() {
    n=0
    while [ "$(ls /dev/ | grep -c '^sg[0-9]')" -lt "$1" ] && [ $n -lt 300 ]; do sleep 0.1; n=$((n + 1)); done
}
# sg_of DRIVER: the sg node of the drive whose nearest bound driver above
# its SCSI host is DRIVER (ahci, usb-storage, uas, virtio_scsi).
sg_of() {
    for d in /sys/class/scsi_generic/sg*; do
        p=$(readlink -f "$d/device")
        p=${p%/host*}
        while [ "$p" != /sys ] && [ ! -e "$p/driver" ]; do p=${p%/*}; done
        [ "$(basename "$(readlink -f "$p/driver")")" = "$1" ] && echo "/dev/${d##*/}"
    done
}

# The sg driver first, then one controller at a time, so that the nodes are
# numbered the same every time. The UAS device waits for its driver.
load scsi_common scsi_mod sg
load libata libahci ahci
wait_nodes 1
load usb-common usbcore usb-storage xhci-hcd xhci-pci
wait_nodes 2
load uas
wait_nodes 3
load virtio_ring virtio virtio_scsi virtio_pci_modern_dev virtio_pci_legacy_dev virtio_pci
wait_nodes 4

# Without the CD/DVD driver each drive has its sg node alone, which zorim
# drives through the node's own write()/read() interface.
run list-sg /bin/zorim --list
# (run sets $name.)
for stack in ahci:ahci usb-bot:usb-storage usb-uas:uas virtio:virtio_scsi; do
    on=${stack%%:*}
    node=$(sg_of "${stack#*:}")
    echo "$node" >/out/$on.node
    [ -n "$node" ] || continue
    # A drive that the kernel has not sent a command beyond INQUIRY may
    # still hold the UNIT ATTENTION of its reset: the first update mode
    # meets it.
    run $on-sg-first /bin/zorim "$node" /S UPDATE.HEX
    run $on-sg /bin/zorim "$node" /S UPDATE.HEX
    run $on-sg-foreign /bin/zorim "$node" UPDATE.HEX
done

# Through sudo the run goes on as the user, whom the kernel no longer lets
# use the sg node's interface: refused before anything is sent.
run sudo-sg env SUDO_UID=1000 SUDO_GID=1000 /bin/zorim "$(cat /out/ahci.node)" /S UPDATE.HEX

# With it, the commands go through the block node.
load cdrom sr_mod
n=0
while [ "$(ls /dev/ | grep -c '^sr[0-9]')" -lt 4 ] && [ $n -lt 300 ]; do sleep 0.1; n=$((n + 1)); done
run list /bin/zorim --list
for on in ahci usb-bot usb-uas virtio; do
    node=$(cat /out/$on.node)
    [ -n "$node" ] || continue
    run $on /bin/zorim "$node" /S UPDATE.HEX
    run $on-foreign /bin/zorim "$node" UPDATE.HEX
done
