# Shared pieces of the twin's launchers (run-in-sandbox, twin): flashing a
# root tree and building the bubblewrap command line that turns it into a
# sandboxed appliance. Sourced by bash scripts; uses no global state besides
# the variables it documents.
#
# Root tree layout (as on the device's flash, plus /twin):
#   etc var ram tmp zebapp cfg root run home   the twin's own, writable
#   usr/lib/modules                            the twin's /lib/modules
#                                              (/lib -> usr/lib as on the host)
#   sys/class/gpio                             plain-file GPIO tree
#   twin/bin twin/lib twin/standins            the twin's own tools
#   twin/run                                   per-boot state: clock, reboot, pids

ZEB_TWIN_SRC="${ZEB_TWIN_SRC:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"

# Debian's static busybox, unpacked by ./appliance's set-up (it has telnetd).
ZEB_STATIC_BUSYBOX="${ZEB_STATIC_BUSYBOX:-/var/cache/zeb/busybox-static}"

# GPIO lines of the board: line and default value ("" = output, starts 0).
# Inputs: 80 = test-mode jumper, 119 = reset button, both high when idle.
ZEB_GPIO_LINES=(66 69 71 80 84 116 119 122)
declare -A ZEB_GPIO_INPUT_DEFAULT=([80]=1 [119]=1)

# Files of a normal system that programs inside the twin rely on; copied from
# the host at flash time. Secrets (shadow) are not copied but generated.
ZEB_HOST_ETC=(passwd group nsswitch.conf host.conf gai.conf ld.so.cache ld.so.conf
              ld.so.conf.d services protocols networks ethertypes rpc login.defs pam.d
              pam.conf security alternatives ssl ca-certificates shells environment
              inputrc mime.types magic magic.mime localtime timezone)

# Capabilities the twin's processes never have. CAP_SYS_TIME, CAP_SYS_BOOT
# and CAP_SYS_MODULE keep clock, power and kernel of the host untouched;
# CAP_SYS_ADMIN would allow remounting /proc/sys or /usr writable; the rest
# reach the host's kernel (raw I/O, device nodes, kernel log, accounting,
# audit, BPF, MAC policy).
# Name and number (linux/capability.h) of each.
ZEB_DROP_CAP_TABLE=(CAP_SYS_TIME:25 CAP_SYS_BOOT:22 CAP_SYS_MODULE:16 CAP_SYS_ADMIN:21
                    CAP_SYS_RAWIO:17 CAP_MKNOD:27 CAP_SYSLOG:34 CAP_SYS_PACCT:20
                    CAP_AUDIT_CONTROL:30 CAP_AUDIT_WRITE:29 CAP_AUDIT_READ:37 CAP_MAC_ADMIN:33
                    CAP_MAC_OVERRIDE:32 CAP_BPF:39 CAP_PERFMON:38 CAP_SYS_TTY_CONFIG:26
                    CAP_BLOCK_SUSPEND:36 CAP_CHECKPOINT_RESTORE:40 CAP_WAKE_ALARM:35)
ZEB_DROP_CAPS=() ZEB_DROP_CAP_NUMBERS=""
for _c in "${ZEB_DROP_CAP_TABLE[@]}"; do
    ZEB_DROP_CAPS+=("${_c%%:*}")
    ZEB_DROP_CAP_NUMBERS+="${ZEB_DROP_CAP_NUMBERS:+,}${_c##*:}"
done
unset _c

# ZEB_CAP_PREFIX: put before every command started in the twin. bubblewrap
# drops the capabilities from the process but leaves the bounding set full;
# without the bounding set a root process that changes its securebits could
# regain them at its next execve.
twin_cap_prefix() {
    local c bset=""
    for c in "${ZEB_DROP_CAPS[@]}"; do bset+="${bset:+,}-${c#CAP_}"; done
    ZEB_CAP_PREFIX=(/usr/bin/setpriv --bounding-set "${bset,,}" --)
}

twin_log() { printf '%s: %s\n' "${ZEB_TWIN_PROG:-twin}" "$*" >&2; }

# twin_make_base ROOT: directories, top-level links and the host's base /etc.
twin_make_base() {
    local root="$1" d
    mkdir -p "$root"
    for d in bin sbin lib lib32 lib64 libx32; do
        if [[ -L /$d && ! -e $root/$d && ! -L $root/$d ]]; then
            ln -s "$(readlink /$d)" "$root/$d"
        fi
    done
    mkdir -p "$root"/{etc,var/log/twin,var/lib,var/tmp,var/spool,ram,zebapp/bin,cfg,root,run,home,dev,proc,usr/lib/modules,mnt}
    mkdir -p "$root"/twin/{bin,lib,standins,run,real} "$root"/sys/{class/net,devices/virtual/net}
    install -d -m 1777 "$root/tmp"
    mkdir -p "$root/run/lock"
    [[ -e $root/var/run || -L $root/var/run ]] || ln -s ../run "$root/var/run"
    [[ -e $root/var/lock || -L $root/var/lock ]] || ln -s ../run/lock "$root/var/lock"
    local -a copy=()
    for d in "${ZEB_HOST_ETC[@]}"; do
        if [[ -e /etc/$d && ! -e $root/etc/$d && ! -L $root/etc/$d ]]; then
            copy+=("/etc/$d")
        fi
    done
    ((${#copy[@]} == 0)) || cp -a "${copy[@]}" "$root/etc/"
    # Accounts without the host's password hashes: every account locked.
    if [[ ! -e $root/etc/shadow && ! -L $root/etc/shadow ]]; then
        awk -F: '{ printf "%s:*:19000:0:99999:7:::\n", $1 }' "$root/etc/passwd" > "$root/etc/shadow"
        chmod 640 "$root/etc/shadow"
    fi
    if [[ ! -e $root/etc/gshadow && ! -L $root/etc/gshadow ]]; then
        awk -F: '{ printf "%s:*::%s\n", $1, $4 }' "$root/etc/group" > "$root/etc/gshadow"
        chmod 640 "$root/etc/gshadow"
    fi
    [[ -e $root/etc/hosts || -L $root/etc/hosts ]] || printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' > "$root/etc/hosts"
    [[ -e $root/etc/hostname || -L $root/etc/hostname ]] || echo zeb > "$root/etc/hostname"
    [[ -e $root/etc/resolv.conf || -L $root/etc/resolv.conf ]] || : > "$root/etc/resolv.conf"
    [[ -e $root/etc/mtab || -L $root/etc/mtab ]] || ln -s ../proc/self/mounts "$root/etc/mtab"
    # Without systemd in the twin, nss lookups stay on files.
    [[ -L $root/etc/nsswitch.conf ]] || sed -i 's/[[:space:]]systemd//g' "$root/etc/nsswitch.conf" 2>/dev/null || true
    twin_make_gpio_missing "$root"
}

# twin_make_gpio ROOT: the sysfs-like GPIO tree with all lines exported.
# Files are removed before they are written: a link the twin left in their
# place is replaced, never written through.
twin_make_gpio() {
    local g="$1/sys/class/gpio" n
    twin_check_tree "$1" >/dev/null 2>&1 || [[ ! -e $1/twin ]] || return 1
    local -a dirs=() files=("$g/export" "$g/unexport")
    for n in "${ZEB_GPIO_LINES[@]}"; do
        dirs+=("$g/gpio$n"); files+=("$g/gpio$n/direction" "$g/gpio$n/value")
    done
    mkdir -p "${dirs[@]}"
    rm -f "${files[@]}"
    : > "$g/export"; : > "$g/unexport"
    for n in "${ZEB_GPIO_LINES[@]}"; do
        if [[ -n ${ZEB_GPIO_INPUT_DEFAULT[$n]:-} ]]; then
            echo in > "$g/gpio$n/direction"
            echo "${ZEB_GPIO_INPUT_DEFAULT[$n]}" > "$g/gpio$n/value"
        else
            echo out > "$g/gpio$n/direction"
            echo 0 > "$g/gpio$n/value"
        fi
    done
    chmod a+rw "${files[@]}"
}

# twin_flash ROOT BUILD: a complete root tree: base, rootfs/, installed build.
twin_flash() {
    local root="$1" build="$2"
    twin_make_base "$root"
    if [[ -d $ZEB_TWIN_SRC/rootfs ]]; then
        tar -C "$ZEB_TWIN_SRC/rootfs" --exclude=.keep -cf - . \
            | tar -C "$root" --keep-directory-symlink --no-same-owner -xf -
    fi
    if [[ -n $build ]]; then
        twin_install "$build" "$root"
    fi
}

# Directories of the root tree the host-side launcher writes into. The twin
# is root inside its tree and could replace any of them with a symbolic link
# to a host path; the launcher refuses such a tree instead of following it.
ZEB_TREE_DIRS=(etc twin twin/run twin/bin twin/lib twin/standins twin/real sys sys/class
               sys/class/gpio usr usr/lib usr/lib/modules var var/log zebapp zebapp/bin tmp dev proc run)

# twin_check_tree ROOT: 0 if none of the launcher's directories is a link.
twin_check_tree() {
    local root="$1" d n
    [[ ! -L $root ]] || { twin_log "root tree $root is a symbolic link"; return 1; }
    for d in "${ZEB_TREE_DIRS[@]}"; do
        if [[ -L $root/$d ]]; then
            twin_log "root tree damaged: /$d is a symbolic link (./appliance reset re-flashes)"
            return 1
        fi
    done
    for n in "${ZEB_GPIO_LINES[@]}"; do
        if [[ -L $root/sys/class/gpio/gpio$n ]]; then
            twin_log "root tree damaged: GPIO $n is a symbolic link"
            return 1
        fi
    done
}

# twin_install BUILD PREFIX: cmake --install. A partial build (one engineer's
# targets only, or a component that does not build) still gives a usable
# tree: when the whole install stops at a missing file, every folder of the
# build is installed on its own, and what is missing is reported, not fatal.
twin_install() {
    local build="$1" prefix="$2" err f
    err="$(mktemp)"
    if ! cmake --install "$build" --prefix "$prefix" >/dev/null 2>"$err"; then
        : > "$err"
        while IFS= read -r -d '' f; do
            cmake -DCMAKE_INSTALL_LOCAL_ONLY=1 -DCMAKE_INSTALL_PREFIX="$prefix" -P "$f" >/dev/null 2>>"$err" || true
        done < <(find "$build" -name cmake_install.cmake -not -path '*/_deps/*' -print0)
        [[ -s $err ]] && twin_log "warning: install incomplete: $(grep -m1 -i -A1 'error' "$err" | tr '\n' ' ')"
    fi
    rm -f "$err"
}

# twin_boot_prepare ROOT: fresh per-boot state (clock offset 0, no reboot).
twin_boot_prepare() {
    local run="$1/twin/run"
    twin_check_tree "$1" || return 1
    rm -rf "$run"; mkdir -p "$run"
    # The virtual clock's shared page; all zero means "no offset".
    truncate -s 4096 "$run/clock"
    chmod 644 "$run/clock"
}

# twin_resolve_dir DIR: sets ZEB_DIR to the directory DIR (absolute, inside
# the twin) names, with the host's top-level links (/sbin -> usr/sbin)
# resolved. No subshell: it runs once per stand-in at every boot.
twin_resolve_dir() {
    local dir="$1" top="${1#/}" link
    top="/${top%%/*}"
    if [[ -L $top ]]; then
        link="$(readlink "$top")"
        [[ $link == /* ]] || link="/$link"
        dir="$link${dir#"$top"}"
    fi
    ZEB_DIR="$dir"
}

# twin_is_host_path PATH: true for paths that come read-only from the host.
twin_is_host_path() { [[ $1 == /usr || $1 == /usr/* ]]; }

# twin_bwrap_args ROOT: fills the array ZEB_BWRAP with the sandbox's options.
# Caller adds its own binds, then "--" and the command.
twin_bwrap_args() {
    local root="$1" host
    host="$(head -n1 "$root/etc/hostname" 2>/dev/null || echo zeb)"
    # Real root without a user namespace, so that the appliance's system
    # users (ntpsec, Debian-snmp, www-data...) exist inside; what keeps the
    # host safe is the set of capabilities dropped here (ZEB_DROP_CAPS).
    ZEB_BWRAP=(bwrap --unshare-ipc --unshare-pid --unshare-net --unshare-uts
        --unshare-cgroup-try --die-with-parent --new-session)
    local c
    for c in "${ZEB_DROP_CAPS[@]}"; do ZEB_BWRAP+=(--cap-drop "$c"); done
    ZEB_BWRAP+=(--hostname "${host:-zeb}"
        --bind "$root" /
        --ro-bind /usr /usr
        --bind "$root/usr/lib/modules" /usr/lib/modules
        --proc /proc --ro-bind /proc/sys /proc/sys --bind /proc/sys/net /proc/sys/net
        --dev /dev
        --ro-bind /usr/bin/busybox /twin/real/busybox
        --clearenv
        --setenv PATH /twin/bin:/zebapp/bin:/usr/sbin:/usr/bin:/sbin:/bin
        --setenv HOME /root --setenv USER root --setenv LOGNAME root
        --setenv TERM "${TERM:-xterm}" --setenv LANG C.UTF-8
        --setenv ZEB_TWIN 1
        # Sanitizer builds run with the twin's preload libraries ahead of
        # their runtime; the runtime's link-order check would refuse that.
        --setenv ASAN_OPTIONS "verify_asan_link_order=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}")
    # Debian's dynamic busybox lacks telnetd; its static build has it but is
    # blind to the preloaded clock, so it serves only the applets the dynamic
    # one lacks (see sim/standins/busybox_wrap.c).
    if [[ -x $ZEB_STATIC_BUSYBOX ]]; then
        ZEB_BWRAP+=(--ro-bind "$ZEB_STATIC_BUSYBOX" /twin/real/busybox-static)
    fi
    # The preload libraries: the virtual clock and the PHY model of eth0.
    local lib preload=()
    for lib in libzebvclock.so libzebmii.so; do
        [[ -f $root/twin/lib/$lib ]] && preload+=("/twin/lib/$lib")
    done
    rm -f "$root/etc/ld.so.preload"
    if ((${#preload[@]})); then
        ZEB_BWRAP+=(--setenv LD_PRELOAD "${preload[*]}")
        printf '%s\n' "${preload[@]}" > "$root/etc/ld.so.preload"
    fi
    twin_standin_args "$root"
}

# twin_standin_args ROOT: every file ROOT/twin/standins/<path> replaces
# <path> in the twin. A stand-in for a host file that is a symbolic link
# (insmod -> kmod) cannot be mounted over the link without hiding the link's
# target too, so such a directory is mirrored: a tmpfs with links to the
# host's entries (the host directory is visible under /twin/host) and the
# stand-ins bound in.
twin_standin_args() {
    local root sdir f rel dir name
    root="$(readlink -f "$1")"
    sdir="$root/twin/standins"
    [[ -d $sdir ]] || return 0
    local -A mirror=() inmirror=()
    local -a direct=()
    while IFS= read -r -d '' f; do
        rel="/${f#"$sdir"/}"
        twin_resolve_dir "${rel%/*}"
        dir="$ZEB_DIR"
        name="${rel##*/}"
        if twin_is_host_path "$dir"; then
            if [[ -f $dir/$name && ! -L $dir/$name ]]; then
                direct+=("$f" "$dir/$name")
            else
                mirror[$dir]=1
                inmirror[$dir/$name]="$f"
            fi
        else
            # Only below directories of the tree that are not links.
            if [[ -e $root$dir && $(readlink -f "$root$dir") != "$root$dir" ]] || [[ -L $root$dir/$name ]]; then
                twin_log "stand-in $dir/$name skipped: a symbolic link in the tree"
                continue
            fi
            mkdir -p "$root$dir"
            [[ -e $root$dir/$name ]] || : > "$root$dir/$name"
            direct+=("$f" "$dir/$name")
        fi
    done < <(find "$sdir" \( -type f -o -type l \) -print0 | sort -z)
    local d e p
    for d in "${!mirror[@]}"; do
        ZEB_BWRAP+=(--ro-bind "$d" "/twin/host$d" --tmpfs "$d")
        # One listing of the host directory: type, name, link target.
        local type ename target
        while IFS=$'\t' read -r -d '' type ename target; do
            e="$d/$ename"
            [[ -n ${inmirror[$e]:-} ]] && continue
            if [[ $type == l ]]; then
                ZEB_BWRAP+=(--symlink "$target" "$e")
            else
                ZEB_BWRAP+=(--symlink "/twin/host$e" "$e")
            fi
        done < <(find "$d" -mindepth 1 -maxdepth 1 -printf '%y\t%f\t%l\0')
        for p in "${!inmirror[@]}"; do
            [[ ${p%/*} == "$d" ]] && ZEB_BWRAP+=(--ro-bind "${inmirror[$p]}" "$p")
        done
        ZEB_BWRAP+=(--remount-ro "$d")
    done
    local i
    for ((i = 0; i < ${#direct[@]}; i += 2)); do
        ZEB_BWRAP+=(--ro-bind "${direct[i]}" "${direct[i+1]}")
    done
}

# twin_update ROOT BUILD: a later start of a persistent twin, like a firmware
# update of the device: programs, pages and twin tools are replaced by the
# current build; configuration and data (etc, cfg, var, ram) that the twin
# already has are kept, new files there are added.
twin_update() {
    local root="$1" build="$2" stage
    stage="$(mktemp -d "${TMPDIR:-/tmp}/zeb-stage.XXXXXX")"
    if [[ -d $ZEB_TWIN_SRC/rootfs ]]; then
        tar -C "$ZEB_TWIN_SRC/rootfs" --exclude=.keep -cf - . | tar -C "$stage" -xf -
    fi
    if [[ -n $build ]]; then
        twin_install "$build" "$stage"
    fi
    local -a keep=() d
    for d in etc cfg var ram; do [[ -e $stage/$d ]] && keep+=("./$d"); done
    # The tree has been the twin's: unpack with the twin's view of it, so
    # that no link in it can lead a write out to the host.
    twin_check_tree "$root" || { rm -rf "$stage" "$stage.err"; return 1; }
    # The tree is mounted at /dst of an otherwise empty sandbox that runs
    # the host's tar with the host's /etc: an absolute link in the tree ends
    # in the sandbox's scratch root, and nothing of the twin is executed.
    local -a sb=(bwrap --unshare-ipc --unshare-pid --unshare-net --unshare-uts --die-with-parent
                 --tmpfs / --ro-bind /usr /usr --ro-bind /etc /etc --dev /dev --bind "$root" /dst)
    for d in bin sbin lib lib64; do [[ -L /$d ]] && sb+=(--symlink "$(readlink /$d)" "/$d"); done
    for d in "${ZEB_DROP_CAPS[@]}"; do sb+=(--cap-drop "$d"); done
    sb+=(--)
    tar -C "$stage" -cf - --exclude=./etc --exclude=./cfg --exclude=./var --exclude=./ram . \
        | "${sb[@]}" tar -C /dst --keep-directory-symlink --no-same-owner -xf -
    if ((${#keep[@]})); then
        tar -C "$stage" -cf - "${keep[@]}" \
            | "${sb[@]}" tar -C /dst --keep-directory-symlink --no-same-owner --skip-old-files -xf - 2>/dev/null || true
    fi
    rm -rf "$stage" "$stage.err"
    twin_make_base "$root"
}

# twin_gpio_boot ROOT: at power-up the outputs are low; inputs keep their
# level (a held button stays held across a reset).
twin_gpio_boot() {
    local g="$1/sys/class/gpio" n
    twin_make_gpio_missing "$1"
    local -a outs=()
    for n in "${ZEB_GPIO_LINES[@]}"; do
        [[ -n ${ZEB_GPIO_INPUT_DEFAULT[$n]:-} ]] || outs+=("$g/gpio$n/direction" "$g/gpio$n/value")
    done
    rm -f "${outs[@]}"
    for n in "${ZEB_GPIO_LINES[@]}"; do
        if [[ -z ${ZEB_GPIO_INPUT_DEFAULT[$n]:-} ]]; then
            echo out > "$g/gpio$n/direction"
            echo 0 > "$g/gpio$n/value"
        fi
    done
    chmod a+rw "${outs[@]}"
}

twin_make_gpio_missing() {
    [[ -f $1/sys/class/gpio/gpio119/value ]] || twin_make_gpio "$1"
}
