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
#   twin/run                                   per-boot state: clock, reboot, pids
# The twin's own programs (/twin/bin, /twin/lib, /twin/standins) are not in
# the tree: they are served read-only from the launcher's staging directory
# (the build's install), which the twin cannot change.
#
# The host never follows a name inside the tree: the tree belongs to the
# twin, which may have put a link, a FIFO or a huge file anywhere in it.
# Everything the launcher writes there (flashing, updates, per-boot files,
# GPIO levels at power-up) is done by twin_inside: a sandbox in the twin's
# user namespace with the tree mounted at /dst, where the launcher's own
# scripts act as the twin's root. Single files are read or written from the
# host through twintree.py (openat2 beneath the tree's root, no links).

ZEB_SANDBOX_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ZEB_TWIN_SRC="${ZEB_TWIN_SRC:-$(cd "$ZEB_SANDBOX_DIR/../.." && pwd)}"

# Debian's static busybox, unpacked by ./appliance's set-up (it has telnetd).
ZEB_STATIC_BUSYBOX="${ZEB_STATIC_BUSYBOX:-/var/cache/zeb/busybox-static}"

# The twin's user namespace: its ids 0..65535 are the host's 100000..165535
# (no host account lives there), so root and the packages' system users of
# the copied /etc/passwd exist inside, and none of them is anybody on the
# host. The root tree belongs to the twin's root (host id 100000).
ZEB_ID_BASE=100000
ZEB_ID_COUNT=65536

# Bounds of every sandbox (twinlimits.py): tasks, memory (bytes), CPUs.
ZEB_TWIN_TASKS="${ZEB_TWIN_TASKS:-1024}"
ZEB_TWIN_MEMORY="${ZEB_TWIN_MEMORY:-$((2 << 30))}"
ZEB_TWIN_CPUS="${ZEB_TWIN_CPUS:-$(( $(nproc) > 1 ? $(nproc) - 1 : 1 ))}"
# Size of the twin's writable /dev (device sockets, shared memory).
ZEB_DEV_SIZE=$((8 << 20))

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

# The twin's programs served from the staging directory (read-only).
ZEB_STAGED_DIRS=(twin/bin twin/lib twin/standins)

# Capabilities the twin's processes never have, even as the namespace's own.
# CAP_SYS_TIME, CAP_SYS_BOOT and CAP_SYS_MODULE keep clock, power and kernel
# away; CAP_SYS_ADMIN would allow remounting /proc/sys, /usr or the staged
# programs writable; the rest are kernel interfaces a time server has no use
# for (raw I/O, device nodes, kernel log, accounting, audit, BPF, MAC policy,
# immutable files, resource overrides).
# Name and number (linux/capability.h) of each.
ZEB_DROP_CAP_TABLE=(CAP_SYS_TIME:25 CAP_SYS_BOOT:22 CAP_SYS_MODULE:16 CAP_SYS_ADMIN:21
                    CAP_SYS_RAWIO:17 CAP_MKNOD:27 CAP_SYSLOG:34 CAP_SYS_PACCT:20
                    CAP_AUDIT_CONTROL:30 CAP_AUDIT_WRITE:29 CAP_AUDIT_READ:37 CAP_MAC_ADMIN:33
                    CAP_MAC_OVERRIDE:32 CAP_BPF:39 CAP_PERFMON:38 CAP_SYS_TTY_CONFIG:26
                    CAP_BLOCK_SUSPEND:36 CAP_CHECKPOINT_RESTORE:40 CAP_WAKE_ALARM:35
                    CAP_LINUX_IMMUTABLE:9 CAP_SYS_RESOURCE:24 CAP_LEASE:28)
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

# ZEB_USERNS: put before bwrap: a new user namespace with the twin's id map,
# its bounds and system call filter (twin-userns).
twin_userns_cmd() {
    ZEB_USERNS=("$ZEB_SANDBOX_DIR/twin-userns" --map "$ZEB_ID_BASE" "$ZEB_ID_COUNT"
                --tasks "$ZEB_TWIN_TASKS" --memory "$ZEB_TWIN_MEMORY" --cpus "$ZEB_TWIN_CPUS" --seccomp --)
}

twin_log() { printf '%s: %s\n' "${ZEB_TWIN_PROG:-twin}" "$*" >&2; }

# twin_tree ROOT CMD ARGS: file access beneath the tree's root (twintree.py).
twin_tree() { "$ZEB_SANDBOX_DIR/twintree.py" "$@"; }

# ---- run inside the twin's user namespace (twin_inside) -------------------
# These functions write into ROOT as the twin's root would; they are called
# with ROOT=/dst in the sandbox of twin_inside, never on the host.

# twin_make_base ROOT: directories, top-level links and the host's base /etc.
twin_make_base() {
    local root="$1" d
    for d in bin sbin lib lib32 lib64 libx32; do
        if [[ -L /$d && ! -e $root/$d && ! -L $root/$d ]]; then
            ln -s "$(readlink /$d)" "$root/$d"
        fi
    done
    mkdir -p "$root"/{etc,var/log/twin,var/lib,var/tmp,var/spool,ram,zebapp/bin,cfg,root,run,home,dev,proc,usr/lib/modules,mnt}
    mkdir -p "$root"/twin/{bin,lib,standins,run,real,sysdev,host} "$root"/sys/{class/net,devices/virtual/net}
    [[ -d $root/tmp ]] || mkdir "$root/tmp"
    chmod 1777 "$root/tmp"
    mkdir -p "$root/run/lock"
    [[ -e $root/var/run || -L $root/var/run ]] || ln -s ../run "$root/var/run"
    [[ -e $root/var/lock || -L $root/var/lock ]] || ln -s ../run/lock "$root/var/lock"
    local -a copy=()
    for d in "${ZEB_HOST_ETC[@]}"; do
        if [[ -e /etc/$d && ! -e $root/etc/$d && ! -L $root/etc/$d ]]; then
            copy+=("/etc/$d")
        fi
    done
    # Owned by the twin's root: the host's owners are nobody inside.
    ((${#copy[@]} == 0)) || cp -R --preserve=mode,timestamps,links "${copy[@]}" "$root/etc/" 2>/dev/null || true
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
    twin_make_accounts "$root"
    twin_make_gpio_missing "$root"
}

# The device's own login: the operator account whose login program is the
# menu. Its password field holds a crypt(3) hash written by zebapp from the
# device password (in /etc/passwd itself, no shadow entry); until then it
# is locked ("*"). Its group may write the daemon's log.
ZEB_USER=zeb
ZEB_USER_ID=1100
ZEB_USER_HOME=/tmp/zebhome
ZEB_USER_SHELL=/zebapp/bin/zebmenu

# twin_make_accounts ROOT: the zeb group and account when the copied base
# lacks them (ids: the first free from ZEB_USER_ID), the menu as a login shell.
twin_make_accounts() {
    local root="$1" id
    if ! grep -q "^$ZEB_USER:" "$root/etc/group"; then
        id="$(awk -F: -v id="$ZEB_USER_ID" '{ used[$3] = 1 } END { while (id in used) id++; print id }' "$root/etc/group")"
        printf '%s:x:%s:\n' "$ZEB_USER" "$id" >> "$root/etc/group"
        [[ ! -f $root/etc/gshadow ]] || printf '%s:*::\n' "$ZEB_USER" >> "$root/etc/gshadow"
    fi
    if ! grep -q "^$ZEB_USER:" "$root/etc/passwd"; then
        id="$(awk -F: -v id="$ZEB_USER_ID" '{ used[$3] = 1 } END { while (id in used) id++; print id }' "$root/etc/passwd")"
        printf '%s:*:%s:%s:ZEB user:%s:%s\n' "$ZEB_USER" "$id" \
            "$(awk -F: -v u="$ZEB_USER" '$1 == u { print $3 }' "$root/etc/group")" \
            "$ZEB_USER_HOME" "$ZEB_USER_SHELL" >> "$root/etc/passwd"
    fi
    grep -qx "$ZEB_USER_SHELL" "$root/etc/shells" 2>/dev/null || echo "$ZEB_USER_SHELL" >> "$root/etc/shells"
}

# twin_gpio_value FILE 0|1: the level into a value file. A regular file is
# written in place (the daemon keeps its value files open and re-reads them,
# as on sysfs); anything else in its place (a link, a FIFO, a file with a
# second name) is removed and the file made anew, never written through.
twin_gpio_value() {
    if [[ -f $1 && ! -L $1 && $(stat -c %h -- "$1") == 1 ]]; then
        printf '%s\n' "$2" 1<>"$1" && truncate -s 2 "$1" && return 0
    fi
    rm -f "$1"
    printf '%s\n' "$2" > "$1"
}

# twin_make_gpio ROOT: the sysfs-like GPIO tree with all lines exported.
# Files other than the values are removed before they are written: a link
# in their place is replaced, never written through.
twin_make_gpio() {
    local g="$1/sys/class/gpio" n
    local -a dirs=() files=("$g/export" "$g/unexport") values=()
    for n in "${ZEB_GPIO_LINES[@]}"; do
        dirs+=("$g/gpio$n"); files+=("$g/gpio$n/direction"); values+=("$g/gpio$n/value")
    done
    mkdir -p "${dirs[@]}"
    rm -f "${files[@]}"
    : > "$g/export"; : > "$g/unexport"
    for n in "${ZEB_GPIO_LINES[@]}"; do
        if [[ -n ${ZEB_GPIO_INPUT_DEFAULT[$n]:-} ]]; then
            echo in > "$g/gpio$n/direction"
            twin_gpio_value "$g/gpio$n/value" "${ZEB_GPIO_INPUT_DEFAULT[$n]}"
        else
            echo out > "$g/gpio$n/direction"
            twin_gpio_value "$g/gpio$n/value" 0
        fi
    done
    chmod a+rw "${files[@]}" "${values[@]}"
}

twin_make_gpio_missing() {
    [[ -f $1/sys/class/gpio/gpio119/value && ! -L $1/sys/class/gpio/gpio119/value ]] || twin_make_gpio "$1"
}

# twin_gpio_boot ROOT: at power-up the outputs are low; inputs keep their
# level (a held button stays held across a reset).
twin_gpio_boot() {
    local g="$1/sys/class/gpio" n
    twin_make_gpio_missing "$1"
    local -a dirs=() values=()
    for n in "${ZEB_GPIO_LINES[@]}"; do
        [[ -n ${ZEB_GPIO_INPUT_DEFAULT[$n]:-} ]] || { dirs+=("$g/gpio$n/direction"); values+=("$g/gpio$n/value"); }
    done
    mkdir -p "$g"/gpio{66,69,71,84,116,122}
    rm -f "${dirs[@]}"
    for n in "${ZEB_GPIO_LINES[@]}"; do
        if [[ -z ${ZEB_GPIO_INPUT_DEFAULT[$n]:-} ]]; then
            echo out > "$g/gpio$n/direction"
            twin_gpio_value "$g/gpio$n/value" 0
        fi
    done
    chmod a+rw "${dirs[@]}" "${values[@]}"
}

# twin_fill ROOT flash|update: the staged image (/stage) into the tree. A
# flash takes all of it; an update (a later start, like a firmware update of
# the device) replaces programs and pages and keeps the configuration and
# data the twin already has under etc, cfg, var and ram.
twin_fill() {
    local root="$1" mode="$2" d
    local -a ex=() keep=()
    for d in "${ZEB_STAGED_DIRS[@]}"; do ex+=("--exclude=./$d"); done
    if [[ $mode == flash ]]; then
        twin_make_base "$root"
        tar -C /stage "${ex[@]}" --exclude=.keep -cf - . \
            | tar -C "$root" --keep-directory-symlink --no-same-owner -xf -
    else
        for d in etc cfg var ram; do [[ -e /stage/$d ]] && keep+=("./$d"); done
        tar -C /stage "${ex[@]}" --exclude=./etc --exclude=./cfg --exclude=./var --exclude=./ram \
            --exclude=.keep -cf - . | tar -C "$root" --keep-directory-symlink --no-same-owner -xf -
        if ((${#keep[@]})); then
            tar -C /stage --exclude=.keep -cf - "${keep[@]}" \
                | tar -C "$root" --keep-directory-symlink --no-same-owner --skip-old-files -xf - 2>/dev/null || true
        fi
        twin_make_base "$root"
    fi
}

# twin_prepare_boot ROOT: fresh per-boot state (clock offset 0, no reboot),
# outputs low, the preload list, the files the stand-ins are mounted on.
twin_prepare_boot() {
    local root="$1" run="$1/twin/run" f rel lib
    twin_make_base "$root"
    rm -rf "$run"; mkdir -p "$run"
    # The virtual clock's shared page; all zero means "no offset".
    truncate -s 4096 "$run/clock"
    chmod 644 "$run/clock"
    # The twin's crystal (docs/twin.md): ZEB_TWIN_CLOCK="freq_ppm -12.5\nseed 3";
    # without it the clock library's defaults (+35 ppm) apply.
    if [[ -n ${ZEB_TWIN_CLOCK:-} ]]; then printf '%b\n' "$ZEB_TWIN_CLOCK" > "$run/clock.osc"; fi
    twin_gpio_boot "$root"
    rm -f "$root/etc/ld.so.preload"
    local -a preload=()
    for lib in libzebvclock.so libzebmii.so libzebdevpreload.so; do
        [[ -f /stage/twin/lib/$lib ]] && preload+=("/twin/lib/$lib")
    done
    ((${#preload[@]} == 0)) || printf '%s\n' "${preload[@]}" > "$root/etc/ld.so.preload"
    [[ -d /stage/twin/standins ]] || return 0
    while IFS= read -r -d '' f; do
        rel="/${f#/stage/twin/standins/}"
        twin_resolve_dir "${rel%/*}"
        twin_is_host_path "$ZEB_DIR" && continue
        mkdir -p "$root$ZEB_DIR"
        [[ -e $root$ZEB_DIR/${rel##*/} || -L $root$ZEB_DIR/${rel##*/} ]] || : > "$root$ZEB_DIR/${rel##*/}"
    done < <(find /stage/twin/standins \( -type f -o -type l \) -print0)
}

# twin_lan_prepare ROOT: the LAN's tree (base files, its own host name).
twin_lan_prepare() {
    mkdir -p "$1/etc"
    [[ -e $1/etc/hostname || -L $1/etc/hostname ]] || echo lan > "$1/etc/hostname"
    twin_make_base "$1"
    rm -f "$1/etc/ld.so.preload"
}

# ---- on the host --------------------------------------------------------------

# twin_inside ROOT STAGE FUNCTION ARGS...: runs FUNCTION of this file with
# ROOT mounted at /dst (and STAGE read-only at /stage) as the twin's root in
# its own user namespace: links in the tree lead at most into this scratch
# sandbox (host /usr and /etc read-only, nothing else), and nothing of the
# tree is executed.
twin_inside() {
    local root="$1" stage="$2" d
    shift 2
    twin_userns_cmd
    local -a sb=("${ZEB_USERNS[@]}" bwrap --unshare-ipc --unshare-pid --unshare-net --unshare-uts
                 --die-with-parent --new-session --tmpfs / --ro-bind /usr /usr --ro-bind /etc /etc
                 --dev /dev --proc /proc --tmpfs /tmp --bind-fd "$root" /dst
                 --ro-bind-fd "$ZEB_SANDBOX_DIR" "$ZEB_SANDBOX_DIR")
    [[ -z $stage ]] || sb+=(--ro-bind-fd "$stage" /stage)
    for d in bin sbin lib lib32 lib64 libx32; do [[ -L /$d ]] && sb+=(--symlink "$(readlink /$d)" "/$d"); done
    sb+=(--clearenv --setenv PATH /usr/sbin:/usr/bin:/sbin:/bin --setenv LANG C.UTF-8 --chdir /)
    [[ -z ${ZEB_TWIN_CLOCK:-} ]] || sb+=(--setenv ZEB_TWIN_CLOCK "$ZEB_TWIN_CLOCK")
    sb+=(-- /bin/bash -c 'source "$0" && "$@"' "$ZEB_SANDBOX_DIR/twinlib.sh" "$@")
    "${sb[@]}" </dev/null
}

# twin_private_dir DIR: DIR (the launcher's, holding a tree) closed to every
# host user but root: nobody else can reach a setuid file the twin plants in
# its tree.
twin_private_dir() {
    chown 0:0 "$1"
    chmod 0700 "$1"
}

# twin_stage BUILD STAGE: the image to flash, made fresh by the launcher in
# its own directory: rootfs/ and the build's install.
twin_stage() {
    local build="$1" stage="$2" d
    rm -rf --one-file-system "$stage"
    mkdir -p "$stage"
    if [[ -d $ZEB_TWIN_SRC/rootfs ]]; then
        tar -C "$ZEB_TWIN_SRC/rootfs" --exclude=.keep -cf - . | tar -C "$stage" --no-same-owner -xf -
    fi
    [[ -z $build ]] || twin_install "$build" "$stage"
    for d in "${ZEB_STAGED_DIRS[@]}"; do mkdir -p "$stage/$d"; done
    chmod -R go-w,a+rX "$stage"
}

# twin_flash ROOT BUILD STAGE: a new root tree from a fresh stage. ROOT must
# not exist: a flash never goes into a tree the twin has had.
twin_flash() {
    local root="$1" build="$2" stage="$3"
    if [[ -e $root || -L $root ]]; then
        twin_log "flash: $root exists"
        return 1
    fi
    install -d -m 0755 -o "$ZEB_ID_BASE" -g "$ZEB_ID_BASE" "$root"
    twin_stage "$build" "$stage"
    twin_inside "$root" "$stage" twin_fill /dst flash
}

# twin_update ROOT BUILD STAGE: a later start of a kept tree: a fresh stage,
# the tree updated from inside.
twin_update() {
    local root="$1" build="$2" stage="$3"
    twin_stage "$build" "$stage"
    twin_inside "$root" "$stage" twin_fill /dst update
}

# Directories of the tree the sandbox mounts on or the launcher looks into;
# none may be a link when the twin boots (nothing of the twin runs then).
ZEB_TREE_DIRS=(etc twin twin/run twin/bin twin/lib twin/standins twin/real twin/sysdev twin/host sys sys/class
               sys/class/gpio usr usr/lib usr/lib/modules var var/log zebapp zebapp/bin tmp dev proc run)

# twin_check_tree ROOT: 0 if none of those directories is or passes a link.
twin_check_tree() {
    local root="$1" d n
    local -a paths=()
    for d in "${ZEB_TREE_DIRS[@]}"; do paths+=("/$d"); done
    for n in "${ZEB_GPIO_LINES[@]}"; do paths+=("/sys/class/gpio/gpio$n"); done
    if ! twin_tree "$root" nolinks "${paths[@]}"; then
        twin_log "root tree damaged: a directory of the launcher is a symbolic link or missing (./appliance reset re-flashes)"
        return 1
    fi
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

# twin_boot_prepare ROOT STAGE: the per-boot files (from inside), then the
# check of the directories the sandbox mounts on.
twin_boot_prepare() {
    twin_inside "$1" "$2" twin_prepare_boot /dst || return 1
    twin_check_tree "$1"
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

# twin_hostname ROOT: the twin's host name from its /etc/hostname (read
# beneath the tree, bounded, letters, digits, dots and dashes only).
twin_hostname() {
    local h
    h="$(twin_tree "$1" read /etc/hostname 256 2>/dev/null | head -n1)"
    [[ $h =~ ^[A-Za-z0-9][A-Za-z0-9.-]{0,62}$ ]] || h=zeb
    printf '%s\n' "$h"
}

# twin_bwrap_args ROOT STAGE: fills the array ZEB_BWRAP with the user
# namespace launcher and the sandbox's options. Caller adds its own binds,
# then "--" and the command.
twin_bwrap_args() {
    local root="$1" stage="$2" d
    twin_userns_cmd
    # Root of its own user namespace: the appliance's system users (ntpsec,
    # Debian-snmp, www-data...) exist inside, and every capability left is
    # the namespace's, not the host's; the ones in ZEB_DROP_CAPS are not
    # even that.
    ZEB_BWRAP=("${ZEB_USERNS[@]}" bwrap --unshare-ipc --unshare-pid --unshare-net --unshare-uts
        --unshare-cgroup-try --die-with-parent --new-session)
    local c
    for c in "${ZEB_DROP_CAPS[@]}"; do ZEB_BWRAP+=(--cap-drop "$c"); done
    ZEB_BWRAP+=(--hostname "$(twin_hostname "$root")"
        --bind-fd "$root" /
        --ro-bind /usr /usr
        --bind-fd "$root//usr/lib/modules" /usr/lib/modules
        --proc /proc --ro-bind /proc/sys /proc/sys --bind /proc/sys/net /proc/sys/net)
    # /dev: a small tmpfs (the twin puts its device sockets there) with the
    # usual nodes bound in, and the pseudo-terminals of a devpts of its own
    # (bwrap's device tree, read-only in /twin/sysdev).
    ZEB_BWRAP+=(--dev /twin/sysdev --remount-ro /twin/sysdev --size "$ZEB_DEV_SIZE" --tmpfs /dev)
    for d in null zero full random urandom tty; do ZEB_BWRAP+=(--dev-bind "/dev/$d" "/dev/$d"); done
    ZEB_BWRAP+=(--symlink /twin/sysdev/pts /dev/pts --symlink pts/ptmx /dev/ptmx)
    ZEB_BWRAP+=(--dir /dev/shm --symlink /proc/self/fd /dev/fd --symlink /proc/self/fd/0 /dev/stdin
        --symlink /proc/self/fd/1 /dev/stdout --symlink /proc/self/fd/2 /dev/stderr)
    for d in "${ZEB_STAGED_DIRS[@]}"; do ZEB_BWRAP+=(--ro-bind-fd "$stage/$d" "/$d"); done
    ZEB_BWRAP+=(--tmpfs /twin/real --ro-bind /usr/bin/busybox /twin/real/busybox)
    # Debian's dynamic busybox lacks telnetd; its static build has it but is
    # blind to the preloaded clock, so it serves only the applets the dynamic
    # one lacks (see sim/standins/busybox_wrap.c).
    if [[ -x $ZEB_STATIC_BUSYBOX ]]; then
        ZEB_BWRAP+=(--ro-bind-fd "$ZEB_STATIC_BUSYBOX" /twin/real/busybox-static)
    fi
    ZEB_BWRAP+=(--remount-ro /twin/real
        --clearenv
        --setenv PATH /twin/bin:/zebapp/bin:/usr/sbin:/usr/bin:/sbin:/bin
        --setenv HOME /root --setenv USER root --setenv LOGNAME root
        --setenv TERM "${TERM:-xterm}" --setenv LANG C.UTF-8
        --setenv ZEB_TWIN 1
        # Sanitizer builds run with the twin's preload libraries ahead of
        # their runtime; the runtime's link-order check would refuse that.
        --setenv ASAN_OPTIONS "verify_asan_link_order=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}")
    # The preload libraries: the virtual clock, the PHY model of eth0 and
    # the device sockets for unmodified programs (ntpd's reference clock).
    local lib preload=()
    for lib in libzebvclock.so libzebmii.so libzebdevpreload.so; do
        [[ -f $stage/twin/lib/$lib ]] && preload+=("/twin/lib/$lib")
    done
    ((${#preload[@]} == 0)) || ZEB_BWRAP+=(--setenv LD_PRELOAD "${preload[*]}")
    twin_standin_args "$root" "$stage"
}

# twin_standin_args ROOT STAGE: every file STAGE/twin/standins/<path>
# replaces <path> in the twin. A stand-in for a host file that is a symbolic
# link (insmod -> kmod) cannot be mounted over the link without hiding the
# link's target too, so such a directory is mirrored: a tmpfs with links to
# the host's entries (the host directory is visible under /twin/host) and
# the stand-ins bound in. Stand-ins for paths of the tree are mounted on the
# files twin_prepare_boot made; a path of the tree with a link on the way is
# skipped.
twin_standin_args() {
    local root="$1" sdir="$2/twin/standins" f rel dir name
    [[ -d $sdir ]] || return 0
    local -A mirror=() inmirror=() deep=()
    local -a direct=() tree=()
    while IFS= read -r -d '' f; do
        rel="/${f#"$sdir"/}"
        twin_resolve_dir "${rel%/*}"
        dir="$ZEB_DIR"
        name="${rel##*/}"
        if twin_is_host_path "$dir" && [[ ! -d $dir ]]; then
            # A directory the host lacks (a data file of the device under
            # /usr): its nearest existing ancestor is mirrored and the
            # missing directories are made in the mirror.
            local anc="$dir"
            while [[ ! -d $anc ]]; do anc="${anc%/*}"; done
            mirror[$anc]=1
            deep[$rel]="$f"
        elif twin_is_host_path "$dir"; then
            if [[ -f $dir/$name && ! -L $dir/$name ]]; then
                direct+=("$f" "$dir/$name")
            else
                mirror[$dir]=1
                inmirror[$dir/$name]="$f"
            fi
        else
            tree+=("$f" "$dir/$name")
        fi
    done < <(find "$sdir" \( -type f -o -type l \) -print0 | sort -z)
    local i
    for ((i = 0; i < ${#tree[@]}; i += 2)); do
        if twin_tree "$root" nolinks "${tree[i+1]}"; then
            direct+=("${tree[i]}" "${tree[i+1]}")
        else
            twin_log "stand-in ${tree[i+1]} skipped: a symbolic link in the tree"
        fi
    done
    local d e p
    ((${#mirror[@]} == 0)) || ZEB_BWRAP+=(--tmpfs /twin/host)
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
            [[ ${p%/*} == "$d" ]] && ZEB_BWRAP+=(--ro-bind-fd "${inmirror[$p]}" "$p")
        done
        local sub
        for p in "${!deep[@]}"; do
            [[ $p == "$d"/* ]] || continue
            sub="${p%/*}"
            ZEB_BWRAP+=(--dir "$sub" --ro-bind-fd "${deep[$p]}" "$p")
        done
        ZEB_BWRAP+=(--remount-ro "$d")
    done
    for ((i = 0; i < ${#direct[@]}; i += 2)); do
        ZEB_BWRAP+=(--ro-bind-fd "${direct[i]}" "${direct[i+1]}")
    done
}
