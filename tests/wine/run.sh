# The Wine guest's runs, in its Debian root: zorim.exe under Wine names the
# drive D:, whose device (Wine's dosdevices/d::) is pointed at the drive of
# each run. Each line of /opt/zorim/scenarios: NAME<TAB>NODE<TAB>SETTINGS<TAB>
# ARGUMENTS; NODE wine serves a drive with zorim-tcmu for the run, which
# zorim.exe is given as D: before the arguments; with NODE qemu, D: is QEMU's
# own drive (sr0), SETTINGS is "-" and the arguments are all there is. Everything goes to the
# host as a tar stream on the second serial port.
z=/opt/zorim
mkdir -p $z/applets
$z/bin/busybox --install -s $z/applets
export PATH=/usr/bin:/bin:/usr/sbin:/sbin:$z/bin:$z/applets
export HOME=/root WINEPREFIX=/root/.wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C
# zorim's screen sequences also into files, as zorim-sim writes them.
export CLICOLOR_FORCE=1
wine=/usr/lib/wine/wine64
mkdir -p /out /run
# No media polling by the kernel: on Windows the program's exclusive lock
# keeps the system's polling away from the drive, but Wine has no such lock
# and cannot stop Linux's.
echo 0 >/sys/module/block/parameters/events_dfl_poll_msecs
. $z/serve.sh
drive=$WINEPREFIX/dosdevices/d::

# Wine's services once, for every run: its mount manager reads drive D: as
# it starts, and QEMU's drive is D: then.
ln -sfn /dev/sr0 "$drive"
/usr/lib/wine/wineserver -p
timeout 300 $wine cmd /c exit >/out/wine-start.log 2>&1
echo $? >/out/wine-start.status

tab=$(printf '\t')
while IFS="$tab" read -r name node settings args; do
    [ -n "$name" ] || continue
    echo "zorim-wine-guest: $name: $node $settings $args"
    if [ "$node" = wine ]; then
        serve "$name" "$settings"
        if [ -z "$sr" ]; then
            echo "zorim-wine-guest: $name: the server did not get ready"
            unserve "$name"
            continue
        fi
        ln -sfn "$sr" "$drive"
    else
        ln -sfn /dev/sr0 "$drive"
    fi
    mkdir -p /run/$name
    cp $z/work/* /run/$name/
    cd /run/$name
    # stdout into a file: Wine's console on a tty writes cursor sequences,
    # and its services keep a pipe open.
    [ "$node" != wine ] || args="D: $args"
    timeout -s KILL 300 $wine $z/zorim.exe $args </dev/null >/out/$name.out 2>/out/$name.err
    echo $? >/out/$name.status
    [ ! -f ROMREAD.DAT ] || cp ROMREAD.DAT /out/$name.romread
    cd /
    [ "$node" != wine ] || unserve "$name"
done <$z/scenarios

/usr/lib/wine/wineserver -k
finish zorim-wine-guest
