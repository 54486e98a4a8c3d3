#!/bin/busybox sh
# /init of the kernel benchmark's guest (scripts/bench-kernel.sh): for each
# run a fresh zorim-tcmu drive, then zorim or the replay through its sg or
# sr node, started by the stopwatch at a point of the second; the times,
# transcripts and the drive's traces go to the host as a tar stream on the
# second serial port.
/bin/busybox --install -s /bin
export PATH=/bin
mkdir -p /proc /sys /dev
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /out /tmp /run/bench
uname -r >/out/release
for m in scsi_common scsi_mod cdrom sr_mod sg configfs target_core_mod uio target_core_user tcm_loop; do
    insmod /lib/modules/$m.ko || echo "zorim-bench-guest: insmod $m failed"
done
mount -t configfs configfs /sys/kernel/config
# The kernel's media polling, as in the tests.
echo 2000 >/sys/module/block/parameters/events_dfl_poll_msecs
. /serve.sh
# ROUNDS, STRATA and SETTINGS.
. /bench.conf
cp /work/FW.HEX /run/bench/

# one WAY NODE NAME PHASE-US: one timed run on a fresh drive.
one() {
    rm -f /tmp/ready
    zorim-tcmu --name bench --trace /out/$3.trace "$SETTINGS" >/tmp/ready 2>>/out/tcmu.err &
    tcmu=$!
    n=0
    while ! grep -q '^ready ' /tmp/ready 2>/dev/null && kill -0 $tcmu 2>/dev/null && [ $n -lt 200 ]; do
        sleep 0.1
        n=$((n + 1))
    done
    line=$(cat /tmp/ready)
    dev=$(echo "$line" | sed -n 's/^ready sg=\([^ ]*\) sr=\(.*\)/\1 \2/p')
    [ $2 = sg ] && dev=${dev% *} || dev=${dev#* }
    if [ -z "$dev" ]; then
        echo "$3 no-drive" >>/out/failed
    elif [ $1 = zorim ]; then
        (cd /run/bench && zorim-bench-stopwatch /out/$3.time $4 zorim $dev FW.HEX </dev/null >/out/$3.out 2>/out/$3.err)
    else
        zorim-bench-stopwatch /out/$3.time $4 zorim-bench-replay $dev /work/plan /work/FW.bin >/out/$3.out 2>&1
    fi
    unserve bench
    cat /out/bench.tcmu.status >>/out/tcmu.statuses
}

round=1
while [ $round -le $ROUNDS ]; do
    i=0
    while [ $i -lt $STRATA ]; do
        for way in "zorim sg" "zorim sr" "replay sg" "replay sr"; do
            set -- $way
            # A point drawn at random within the i-th of STRATA equal parts of the second.
            phase=$(( (i * 1000000 + RANDOM * 1000000 / 32768) / STRATA ))
            one $1 $2 $1.$2.$round.$i $phase
        done
        i=$((i + 1))
    done
    echo "zorim-bench-guest: round $round of $ROUNDS done"
    round=$((round + 1))
done
finish zorim-bench-guest
