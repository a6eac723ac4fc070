#!/bin/bash
# Quick checks of scripts/sandbox.  Run as root: scripts/sandbox_test.sh
# Stops with a message and a non-zero status at the first failure.
#
# Every command below that writes into /usr, /etc, /opt or /var first checks
# that /usr is an overlay mount in its own mount namespace, so a broken
# sandbox cannot damage the machine running these checks.

set -u

here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd) || exit 1
sandbox=$here/sandbox

fail() {
    printf 'sandbox_test: FAIL: %s\n' "$*" >&2
    exit 1
}
pass() {
    printf 'sandbox_test: ok: %s\n' "$*"
}

[ "$(id -u)" = 0 ] || fail "must be run as root"
[ -x "$sandbox" ] || fail "$sandbox is missing or not executable"

work=$(mktemp -d "${TMPDIR:-/tmp}/sandbox-test.XXXXXX") || fail "mktemp"
chmod 755 "$work"
trap 'rm -rf --one-file-system -- "$work"' EXIT
# Scratch directories of the runs below go here, so leftovers are seen.
export TMPDIR=$work/tmp
mkdir "$TMPDIR"

mounts_before=$(wc -l </proc/self/mountinfo)

# Refuses to go on unless /usr is an overlay: prefix for writing commands.
guard='awk '\''$5 == "/usr" && $0 ~ / - overlay / { f = 1 } END { exit !f }'\'' /proc/self/mountinfo || { echo "sandbox_test: /usr is not an overlay, not writing" >&2; exit 99; };'

report=$work/report

# 1. a new file is reported as added and stays out of the host -------------
[ ! -e /usr/bin/x ] && [ ! -L /usr/bin/x ] || fail "/usr/bin/x exists on this machine; cannot run the checks"
"$sandbox" --report "$report" -- sh -c "$guard"' echo hello >/usr/bin/x && [ -f /usr/bin/x ]'
rc=$?
[ "$rc" = 0 ] || fail "writing /usr/bin/x inside: exit status $rc"
grep -qx 'added /usr/bin/x' "$report" || fail "report lacks 'added /usr/bin/x': $(cat "$report")"
[ ! -e /usr/bin/x ] || fail "/usr/bin/x leaked onto the host"
pass "new file reported as added, absent on the host"

# The default report goes to standard error, standard output stays clean.
out=$("$sandbox" -- sh -c "$guard"' echo out; mkdir /opt/sandbox-test-dir' 2>"$work/err")
[ "$out" = out ] || fail "standard output of the command was '$out'"
[ "$(cat "$work/err")" = "sandbox: changes:
added /opt/sandbox-test-dir/" ] || fail "unexpected standard error: $(cat "$work/err")"
"$sandbox" -- true 2>"$work/err" || fail "'true' failed"
[ "$(cat "$work/err")" = "sandbox: no changes" ] || fail "unexpected report for 'true': $(cat "$work/err")"
[ ! -e /opt/sandbox-test-dir ] || fail "/opt/sandbox-test-dir leaked onto the host"
pass "report format on standard error"

# 2. a seeded file is visible inside and not reported ----------------------
printf 'seeded content\n' >"$work/seed"
chmod 750 "$work/seed"
out=$("$sandbox" --report "$report" --seed /usr/local/bin/seeded="$work/seed" \
      -- sh -c 'cat /usr/local/bin/seeded && stat -c %a /usr/local/bin/seeded')
[ "$out" = "seeded content
750" ] || fail "seeded file inside: got '$out'"
[ ! -s "$report" ] || fail "seed shows up in the report: $(cat "$report")"
[ ! -e /usr/local/bin/seeded ] || fail "seeded file leaked onto the host"
pass "seeded file visible with its mode, not reported"

# 3. a removed file is absent inside, present on the host ------------------
[ -e /usr/bin/perl ] || fail "/usr/bin/perl is needed on this machine for the check"
"$sandbox" --report "$report" --remove /usr/bin/perl -- \
    sh -c '! command -v perl >/dev/null && [ ! -e /usr/bin/perl ]' ||
    fail "perl still visible inside with --remove /usr/bin/perl"
[ ! -s "$report" ] || fail "--remove shows up in the report: $(cat "$report")"
[ -e /usr/bin/perl ] || fail "/usr/bin/perl vanished from the host"
pass "--remove hides a file, not reported, host untouched"

# 4. chmod 4755 on a seeded file is a change; deleting one is a removal ----
"$sandbox" --report "$report" --seed /usr/sbin/pppd="$work/seed" \
    --seed /usr/bin/old="$work/seed" -- \
    sh -c "$guard"' chmod 4755 /usr/sbin/pppd && rm /usr/bin/old' || fail "chmod/rm inside failed"
[ "$(cat "$report")" = "changed /usr/sbin/pppd
removed /usr/bin/old" ] || fail "unexpected report for chmod/rm: $(cat "$report")"
pass "chmod on a seeded file reported as changed, rm as removed"

# A directory deleted and made anew: what did not come back is removed.
mkdir -p "$work/tree/a" && touch "$work/tree/a/one" "$work/tree/two"
"$sandbox" --report "$report" --seed /opt/seedtree="$work/tree" -- \
    sh -c "$guard"' rm -rf /opt/seedtree && mkdir /opt/seedtree && touch /opt/seedtree/two' ||
    fail "rm -rf/mkdir inside failed"
[ "$(cat "$report")" = "changed /opt/seedtree/two
removed /opt/seedtree/a/" ] || fail "unexpected report for a re-made directory: $(cat "$report")"
pass "re-made directory reported"

# 5. ps sees only the sandbox's own processes ------------------------------
out=$("$sandbox" --quiet-report -- ps ax) || fail "ps ax failed inside"
n=$(printf '%s\n' "$out" | wc -l)
[ "$n" -lt 10 ] || fail "ps ax inside lists $n lines:
$out"
case $out in
    *sandbox_test*) fail "ps ax inside shows the test's own shell:
$out" ;;
esac
"$sandbox" --quiet-report -- kill -0 "$$" 2>/dev/null && fail "host pid $$ reachable from inside"
pass "pid namespace: $((n - 1)) processes visible"

# 6. exit status passes through -------------------------------------------
"$sandbox" --quiet-report -- sh -c 'exit 7'
rc=$?
[ "$rc" = 7 ] || fail "exit 7 gave $rc"
"$sandbox" --quiet-report -- sh -c 'kill -TERM $$'
rc=$?
[ "$rc" = 143 ] || fail "command killed by SIGTERM gave $rc, not 143"
pass "exit status passes through (7, 143)"

# 7. --user ---------------------------------------------------------------
out=$("$sandbox" --quiet-report --user 65534 -- id -u) || fail "--user 65534 id -u failed"
[ "$out" = 65534 ] || fail "--user 65534: id -u printed '$out'"
out=$("$sandbox" --quiet-report --user 65534:65534 -- id -G) || fail "--user 65534:65534 id -G failed"
[ "$out" = 65534 ] || fail "--user 65534:65534: id -G printed '$out'"
out=$(printf 'piped keys\n' | "$sandbox" --quiet-report --user 65534 -- cat) || fail "stdin with --user"
[ "$out" = "piped keys" ] || fail "standard input did not reach the command: '$out'"
if command -v script >/dev/null 2>&1; then
    out=$(script -qec "'$sandbox' --quiet-report --user 65534 -- sh -c 'test -t 0 && test -t 1 && echo terminal'" /dev/null </dev/null)
    case $out in
        *terminal*) ;;
        *) fail "a terminal given to the sandbox did not reach the command: '$out'" ;;
    esac
fi
pass "--user sets the ids; standard input/terminal reach the command"

# 8. environment and working directory -------------------------------------
out=$(cd "$work" && DISPLAY=:42 LANG=C.UTF-8 "$sandbox" --quiet-report -- sh -c 'echo "$DISPLAY $LANG $PWD"')
[ "$out" = ":42 C.UTF-8 $work" ] || fail "environment/working directory: '$out'"
out=$("$sandbox" --quiet-report --chdir /etc -- pwd)
[ "$out" = /etc ] || fail "--chdir /etc: pwd printed '$out'"
pass "environment and working directory"

# 9. non-root is refused -------------------------------------------------
setpriv --reuid 65534 --regid 65534 --clear-groups "$sandbox" -- true 2>"$work/err"
rc=$?
[ "$rc" = 125 ] || fail "non-root run gave status $rc, not 125"
grep -q root "$work/err" || fail "non-root refusal without a clear message: $(cat "$work/err")"
pass "non-root refused with 125"

# 10. killing the sandbox kills what runs inside ----------------------------
for sig in TERM KILL; do
    marker=31337.$RANDOM
    "$sandbox" --quiet-report -- sleep "$marker" &
    pid=$!
    for _ in $(seq 50); do
        pgrep -f "^sleep $marker\$" >/dev/null && break
        sleep 0.1
    done
    pgrep -f "^sleep $marker\$" >/dev/null || fail "sleep did not start in the sandbox"
    { kill -"$sig" "$pid"; wait "$pid"; } 2>/dev/null
    for _ in $(seq 50); do
        pgrep -f "^sleep $marker\$" >/dev/null || break
        sleep 0.1
    done
    pgrep -f "^sleep $marker\$" >/dev/null && fail "sleep survived SIG$sig of the sandbox"
done
# SIGKILL leaves its scratch directory behind; that one is expected.
rm -rf --one-file-system -- "$TMPDIR"/dravik-sandbox.*
pass "killing the sandbox (TERM, KILL) ends the processes inside"

# The host afterwards ------------------------------------------------------
[ ! -e /usr/bin/x ] || fail "/usr/bin/x on the host"
[ "$(wc -l </proc/self/mountinfo)" = "$mounts_before" ] || fail "mount table of the host changed"
grep -q dravik-sandbox /proc/self/mountinfo && fail "overlay mount left on the host"
# Give any dying namespace a moment, then look for scratch leftovers.
leftover=$(find "$TMPDIR" -mindepth 1 -maxdepth 1 -name 'dravik-sandbox.*')
[ -z "$leftover" ] || fail "scratch directories left behind: $leftover"
pass "host unchanged: no /usr/bin/x, no mounts, no scratch directories"

echo "sandbox_test: all checks passed"
