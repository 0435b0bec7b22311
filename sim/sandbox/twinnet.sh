# The twin's network (sourced by sim/sandbox/twin). The twin's eth0 is one end
# of a veth pair; the other end, lan0, lives in the twin's LAN: a second
# sandbox with its own network namespace where test peers run (NTP servers,
# SNMP manager, mail server, browser...). Nothing connects the LAN to the
# host's network, so no route leaves the machine. Host loopback ports can be
# forwarded into the twin (twin-forward).

ZEB_LAN_ADDR4=192.168.46.1/16
ZEB_LAN_ADDR6=fd00:46::1/64
# host port -> twin port: web (https), SNMP, NTP, telnet
ZEB_FORWARDS=(tcp:8443:443 udp:1161:161 udp:1123:123 tcp:2323:23)

# twin_pid_of_first INFOFILE BWRAPPID: host pid of the first program of a
# sandbox (the child of bwrap's pid 1), from bwrap's --info-fd output.
twin_first_pid() {
    local info="$1" bw="$2" n child pid
    for ((n = 0; n < 200; n++)); do
        child="$(sed -n 's/.*"child-pid": *\([0-9]*\).*/\1/p' "$info" 2>/dev/null)"
        if [[ -n $child ]]; then
            pid="$(awk '{print $1}' "/proc/$child/task/$child/children" 2>/dev/null)"
            [[ -n $pid ]] && { echo "$pid"; return 0; }
        fi
        kill -0 "$bw" 2>/dev/null || return 1
        sleep 0.05
    done
    return 1
}

# twin_lan_start DIR STATE: starts the LAN sandbox (not in a subshell: it
# dies with its parent); sets LAN_PID and records "pid start" in STATE/lan.
# Its root tree is DIR/lan (host /usr read-only, true host time), in a user
# namespace of its own like the twin's.
twin_lan_start() {
    local state="$2" lan="$1/lan" pid
    # The LAN keeps nothing across runs: a tree that is not the LAN root's
    # own (made before it had a user namespace) is made again.
    if [[ ! -d $lan || -L $lan || $(stat -c %u "$lan") != "$ZEB_ID_BASE" ]]; then
        rm -rf --one-file-system "$lan"
        install -d -m 0755 -o "$ZEB_ID_BASE" -g "$ZEB_ID_BASE" "$lan"
    fi
    twin_inside "$lan" "" twin_lan_prepare /dst || { twin_log "the LAN's tree could not be made"; return 1; }
    twin_cap_prefix
    twin_userns_cmd
    local -a bw=("${ZEB_USERNS[@]}" bwrap --unshare-ipc --unshare-pid --unshare-net --unshare-uts
                 --unshare-cgroup-try --die-with-parent --new-session --hostname lan)
    local c
    for c in "${ZEB_DROP_CAPS[@]}"; do bw+=(--cap-drop "$c"); done
    bw+=(--bind-fd "$lan" / --ro-bind /usr /usr --proc /proc --ro-bind /proc/sys /proc/sys
         --bind /proc/sys/net /proc/sys/net --dev /dev --clearenv
         --setenv PATH /usr/sbin:/usr/bin:/sbin:/bin --setenv HOME /root --setenv LANG C.UTF-8
         --chdir / --info-fd 3)
    setsid "${bw[@]}" -- "${ZEB_CAP_PREFIX[@]}" /bin/sh -c 'ip link set lo up; exec sleep infinity' \
        3>"$state/lan.info" </dev/null >/dev/null 2>"$state/lan.err" 9>&- &
    ZEB_LAN_BWRAP=$!
    pid="$(twin_first_pid "$state/lan.info" "$ZEB_LAN_BWRAP")" || { twin_log "the LAN did not start"; return 1; }
    echo "$pid $(awk '{print $22}' "/proc/$pid/stat")" > "$state/lan"
    LAN_PID="$pid"
}

twin_lan_stop() {
    [[ -n ${ZEB_LAN_BWRAP:-} ]] && kill "$ZEB_LAN_BWRAP" 2>/dev/null
    ZEB_LAN_BWRAP=""
}

# twin_net_attach TWINPID LANPID MAC: the veth pair eth0 (twin) / lan0 (LAN).
twin_net_attach() {
    local tpid="$1" lpid="$2" mac="$3"
    ip link add lan0 netns "$lpid" type veth peer name eth0 address "$mac" netns "$tpid" || return 1
    nsenter --target "$lpid" --net sh -c "ip addr add $ZEB_LAN_ADDR4 dev lan0 &&
        ip -6 addr add $ZEB_LAN_ADDR6 dev lan0 nodad 2>/dev/null; ip link set lan0 up"
}

# twin_mac DIR: a stable, locally administered MAC address per twin.
twin_mac() {
    local h
    h="$(printf '%s' "$1" | md5sum | cut -c1-10)"
    printf '02:%s:%s:%s:%s:%s\n' "${h:0:2}" "${h:2:2}" "${h:4:2}" "${h:6:2}" "${h:8:2}"
}

ZEB_FORWARD_PID=""
# twin_forward_start TWINPID STATE: forwards ZEB_FORWARDS into the twin.
twin_forward_start() {
    local tpid="$1" state="$2"
    "$SELF_DIR/twin-forward" "$tpid" "${ZEB_FORWARDS[@]}" > "$state/forwards" 2>>"$state/forward.err" 9>&- &
    ZEB_FORWARD_PID=$!
    sleep 0.3
}

twin_forward_stop() {
    [[ -n $ZEB_FORWARD_PID ]] && kill "$ZEB_FORWARD_PID" 2>/dev/null
    ZEB_FORWARD_PID=""
}
