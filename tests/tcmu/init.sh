#!/bin/busybox sh
# /init of the zorim-tcmu guest: loads the kernel's target modules, serves
# the emulated drive with zorim-tcmu for each scenario in /scenarios, runs
# sg3-utils and zorim against it, and sends everything to the host as a tar
# stream on the second serial port.
/bin/busybox --install -s /bin
export PATH=/bin
# zorim's screen sequences also into files, as zorim-sim writes them.
export CLICOLOR_FORCE=1
mkdir -p /proc /sys /dev
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /out /tmp
# The start-up line of zorim names this release.
uname -r >/out/release
for m in scsi_common scsi_mod cdrom sr_mod sg configfs target_core_mod uio target_core_user tcm_loop; do
    insmod /lib/modules/$m.ko || echo "zorim-tcmu-guest: insmod $m failed"
done
mount -t configfs configfs /sys/kernel/config
# The kernel's media polling, which a run must keep away from the drive.
echo 2000 >/sys/module/block/parameters/events_dfl_poll_msecs

. /serve.sh

# be24 N: N as three hexadecimal bytes, most significant first.
be24() { printf '%02x %02x %02x' $(($1 >> 16 & 255)) $(($1 >> 8 & 255)) $(($1 & 255)); }

cd /work
# Each line: NAME<TAB>NODE<TAB>SETTINGS<TAB>ARGUMENTS; NODE is sg or sr (zorim through
# that node), stopsg (zorim through the sg node, stopped and continued while
# the flash command runs), termsg (zorim through the sg node, sent SIGTERM
# while the flash command runs), heldsr (zorim through the sg node while
# another process has the block node open) or sg3 (the sg3-utils checks).
tab=$(printf '\t')
while IFS="$tab" read -r name node settings args; do
    [ -n "$name" ] || continue
    echo "zorim-tcmu-guest: $name: $node $settings $args"
    serve "$name" "$settings"
    if [ -z "$sg" ]; then
        echo "zorim-tcmu-guest: $name: the server did not get ready"
        unserve "$name"
        continue
    fi
    case $node in
    sg3)
        sg_inq $sg >/out/$name.inq 2>&1
        echo $? >/out/$name.inq.status
        # The whole flash, in one READ BUFFER.
        sg_raw -r 0x80000 -o /out/$name.readbuf $sg 3c 01 80 00 00 00 08 00 00 00 >/out/$name.readbuf.log 2>&1
        echo $? >/out/$name.readbuf.status
        # Update mode, the image staged in 32 KiB blocks, the flash command.
        {
            sg_raw $sg 3b 01 30 00 00 00 00 00 00 00
            size=$(wc -c </work/stage.bin)
            off=0
            while [ $off -lt $size ]; do
                dd if=/work/stage.bin of=/tmp/block bs=32768 skip=$((off / 32768)) count=1 2>/dev/null
                len=$(wc -c </tmp/block)
                sg_raw -s $len -i /tmp/block $sg 3b 01 ff $(be24 $off) $(be24 $len) 00 || echo "block $off failed"
                off=$((off + len))
            done
            sg_raw $sg 3b 01 42 00 00 00 00 00 00 00
            echo "flash: $?"
        } >/out/$name.writebuf.log 2>&1
        ;;
    stopsg)
        mkdir -p /run/$name
        cp /work/*.HEX /run/$name/
        cd /run/$name
        timeout -s KILL 45 zorim $sg $args </dev/null >/out/$name.out 2>/out/$name.err &
        run=$!
        n=0
        while ! grep -q 'Now code updating' /out/$name.out && [ $n -lt 300 ]; do
            sleep 0.1
            n=$((n + 1))
        done
        # Into the flash, which lasts 3 s; the stop outlasts it.
        sleep 0.5
        pid=$(pidof zorim)
        if [ -n "$pid" ] && kill -STOP $pid; then
            sleep 4
            if grep -q '^State:.*stopped' /proc/$pid/status; then echo stopped; else grep '^State:' /proc/$pid/status; fi >/out/$name.stop
            kill -CONT $pid
        else
            echo "zorim was not running at the flash" >/out/$name.stop
        fi
        wait $run
        echo $? >/out/$name.status
        cd /work
        ;;
    heldsr)
        # Another process has the block node open (plain, not exclusive):
        # sg_raw opens the node, then waits for its data on a FIFO that
        # nobody writes. zorim, named by the sg node, must find and name it.
        mkfifo /tmp/$name.fifo
        sg_raw -s 512 -i /tmp/$name.fifo $sr 3b 01 ff 00 00 00 00 02 00 00 >/dev/null 2>&1 &
        holder=$!
        n=0
        while ! ls -l /proc/$holder/fd 2>/dev/null | grep -q "$sr\$" && [ $n -lt 100 ]; do
            sleep 0.1
            n=$((n + 1))
        done
        echo $holder >/out/$name.holder
        before=$(wc -l </out/$name.trace)
        mkdir -p /run/$name
        cp /work/*.HEX /run/$name/
        cd /run/$name
        timeout -s KILL 60 zorim $sg $args </dev/null >/out/$name.out 2>/out/$name.err
        echo $? >/out/$name.status
        tail -n +$((before + 1)) /out/$name.trace >/out/$name.after
        kill $holder
        wait $holder
        rm -f /tmp/$name.fifo
        cd /work
        ;;
    termsg)
        mkdir -p /run/$name
        cp /work/*.HEX /run/$name/
        cd /run/$name
        timeout -s KILL 300 zorim $sg $args </dev/null >/out/$name.out 2>/out/$name.err &
        run=$!
        n=0
        while ! grep -q 'Now code updating' /out/$name.out && [ $n -lt 300 ]; do
            sleep 0.1
            n=$((n + 1))
        done
        sleep 1
        pid=$(pidof zorim)
        if [ -n "$pid" ] && kill -TERM $pid; then echo sent; else echo "zorim was not running at the flash"; fi >/out/$name.stop
        wait $run
        echo $? >/out/$name.status
        cd /work
        ;;
    *)
        dev=$sg
        [ "$node" = sr ] && dev=$sr
        mkdir -p /run/$name
        cp /work/*.HEX /run/$name/
        cd /run/$name
        timeout -s KILL 300 zorim $dev $args </dev/null >/out/$name.out 2>/out/$name.err
        echo $? >/out/$name.status
        [ ! -f ROMREAD.DAT ] || cp ROMREAD.DAT /out/$name.romread
        cd /work
        ;;
    esac
    unserve "$name"
done </scenarios

# A server's end: killed outright it leaves its drive behind, which the next
# start of that name takes away; a stopped server still holds its drive, so
# another of its name is refused; SIGHUP, SIGQUIT and SIGPIPE end a server as
# SIGTERM does. Each step's outcome goes to /out/life.*.
if [ -e /life ]; then
    # start NAME: a server in the background, $pid; its ready line in /out/life.NAME.ready.
    start() {
        # Not a ready line left by the last server of this name: the shell
        # may look before the new one's output has truncated the file.
        rm -f /out/life.$1.ready
        zorim-tcmu --name $1 cpu=2 >/out/life.$1.ready 2>>/out/life.$1.err &
        pid=$!
        n=0
        while ! grep -q '^ready ' /out/life.$1.ready && kill -0 $pid 2>/dev/null && [ $n -lt 200 ]; do
            sleep 0.1
            n=$((n + 1))
        done
    }
    # ended NAME: the server's status once it has ended (at most 20 s).
    ended() {
        n=0
        while kill -0 $pid 2>/dev/null && [ $n -lt 200 ]; do
            sleep 0.1
            n=$((n + 1))
        done
        kill -0 $pid 2>/dev/null && { kill -KILL $pid; echo "hangs" >>/out/life.$1.err; }
        wait $pid
        echo $? >>/out/life.$1.status
    }
    start left
    kill -KILL $pid
    wait $pid
    ls /sys/kernel/config/target/core/user_0 >/out/life.left.behind 2>&1
    start left
    kill -STOP $pid
    timeout -s KILL 20 zorim-tcmu --name left cpu=2 >/dev/null 2>/out/life.twice.err
    echo $? >/out/life.twice.status
    kill -CONT $pid
    kill -HUP $pid
    ended left
    for sig in QUIT PIPE; do
        start $sig
        kill -$sig $pid
        ended $sig
    done
fi

finish zorim-tcmu-guest
