# Shared by the script stand-ins: one line per call in the stand-ins' log.
standin_log() {
    mkdir -p /var/log/twin
    printf '%s %s\n' "$(date -u '+%Y-%m-%d %H:%M:%S')" "$*" >> /var/log/twin/standins.log
}
