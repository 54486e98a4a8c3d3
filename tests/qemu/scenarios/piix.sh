# Scenario set "piix": readtimeout.sh behind ata_piix.
for m in scsi_common scsi_mod sg libata ata_piix; do insmod /lib/modules/$m.ko; done
ctl=piix
. /scenarios/readtimeout.sh
