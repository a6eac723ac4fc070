#!/bin/bash
# Kills the installer at every crash point of one kind and checks, after
# each, that the next start leaves the product whole: run inside the
# sandbox, from a copy of the distribution, by Transaction_test.cpp.
#
# usage: transaction_crash.sh DIST WHAT POINTS [MODE]
#   WHAT    install (answers y, n, n), decline (answers n), uninstall (-u)
#   POINTS  commands: the installer is killed (SIGKILL from a command of
#                     the list, so from outside) after each list command
#           backup:   the same after each command of [Backup] (install)
#           SYSCALL:  strace injects SIGKILL at each installer process's
#                     N-th call of SYSCALL, N = 1, 2, ... until a run
#                     completes
#           undo-SYSCALL: the commit's last renameat fails (EIO), so the
#                     commit undoes what it took; SIGKILL at its N-th call
#                     of SYSCALL as above. A kill that struck the undo (the
#                     journal says "undoing") must leave, after --recover,
#                     the previous version whole and a recovery that says
#                     the undo was finished
#   MODE    transaction (--transaction, the default here): the front end
#           is killed, and the result must be one version whole;
#           plain: the lists run on the system itself and every process of
#           the installer is killed at once, as by a power cut; the next
#           start (--recover, or a declined run for every other point)
#           must repair it with one line: the previous version whole after
#           an install or a restore, nothing left after an uninstall.
# Prints "case ... ok" or "case ... FAIL: why" per crash point, then
# "cases N".
set -u
dist=$1 what=$2 points=$3 mode=${4:-transaction}
# Scratch files of this table alone (tables may run side by side).
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
option_mode=--transaction
[ "$mode" = plain ] && option_mode=""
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
    answers | "$@" ./dravik-setup "$option" $option_mode > $scratch/crash-run.out 2>&1
}

cd "$dist" || exit 1
# The new version gets a capability of its own.
awk '{ print } /^\[Install\]/ { s = 1 } s && /^chmod 755 \/usr\/bin\/dravik/ { print "setcap cap_net_raw+ep /usr/bin/dravik"; s = 0 }' \
    Install.conf > $scratch/crash-Install.conf
cp $scratch/crash-Install.conf Install.conf

# What the run does when nothing kills it: before and after.
seed_old
old=$(listing)
run_installer
new=$(listing)
if [ "$old" = "$new" ] && [ "$what" != decline ]; then echo "case none FAIL: the run changed nothing"; fi

cases=0
# Set for undo-SYSCALL: the failing renameat; per case, whether the kill
# struck the undo; how many did.
fail_at="" undoing=0 undo_cases=0
# Without capabilities: the script's own restore (cp -p) keeps none.
plain_listing() { listing | cut -d' ' -f1-4; }

check_case() {   # check_case NAME STATUS
    local name=$1 status=$2 recovered second
    cases=$((cases + 1))
    if [ "$mode" = plain ]; then
        check_plain_case "$name" "$status"
        return
    fi
    ./dravik-setup --recover > $scratch/crash-recover.out 2>&1
    local recover_status=$?
    recovered=$(listing)
    if [ "$recover_status" != 0 ]; then
        echo "case $name FAIL: --recover ended with $recover_status: $(cat $scratch/crash-recover.out)"
        return
    fi
    # A failed commit is never rolled forward: killed in its undo, the
    # recovery finishes the undo and says so; not killed, it undid itself.
    if [ "$undoing" = 1 ] || { [ -n "$fail_at" ] && [ "$status" != 137 ]; }; then
        if [ "$recovered" != "$old" ]; then
            echo "case $name FAIL: status $status, the failed commit did not leave the previous version:"
            diff <(echo "$old") <(echo "$recovered") | sed 's/^/    /'
            return
        fi
        if grep -q 'all of it is in place' $scratch/crash-recover.out $scratch/crash-run.out; then
            echo "case $name FAIL: a failed commit is said to be complete: $(cat $scratch/crash-recover.out)"
            return
        fi
        local said='The system was left as it was.' where=$scratch/crash-run.out
        [ "$undoing" = 1 ] && said='Recovery: the failed installation was undone; the system was left as it was.' &&
            where=$scratch/crash-recover.out
        if ! grep -qF "$said" $where; then
            echo "case $name FAIL: status $status, not said: $said"
            sed 's/^/    said: /' $where
            return
        fi
        [ "$undoing" = 1 ] && undo_cases=$((undo_cases + 1))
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
        printf 'n' | ./dravik-setup -c > $scratch/crash-second.out 2>&1
        second=$(listing)
        if [ "$(echo "$second" | cut -d' ' -f1-4)" != "$(echo "$recovered" | cut -d' ' -f1-4)" ]; then
            echo "case $name FAIL: the next run's backup and restore changed the product:"
            diff <(echo "$recovered") <(echo "$second") | sed 's/^/    /'
            return
        fi
    fi
    echo "case $name ok ($( [ "$recovered" = "$old" ] && echo old || echo new ), status $status)"
}

# A run on the system itself, cut short: the next start repairs it, saying
# so in one line, before anything else runs. Every other case is repaired
# by a declined console run instead of --recover, which must then repair
# first and back up only the repaired system.
check_plain_case() {   # check_plain_case NAME STATUS
    local name=$1 status=$2 repaired expected lines next
    if [ $((cases % 2)) = 1 ]; then
        next="./dravik-setup --recover"
        ./dravik-setup --recover > $scratch/crash-recover.out 2>&1
    else
        next="a declined run"
        printf 'n' | ./dravik-setup -c > $scratch/crash-recover.out 2>&1
    fi
    local recover_status=$?
    repaired=$(plain_listing)
    expected=$old_plain
    [ "$what" = uninstall ] && expected=$new_plain
    if [ "$recover_status" != 0 ]; then
        echo "case $name FAIL: $next ended with $recover_status: $(cat $scratch/crash-recover.out)"
        return
    fi
    lines=$(grep -c '^Recovery: ' $scratch/crash-recover.out)
    if [ "$status" = 137 ] && [ "$lines" != 1 ]; then
        echo "case $name FAIL: $next said $lines recovery lines:"
        sed 's/^/    /' $scratch/crash-recover.out
        return
    fi
    if [ "$repaired" != "$expected" ]; then
        echo "case $name FAIL: status $status, after $next:"
        diff <(echo "$expected") <(echo "$repaired") | sed 's/^/    /'
        sed 's/^/    said: /' $scratch/crash-recover.out
        return
    fi
    if [ -e /var/lib/dravik-setup/run ]; then
        echo "case $name FAIL: the run journal is still there after $next"
        return
    fi
    # A declined run now keeps what is there.
    if [ -e /usr/bin/dravik ]; then
        printf 'n' | ./dravik-setup -c > $scratch/crash-second.out 2>&1
        if [ "$(plain_listing)" != "$repaired" ]; then
            echo "case $name FAIL: a declined run afterwards changed the product:"
            diff <(echo "$repaired") <(plain_listing) | sed 's/^/    /'
            return
        fi
    fi
    echo "case $name ok (status $status, $next: $(grep '^Recovery: ' $scratch/crash-recover.out | head -n 1))"
}

if [ "$mode" = plain ]; then
    seed_old
    old_plain=$(plain_listing)
    # What a whole uninstallation leaves.
    new_plain=$(for f in "${files[@]}"; do printf '%s absent\n' "$f"; done)
fi

if [ "$points" = commands ] || [ "$points" = backup ]; then
    count=$(awk '/^\[/{s=$0; next} /^$/{s=""} s!="" && !/^#/' $scratch/crash-Install.conf | wc -l)
    section=Install
    [ "$what" = decline ] && section=Restore
    [ "$what" = uninstall ] && section=UnInstall
    [ "$points" = backup ] && section=Backup
    # A power cut ends every process at once: the front end and the
    # process that started it. It strikes once: a repair that runs the
    # interrupted run's own list again runs this line too.
    killer='kill -KILL $PPID'
    [ "$mode" = plain ] && killer='kill -KILL $PPID $(ps -o ppid= -p $PPID)'
    killer="test -e /run/crash-struck || { touch /run/crash-struck; $killer; }"
    n=1
    while :; do
        # kill -KILL $PPID after the n-th command of the section
        awk -v sec="[$section]" -v n="$n" '
            /^\[/ { s = ($0 == sec); k = 0; print; next }
            /^$/ { s = 0 }
            { print }
            s && !/^#/ && NF { if (++k == n) print killer }
        ' killer="$killer" $scratch/crash-Install.conf > Install.conf
        grep -q 'kill -KILL' Install.conf || break
        seed_old
        rm -f /run/crash-struck
        run_installer
        status=$?
        cp $scratch/crash-Install.conf Install.conf
        check_case "after-command-$n" "$status"
        n=$((n + 1))
    done
else
    syscall=$points failing=()
    if [ "${points#undo-}" != "$points" ]; then
        syscall=${points#undo-}
        # The renameat calls of the committing process, counted in a run that
        # nothing stops (its front end renames capture files too): the last
        # one that puts a staged entry in place fails, after every other
        # step was taken.
        seed_old
        run_installer env ASAN_OPTIONS=detect_leaks=0 strace -f -o $scratch/renames -e trace=renameat
        fail_at=$(awk '/ renameat\(/ { n[$1]++; if ($0 ~ /renameat\([0-9]+, "\.dravik-/) last = n[$1] }
            END { print last }' $scratch/renames)
        [ -n "$fail_at" ] || { echo "case undo FAIL: the commit renamed nothing into place"; exit 0; }
        failing=(-e inject=renameat:error=EIO:when="$fail_at")
    fi
    n=1
    while :; do
        seed_old
        # journal-write: only the writes to the journal count.
        filter=()
        if [ "$points" = journal-write ]; then syscall=write filter=(-P /var/lib/dravik-setup/journal); fi
        # strace counts the calls of each process apart: the N-th call of
        # the process that commits (the front end below the one that was
        # started) is killed. The list's commands make none of these calls.
        # (A sanitizer build's leak checker cannot run under ptrace.)
        # (One -e trace names every call traced: a second would replace it.)
        traced=$syscall
        [ -n "$fail_at" ] && traced=$syscall,renameat
        run_installer env ASAN_OPTIONS=detect_leaks=0 strace -f -o /dev/null "${filter[@]}" "${failing[@]}" \
          -e trace="$traced" -e inject="$syscall":signal=KILL:when="$n"
        status=$?
        undoing=0
        grep -q '^undoing ' /var/lib/dravik-setup/journal 2>/dev/null && undoing=1
        check_case "$points-$n" "$status"
        [ "$status" = 137 ] || break
        n=$((n + 1))
        [ "$n" -le 400 ] || { echo "case $points FAIL: no run completed"; break; }
    done
fi
cp $scratch/crash-Install.conf Install.conf
echo "cases $cases"
[ -n "$fail_at" ] && echo "undo cases $undo_cases"
