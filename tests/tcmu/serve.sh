# Serving the emulated drive in a guest, sourced by the guests' scripts of
# tcmu.sh and wine.sh: zorim-tcmu writes its trace, flash and errors under
# /out, named after the scenario, and /out goes to the host at the end.

# serve NAME SETTINGS: zorim-tcmu in the background; sets $tcmu, $sg and $sr.
serve() {
    sg= sr=
    rm -f /tmp/ready
    zorim-tcmu --trace /out/$1.trace "$2,rom-out=/out/$1.rom" >/tmp/ready 2>/out/$1.tcmu.err &
    tcmu=$!
    n=0
    while ! grep -q '^ready ' /tmp/ready 2>/dev/null && kill -0 $tcmu 2>/dev/null && [ $n -lt 200 ]; do
        sleep 0.1
        n=$((n + 1))
    done
    line=$(cat /tmp/ready)
    sg=$(echo "$line" | sed -n 's/^ready sg=\([^ ]*\) sr=.*/\1/p')
    sr=$(echo "$line" | sed -n 's/^ready sg=[^ ]* sr=\(.*\)/\1/p')
    echo "$line" >/out/$1.ready
}

# unserve NAME: SIGTERM, and the server's own status.
unserve() {
    kill -TERM $tcmu 2>/dev/null
    n=0
    while kill -0 $tcmu 2>/dev/null && [ $n -lt 600 ]; do
        sleep 0.1
        n=$((n + 1))
    done
    kill -0 $tcmu 2>/dev/null && { echo "zorim-tcmu hangs" >>/out/$1.tcmu.err; kill -KILL $tcmu; }
    wait $tcmu
    echo $? >/out/$1.tcmu.status
}

# finish WHO: what configfs still holds, then /out to the host as a tar
# stream on the second serial port, and the guest powers off.
finish() {
    ls /sys/kernel/config/target/core >/out/leftover.core 2>&1
    ls /sys/kernel/config/target/loopback >/out/leftover.loopback 2>&1
    stty -F /dev/ttyS1 raw -echo
    tar -cf /dev/ttyS1 -C /out .
    echo "$1: done"
    sync
    echo o >/proc/sysrq-trigger
    sleep 10
}
