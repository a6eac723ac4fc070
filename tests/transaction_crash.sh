#!/bin/bash
# Kills the installer at every crash point of one kind and checks, after
# each, that the next start leaves the product whole: run inside the
# sandbox, from a copy of the distribution, by Transaction_test.cpp.
#
# usage: transaction_crash.sh DIST WHAT POINTS
#   WHAT    install (answers y, n, n), decline (answers n), uninstall (-u)
#   POINTS  commands: the installer is killed (SIGKILL from a command of
#                     the list, so from outside) after each list command
#           SYSCALL:  strace injects SIGKILL at each installer process's
#                     N-th call of SYSCALL, N = 1, 2, ... until a run
#                     completes
# Prints "case ... ok" or "case ... FAIL: why" per crash point, then
# "cases N".
set -u
dist=$1 what=$2 points=$3
files=(/usr/bin/dravik /etc/dravik/dravik.conf /usr/share/doc/dravik/COPYING /usr/local/bin/dravik)

# The previous version, 0.9: another program, another configuration, a
# capability and an owner that the new version does not have.
seed_old() {
    rm -rf /var/backups/dravik-setup /usr/bin/dravik /etc/dravik /usr/share/doc/dravik /usr/local/bin/dravik
    mkdir -p /etc/dravik /usr/share/doc/dravik /usr/local/bin
    printf '#!/bin/sh\necho dravik 0.9\n' > /usr/bin/dravik
    chmod 750 /usr/bin/dravik
    chown 0:1 /usr/bin/dravik
    setcap cap_net_admin+ep /usr/bin/dravik
    printf 'speed=9600\n' > /etc/dravik/dravik.conf
    chmod 600 /etc/dravik/dravik.conf
    printf 'licence 0.9\n' > /usr/share/doc/dravik/COPYING
    printf 'local 0.9\n' > /usr/local/bin/dravik
    chmod 755 /usr/local/bin/dravik
}

# Content, mode, owner and capabilities of every product file.
listing() {
    local f
    for f in "${files[@]}"; do
        if [ -e "$f" ]; then
            printf '%s %s %s %s\n' "$f" "$(stat -c '%a %u:%g' "$f")" "$(sha256sum < "$f" | cut -c1-16)" \
                "$(getcap "$f" | awk '{print $2}')"
        else
            printf '%s absent\n' "$f"
        fi
    done
    # Nothing that a commit stages or keeps is left beside the files.
    find /usr/bin /etc/dravik /usr/share/doc/dravik /usr/local/bin -maxdepth 1 -name '.dravik-*' 2>/dev/null
}

answers() {
    case $what in
        install) printf 'ynn' ;;
        decline) printf 'n' ;;
        uninstall) printf '' ;;
    esac
}

run_installer() {   # run_installer PREFIX... : the run of WHAT
    local option=-c
    [ "$what" = uninstall ] && option=-u
    answers | "$@" ./dravik-setup "$option" > /tmp/crash-run.out 2>&1
}

cd "$dist" || exit 1
# The new version gets a capability of its own.
awk '{ print } /^\[Install\]/ { s = 1 } s && /^chmod 755 \/usr\/bin\/dravik/ { print "setcap cap_net_raw+ep /usr/bin/dravik"; s = 0 }' \
    Install.conf > /tmp/crash-Install.conf
cp /tmp/crash-Install.conf Install.conf

# What the run does when nothing kills it: before and after.
seed_old
old=$(listing)
run_installer
new=$(listing)
if [ "$old" = "$new" ] && [ "$what" != decline ]; then echo "case none FAIL: the run changed nothing"; fi

cases=0
check_case() {   # check_case NAME STATUS
    local name=$1 status=$2 recovered second
    cases=$((cases + 1))
    ./dravik-setup --recover > /tmp/crash-recover.out 2>&1
    local recover_status=$?
    recovered=$(listing)
    if [ "$recover_status" != 0 ]; then
        echo "case $name FAIL: --recover ended with $recover_status: $(cat /tmp/crash-recover.out)"
        return
    fi
    if [ "$recovered" != "$old" ] && [ "$recovered" != "$new" ]; then
        echo "case $name FAIL: status $status, mixed after recovery:"
        diff <(echo "$old") <(echo "$recovered") | sed 's/^/    old /'
        diff <(echo "$new") <(echo "$recovered") | sed 's/^/    new /'
        return
    fi
    # The next run saves what is there and, declined, puts it back: its
    # backup held that version whole (the script's cp -p keeps no
    # capabilities, so they are left out of this comparison).
    if [ -e /usr/bin/dravik ]; then
        printf 'n' | ./dravik-setup -c > /tmp/crash-second.out 2>&1
        second=$(listing)
        if [ "$(echo "$second" | cut -d' ' -f1-4)" != "$(echo "$recovered" | cut -d' ' -f1-4)" ]; then
            echo "case $name FAIL: the next run's backup and restore changed the product:"
            diff <(echo "$recovered") <(echo "$second") | sed 's/^/    /'
            return
        fi
    fi
    echo "case $name ok ($( [ "$recovered" = "$old" ] && echo old || echo new ), status $status)"
}

if [ "$points" = commands ]; then
    count=$(awk '/^\[/{s=$0; next} /^$/{s=""} s!="" && !/^#/' /tmp/crash-Install.conf | wc -l)
    section=Install
    [ "$what" = decline ] && section=Restore
    [ "$what" = uninstall ] && section=UnInstall
    n=1
    while :; do
        # kill -KILL $PPID after the n-th command of the section
        awk -v sec="[$section]" -v n="$n" '
            /^\[/ { s = ($0 == sec); k = 0; print; next }
            /^$/ { s = 0 }
            { print }
            s && !/^#/ && NF { if (++k == n) print "kill -KILL $PPID" }
        ' /tmp/crash-Install.conf > Install.conf
        grep -q 'kill -KILL' Install.conf || break
        seed_old
        run_installer
        status=$?
        cp /tmp/crash-Install.conf Install.conf
        check_case "after-command-$n" "$status"
        n=$((n + 1))
    done
else
    n=1
    while :; do
        seed_old
        # journal-write: only the writes to the journal count.
        syscall=$points filter=()
        if [ "$points" = journal-write ]; then syscall=write filter=(-P /var/lib/dravik-setup/journal); fi
        # strace counts the calls of each process apart: the N-th call of
        # the process that commits (the front end below the one that was
        # started) is killed. The list's commands make none of these calls.
        # (A sanitizer build's leak checker cannot run under ptrace.)
        run_installer env ASAN_OPTIONS=detect_leaks=0 strace -f -o /dev/null "${filter[@]}" \
          -e trace="$syscall" -e inject="$syscall":signal=KILL:when="$n"
        status=$?
        check_case "$points-$n" "$status"
        [ "$status" = 137 ] || break
        n=$((n + 1))
        [ "$n" -le 400 ] || { echo "case $points FAIL: no run completed"; break; }
    done
fi
cp /tmp/crash-Install.conf Install.conf
echo "cases $cases"
