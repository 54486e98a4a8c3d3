# Scenario set "ahci": readtimeout.sh behind ahci.
for m in scsi_common scsi_mod sg libata libahci ahci; do insmod /lib/modules/$m.ko; done
ctl=ahci
. /scenarios/readtimeout.sh
