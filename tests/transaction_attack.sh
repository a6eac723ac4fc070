#!/bin/bash
# Another local user (uid 65534) attacks a commit of --transaction, or the
# --recover that finishes one, at the moment it acts in root's sticky
# /var/tmp, where her own entries lie beside root's: run inside the
# sandbox, from a copy of the distribution, by Transaction_test.cpp.
#
# usage: transaction_attack.sh DIST CASE
#   meta-install      the install list takes over her directory
#                     /var/tmp/herdir (chown, chmod); while root is paused
#                     before the ready mark she swaps it for a link to
#                     root's /var/lib/dravik-victim (on the same file
#                     system: a walk that followed it would stay there)
#   meta-recover      the same commit killed past its ready mark; she swaps
#                     the directory at leisure, then root runs --recover
#   cleanup-install   the install list removes her tree /var/tmp/hercache;
#                     while root removes the tree it kept (paused after a
#                     file removed in hercache/d1/d2) she moves d2 up into
#                     /var/tmp, so that ".." of root's directory leads there
#   cleanup-recover   the same removal killed past the ready mark, the
#                     tree's removal in the --recover that follows attacked
#   planted-remove    the install list removes root's /var/tmp/dravik.lock;
#                     while root is paused before the ready mark she puts
#                     entries of hers at every free name the commit may
#                     keep an entry at
# Root is paused at the exact call by strace (SIGSTOP injected), the attack
# runs as uid 65534, then root goes on. Prints "attacked CASE" when the
# attack was made, then "case CASE ok" or "case CASE FAIL: why".
set -u
dist=$1 name=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$dist" || exit 1

her() { setpriv --reuid=65534 --regid=65534 --clear-groups -- /bin/sh -c "$1"; }

fail() { echo "case $name FAIL: $*"; sed 's/^/    said: /' $scratch/run.out $scratch/recover.out 2>/dev/null; exit 0; }

# What lies outside her entries: /etc, root's directory the link leads to,
# root's file beside hers.
outside() {
    stat -c '%n %a %u:%g' /etc /etc/dravik-canary /var/tmp /var/tmp/precious /var/lib/dravik-victim \
        /var/lib/dravik-victim/settings
    cat /etc/dravik-canary /var/tmp/precious /var/lib/dravik-victim/settings
    ls -a /etc /var/lib/dravik-victim | sha256sum
}

script() {   # script LINES: an install list of these lines alone
    printf '[Install]\n%s\n\n[Restore]\ntrue\n\n[UnInstall]\ntrue\n' "$1" > Install.conf
}

# The processes stopped by the injected SIGSTOP (state t or T), strace
# itself left out.
stopped() {
    local stat pid
    for stat in /proc/[0-9]*/stat; do
        pid=${stat#/proc/}; pid=${pid%/stat}
        [ "$pid" = "$tracer" ] && continue
        case $(sed -E 's/.*\) (.).*/\1/' "$stat" 2>/dev/null) in t|T) echo "$pid" ;; esac
    done
}

descendants() {   # descendants PID: every process below PID
    local child
    for child in $(ps -o pid= --ppid "$1"); do
        echo "$child"
        descendants "$child"
    done
}

# run_paused SYSCALL WHEN ATTACK OUT ARGS...: runs dravik-setup ARGS under
# strace, which stops each process at its WHEN-th call of SYSCALL; at each
# stop of dravik-setup ATTACK runs, then the process goes on. The status
# is left in $status.
run_paused() {
    local syscall=$1 when=$2 attack=$3 out=$4 pid
    shift 4
    printf 'ynn' | env ASAN_OPTIONS=detect_leaks=0 strace -f -o /dev/null -e trace="$syscall" \
        -e inject="$syscall":signal=STOP:when="$when" ./dravik-setup "$@" > "$out" 2>&1 &
    tracer=$!
    local until=$((SECONDS + 120))
    while kill -0 "$tracer" 2>/dev/null; do
        if [ $SECONDS -ge $until ]; then
            kill -KILL $(descendants "$tracer") "$tracer" 2>/dev/null
            fail "the run did not end within 120 s; outside her entries: $(diff <(echo "$before") <(outside))"
        fi
        for pid in $(stopped); do
            # A tracing stop of a moment is no stop: only one that lasts.
            sleep 0.02
            case $(sed -E 's/.*\) (.).*/\1/' /proc/"$pid"/stat 2>/dev/null) in t|T) ;; *) continue ;; esac
            [ "$(cat /proc/"$pid"/comm 2>/dev/null)" = dravik-setup ] && $attack
            kill -CONT "$pid" 2>/dev/null
        done
        sleep 0.01
    done
    wait "$tracer"
    status=$?
}

# run_killed SYSCALL WHEN: dravik-setup --transaction -c killed at its
# WHEN-th call of SYSCALL; the journal must be past its ready mark.
run_killed() {
    printf 'ynn' | env ASAN_OPTIONS=detect_leaks=0 strace -f -o /dev/null -e trace="$1" \
        -e inject="$1":signal=KILL:when="$2" ./dravik-setup -c --transaction > $scratch/run.out 2>&1
    status=$?
    [ "$status" = 137 ] || fail "not killed (status $status)"
    grep -qx ready /var/lib/dravik-setup/journal || fail "killed before the ready mark"
}

# ---------------------------------------------------------------- attacks

# Once the commit has staged its new file beside hers (the recovery's
# attack comes after the kill, when it is there too).
swap_herdir() {
    [ -e $scratch/attacked ] && return
    ls -a /var/tmp | grep -q '^\.dravik-' || return
    her 'mv /var/tmp/herdir /var/tmp/herdir.mine && ln -s /var/lib/dravik-victim /var/tmp/herdir' || fail "the swap failed"
    touch $scratch/attacked
}

# Once root has removed a file of hercache/d1/d2 (kept under a .dravik-
# name now), d2 goes up into /var/tmp.
move_d2_up() {
    local d2
    [ -e $scratch/attacked ] && return
    for d2 in /var/tmp/.dravik-*/d1/d2; do
        [ -d "$d2" ] || continue
        [ -e "$d2/f1" ] && [ -e "$d2/f2" ] && continue
        her "mv '$d2' /var/tmp/d2-moved" || fail "moving d2 failed"
        touch $scratch/attacked
    done
}

# Her entries at every free name of the commit's kind beside the staged one.
plant_asides() {
    local staged prefix i
    [ -e $scratch/attacked ] && return
    staged=$(ls -a /var/tmp | grep -m1 '^\.dravik-[0-9]*-[0-9]*$') || return
    prefix=${staged%-*}
    for i in $(seq 1 40); do
        [ -e "/var/tmp/$prefix-$i" ] && continue
        her "echo hers > /var/tmp/$prefix-$i" || fail "planting failed"
        echo "/var/tmp/$prefix-$i" >> $scratch/planted
    done
    touch $scratch/attacked
}

# ---------------------------------------------------------------- the cases

chown 0:0 /var/tmp && chmod 1777 /var/tmp
rm -rf /var/lib/dravik-setup /var/tmp/herdir /var/tmp/herdir.mine /var/tmp/hercache /var/tmp/d2-moved
printf 'root canary\n' > /etc/dravik-canary
rm -rf /var/lib/dravik-victim && mkdir -m 755 /var/lib/dravik-victim
printf 'root settings\n' > /var/lib/dravik-victim/settings
printf 'root precious\n' > /var/tmp/precious
chmod 600 /var/tmp/precious
before=$(outside)

# The attack was made: what follows is checked on a real attack.
attacked() {
    [ -e $scratch/attacked ] || fail "$1"
    echo "attacked $name"
}

# Nothing outside her entries changed.
unchanged_outside() {
    [ "$(outside)" = "$before" ] || fail "outside her entries changed: $(diff <(echo "$before") <(outside))"
}

case $name in
meta-install|meta-recover)
    her 'mkdir -m 755 /var/tmp/herdir && echo mine > /var/tmp/herdir/notes'
    script "cp dravik /var/tmp/dravik-sample
chown 0:0 /var/tmp/herdir
chmod 700 /var/tmp/herdir"
    if [ $name = meta-install ]; then
        # syncfs: the staged entries are flushed before the ready mark,
        # after the last look for changes made meanwhile.
        run_paused syncfs 1 swap_herdir $scratch/run.out -c --transaction
        attacked "never paused in the commit"
        unchanged_outside
        grep -q 'The system was left as it was.' $scratch/run.out || fail "the commit did not say it was undone"
        [ -e /var/tmp/dravik-sample ] && fail "the commit's new file is left"
    else
        run_killed renameat 1
        swap_herdir
        attacked "no swap"
        ./dravik-setup --recover > $scratch/recover.out 2>&1
        unchanged_outside
        grep -q 'all of it is in place' $scratch/recover.out && fail "the recovery says it completed"
        grep -q 'could not be completed' $scratch/recover.out || fail "the recovery did not report"
    fi
    [ "$(stat -c '%a %u:%g' /var/tmp/herdir.mine) $(cat /var/tmp/herdir.mine/notes)" = "755 65534:65534 mine" ] ||
        fail "her directory changed: $(stat -c '%a %u:%g' /var/tmp/herdir.mine)"
    ;;
cleanup-install|cleanup-recover)
    her 'mkdir -p /var/tmp/hercache/d1/d2 && echo 1 > /var/tmp/hercache/d1/d2/f1 && echo 2 > /var/tmp/hercache/d1/d2/f2'
    script "rm -rf /var/tmp/hercache"
    if [ $name = cleanup-install ]; then
        run_paused unlinkat 1+ move_d2_up $scratch/run.out -c --transaction
        attacked "never paused inside her tree"
        unchanged_outside
        [ "$status" = 0 ] || fail "the installation ended with $status"
        # Every change is in place; what the commit kept and could not
        # remove waits in the journal for the next start.
        [ -e /var/lib/dravik-setup/journal ] || fail "no journal kept for what was left"
        ./dravik-setup --recover > $scratch/recover.out 2>&1
        grep -q 'all of it is in place' $scratch/recover.out || fail "the next recovery did not complete"
        ls -a /var/tmp | grep -q '^\.dravik-' && fail "what the commit kept is left"
    else
        run_killed renameat2 1
        run_paused unlinkat 1+ move_d2_up $scratch/recover.out --recover
        attacked "never paused inside her tree"
        unchanged_outside
        grep -q 'all of it is in place' $scratch/recover.out || fail "the recovery did not complete"
        grep -q 'a directory in it was moved while it was removed' $scratch/recover.out ||
            fail "what was left in place is not named"
    fi
    unchanged_outside
    [ -e /var/tmp/hercache ] && fail "her tree is still at its name"
    [ "$(stat -c '%U' /var/tmp/d2-moved)" = nobody ] || fail "the moved directory is gone"
    ;;
planted-remove)
    printf 'lock\n' > /var/tmp/dravik.lock
    script "cp dravik /var/tmp/dravik-sample
rm -f /var/tmp/dravik.lock"
    run_paused syncfs 1 plant_asides $scratch/run.out -c --transaction
    attacked "never paused in the commit"
    unchanged_outside
    # The removal is neither skipped unsaid nor made on her entry: the
    # commit names the taken name and undoes.
    grep -q 'another entry stands at /var/tmp/\.dravik-' $scratch/run.out || fail "the commit did not say why"
    grep -q 'The system was left as it was.' $scratch/run.out || fail "the commit did not say it was undone"
    [ "$(cat /var/tmp/dravik.lock 2>&1)" = lock ] || fail "the lock is gone though the commit was undone"
    [ -e /var/tmp/dravik-sample ] && fail "the commit's new file is left"
    for f in $(cat $scratch/planted); do
        [ "$(stat -c '%U' "$f") $(cat "$f")" = "nobody hers" ] || fail "her $f changed"
    done
    ;;
*)
    fail "no such case"
    ;;
esac
echo "case $name ok"
