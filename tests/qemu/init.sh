#!/bin/busybox sh
# /init of the QEMU guest: runs zorim against QEMU's IDE drives (the sets
# below, or the set's file /scenarios/SET.sh, which uses run and mark), marks the
# start of each run in QEMU's trace, sends the transcripts to the host as a
# tar stream on the second serial port, and reports through isa-debug-exit
# that every scenario ran.
/bin/busybox --install -s /bin
export PATH=/bin
mkdir -p /proc /sys /dev
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /out /work /tmp
# The start-up line of zorim names this release.
uname -r >/out/release
cp /UPDATE.HEX /work/
cd /work

# The transcripts keep the screen sequences, as the DOS port writes them
# always, so that both ports are held to the same expected files.
export CLICOLOR_FORCE=1

set=$(sed -n 's/.*zorim\.set=\([a-z]*\).*/\1/p' /proc/cmdline)
echo "zorim-guest: scenario set '$set'"

# The port writer, opened before a scenario locks the kernel down.
mkfifo /tmp/io.in /tmp/io.out
/bin/zorim-guest-io </tmp/io.in >/tmp/io.out &
exec 9>/tmp/io.in 8</tmp/io.out
io() {
    echo "$1 $2" >&9
    read -r ok <&8
}

# Each run begins with a numbered mark in QEMU's trace.
seq=0
mark() {
    seq=$((seq + 1))
    echo "$seq $1" >>/out/marks
    io 0x378 $seq
}

# run NAME COMMAND...: stdout, stderr and exit status of one run.
run() {
    name=$1
    shift
    echo "zorim-guest: $name: $*"
    mark $name
    timeout -s KILL 30 "$@" </dev/null >/out/$name.out 2>/out/$name.err
    echo $? >/out/$name.status
}

# A run on the terminal that is ended by SIGTERM while it waits for a key:
# the terminal settings must be the same afterwards.
run_break() {
    name=$1
    tty=/dev/ttyS0
    echo "zorim-guest: $name: zorim <$tty, then SIGTERM"
    before=$(stty -g <$tty)
    mark $name
    /bin/zorim <$tty >/out/$name.out 2>/out/$name.err &
    pid=$!
    n=0
    while ! grep -q 'Enter Target ID' /out/$name.out && [ $n -lt 150 ]; do
        sleep 0.1
        n=$((n + 1))
    done
    kill -TERM $pid
    wait $pid
    echo $? >/out/$name.status
    if [ "$(stty -g <$tty)" = "$before" ]; then echo restored; else echo changed; fi >/out/$name.tty
}

if [ -f /scenarios/$set.sh ]; then
    . /scenarios/$set.sh
else case "$set" in
secondary)
    # Drives at IDE IDs 2 and 3; nothing on the primary channel.
    run search /bin/zorim /A
    run ident3 /bin/zorim /3
    # A test mode takes a drive of another maker as far as update mode.
    run testmode3 /bin/zorim /3 /S UPDATE.HEX
    run empty1 /bin/zorim /1
    run eof /bin/zorim
    run_break break
    run user su -s /bin/sh -c '/bin/zorim /3' user
    # A kernel driver takes the channels.
    mark driver
    for m in scsi_common scsi_mod libata ata_piix; do insmod /lib/modules/$m.ko; done
    run claimed /bin/zorim /3
    # Kernel lockdown, as Secure Boot sets it.
    mount -t securityfs securityfs /sys/kernel/security
    echo integrity >/sys/kernel/security/lockdown
    run lockdown /bin/zorim /3
    ;;
primary)
    # One drive, the primary master.
    run absent1 /bin/zorim /1
    run ident0 /bin/zorim /0
    ;;
*)
    echo "zorim-guest: unknown scenario set '$set'"
    ;;
esac
fi

cat /proc/ioports >/out/ioports.txt
stty -F /dev/ttyS1 raw -echo
tar -cf /dev/ttyS1 -C /out .
sync
io 0xF4 16
poweroff -f
