#!/bin/bash
# setup_test.sh APPLIANCE: runs the package step of APPLIANCE with a fake
# dpkg-query and apt-get (nothing is installed for real) and checks what a
# fresh machine sees. Prints "N passed, N failed".
set -u
APPLIANCE="$1"
work="$(mktemp -d)"; trap 'rm -rf "$work"' EXIT
pass=0 fail=0
check() { # NAME CONDITION...
    local name="$1"; shift
    if "$@"; then pass=$((pass + 1)); else fail=$((fail + 1)); echo "FAIL: $name" >&2; fi
}

# The fake package database: a file of installed names.
cat > "$work/dpkg-query" <<'EOS'
#!/bin/bash
pkg="${!#}"
grep -qx "$pkg" "$FAKE_DB" && printf 'install ok installed'
EOS
# The fake apt-get logs its calls, notes whether policy-rc.d was there
# during the install, and "installs" unless told to fail.
cat > "$work/apt-get" <<'EOS'
#!/bin/bash
echo "$*" >> "$FAKE_LOG"
[[ $1 == update ]] && exit 0
[[ -e $ZEB_POLICY_RC ]] && echo "policy present" >> "$FAKE_LOG"
[[ -n ${FAKE_FAIL:-} ]] && exit 100
for a in "$@"; do [[ $a == -* || $a == install ]] || echo "$a" >> "$FAKE_DB"; done
EOS
chmod +x "$work/dpkg-query" "$work/apt-get"

# run_setup CASE: the package step in a fresh shell, as ./appliance runs it
# (set -e). Prints its exit status; output goes to $work/CASE.out.
run_setup() {
    local c="$1"
    (
        export ZEB_PACKAGES="$work/packages.txt" ZEB_DPKG_QUERY="$work/dpkg-query"
        export ZEB_APT_GET="$work/apt-get" FAKE_DB="$work/$c.db" FAKE_LOG="$work/$c.log"
        export ZEB_POLICY_RC="$work/$c.policy-rc.d"
        set -euo pipefail
        # shellcheck disable=SC1090
        source "$APPLIANCE"
        setup_packages
        echo "after set-up"
    ) > "$work/$c.out" 2>&1
    echo $?
}

printf '# comment\nalpha\n\nbeta\ngamma\n' > "$work/packages.txt"

# 1. Packages missing and a policy-rc.d that is already there: the set-up
#    installs them, leaves the file as it was and goes on.
printf 'alpha\n' > "$work/existing.db"
printf '#!/bin/sh\nexit 0\n' > "$work/existing.policy-rc.d"
rc="$(run_setup existing)"
check "existing policy: status 0" [ "$rc" = 0 ]
check "existing policy: goes on" grep -q "after set-up" "$work/existing.out"
check "existing policy: installs only what is missing" grep -qx "install -y -qq --no-install-recommends beta gamma" "$work/existing.log"
check "existing policy: file kept" grep -q 'exit 0' "$work/existing.policy-rc.d"

# 2. No policy-rc.d: one keeps the services down during the install and is
#    removed after it.
: > "$work/fresh.db"
rc="$(run_setup fresh)"
check "fresh: status 0" [ "$rc" = 0 ]
check "fresh: policy present during install" grep -q "policy present" "$work/fresh.log"
check "fresh: policy removed after" [ ! -e "$work/fresh.policy-rc.d" ]

# 3. The install fails: the set-up stops with a message that says so.
: > "$work/broken.db"
rc="$(FAKE_FAIL=1 run_setup broken)"
check "failed install: non-zero" [ "$rc" != 0 ]
check "failed install: message" grep -q "set-up failed: apt-get install of alpha beta gamma ended with status 100" "$work/broken.out"
check "failed install: no going on" bash -c "! grep -q 'after set-up' '$work/broken.out'"
check "failed install: own policy removed" [ ! -e "$work/broken.policy-rc.d" ]

# 4. Nothing missing: no package manager call at all.
printf 'alpha\nbeta\ngamma\n' > "$work/done.db"
rc="$(run_setup done)"
check "complete: status 0" [ "$rc" = 0 ]
check "complete: no apt-get" [ ! -e "$work/done.log" ]

# 5. The board's part: its own package list, then its library step; a failed
#    library step stops the set-up with a message that says so.
# run_armel CASE STEP_STATUS: setup_armel with a fake library step.
run_armel() {
    local c="$1"
    printf '#!/bin/bash\necho step >> "%s"\nexit %s\n' "$work/$c.log" "$2" > "$work/$c.step"
    chmod +x "$work/$c.step"
    (
        export ZEB_PACKAGES_ARMEL="$work/packages-armel.txt" ZEB_DPKG_QUERY="$work/dpkg-query"
        export ZEB_APT_GET="$work/apt-get" FAKE_DB="$work/$c.db" FAKE_LOG="$work/$c.log"
        export ZEB_POLICY_RC="$work/$c.policy-rc.d" ZEB_SETUP_ARMEL="$work/$c.step"
        set -euo pipefail
        # shellcheck disable=SC1090
        source "$APPLIANCE"
        setup_armel
        echo "after set-up"
    ) > "$work/$c.out" 2>&1
    echo $?
}
printf 'cross\nqemu\n' > "$work/packages-armel.txt"
printf 'alpha\nbeta\ngamma\n' > "$work/armel.db"
rc="$(run_armel armel 0)"
check "armel: status 0" [ "$rc" = 0 ]
check "armel: installs its own list" grep -qx "install -y -qq --no-install-recommends cross qemu" "$work/armel.log"
check "armel: library step after the packages" bash -c "tail -n1 '$work/armel.log' | grep -qx step"
printf 'cross\nqemu\n' > "$work/armelfail.db"
rc="$(run_armel armelfail 3)"
check "armel step fails: non-zero" [ "$rc" != 0 ]
check "armel step fails: message" grep -q "set-up failed: the armel libraries (tools/setup/setup-armel) failed" "$work/armelfail.out"
check "armel step fails: no going on" bash -c "! grep -q 'after set-up' '$work/armelfail.out'"

echo "$pass passed, $fail failed"
[ "$fail" = 0 ]
