#!/bin/bash
# A fleet of four hosts, each a sandbox of its own (scripts/sandbox) running
# sshd on its own loopback address and port, and ansible-playbook running
# the collection in contrib/ansible against them from outside, as an
# administrator would. Host 4 lacks pppd and holds an older installation
# (0.9) that a failed run must leave as it was. Nothing outside the
# sandboxes and this test's own directory changes; every sandbox, and so
# every sshd, ends with the test.
#
# usage: fleet_test.sh DIST_DIR SOURCE_DIR
set -u
dist=$1
source_dir=$2
sandbox=$source_dir/scripts/sandbox
work=$(mktemp -d /tmp/dravik-fleet.XXXXXX)
hosts=(1 2 3 4)
base_port=$((20000 + ($$ % 5000) * 4))
pids=()
failures=0

fail() { printf 'FAIL: %s\n' "$*"; failures=$((failures + 1)); }

cleanup() {
    touch "$work/stop"
    for pid in "${pids[@]}"; do
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -TERM -- "-$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    rm -rf "$work"
}
trap cleanup EXIT

address() { printf '127.0.0.%d' $((10 + $1)); }
port() { printf '%d' $((base_port + $1)); }

ssh-keygen -q -t ed25519 -N '' -f "$work/key" || exit 1
printf '#!/bin/sh\necho "$0 (stand-in)"\n' > "$work/stand-in"
chmod 755 "$work/stand-in"
printf '#!/bin/sh\necho dravik 0.9\n' > "$work/dravik-0.9"
chmod 755 "$work/dravik-0.9"
mkdir -p "$work/seeds"
for module in Glib Gnome2 Gnome2::Canvas Gnome2::VFS Gtk2 Gtk2::TrayIcon; do
    file=$work/seeds/${module//::/-}.pm
    printf 'package %s;\n1;\n' "$module" > "$file"
done

# Each host: its own copy of the distribution, the prerequisites' stand-ins
# (host 4: no pppd, and dravik 0.9 in place), sshd until the test ends.
for n in "${hosts[@]}"; do
    cp -a "$dist/." "$work/dist$n"
    rm -f "$work/dist$n/stdout"
    seeds=(--seed /usr/sbin/chat="$work/stand-in" --seed /usr/bin/wget="$work/stand-in")
    for module in Glib Gnome2 Gnome2::Canvas Gnome2::VFS Gtk2 Gtk2::TrayIcon; do
        seeds+=(--seed "/etc/perl/${module//:://}.pm=$work/seeds/${module//::/-}.pm")
    done
    if [ "$n" = 4 ]; then
        seeds+=(--remove /usr/sbin/pppd --seed /usr/bin/dravik="$work/dravik-0.9")
    else
        seeds+=(--seed /usr/sbin/pppd="$work/stand-in")
    fi
    cat > "$work/host$n.sh" <<EOF
ssh-keygen -A > /dev/null || exit 1
mkdir -p /run/sshd && chmod 755 /run/sshd
install -m 600 "$work/key.pub" /etc/ssh/fleet_keys
/usr/sbin/sshd -D -e -o ListenAddress=$(address "$n"):$(port "$n") -o PermitRootLogin=prohibit-password \
    -o AuthorizedKeysFile=/etc/ssh/fleet_keys -o StrictModes=no -o UsePAM=no -o PidFile=none \
    2> /var/log/fleet-sshd.log &
while [ ! -e "$work/stop" ]; do sleep 0.2; done
kill \$!
wait
EOF
    setsid "$sandbox" --quiet-report "${seeds[@]}" -- /bin/sh "$work/host$n.sh" > "$work/sandbox$n.log" 2>&1 &
    pids+=($!)
done

# The inventory, the collection from the checkout, a playbook; Ansible's
# own files in this test's directory on this side, in /var/tmp (the
# sandbox's) on the hosts.
{
    echo '[fleet]'
    for n in "${hosts[@]}"; do
        echo "host$n ansible_host=$(address "$n") ansible_port=$(port "$n") dist=$work/dist$n"
    done
    echo '[fleet:vars]'
    echo "ansible_user=root"
    echo "ansible_ssh_private_key_file=$work/key"
    echo "ansible_python_interpreter=/usr/bin/python3"
    echo "ansible_ssh_common_args='-o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null'"
} > "$work/inventory"
mkdir -p "$work/collections/ansible_collections/dravik" "$work/home"
ln -s "$source_dir/contrib/ansible" "$work/collections/ansible_collections/dravik/setup"
cat > "$work/play.yml" <<'EOF'
- hosts: fleet
  gather_facts: false
  tasks:
    - dravik.setup.dravik_setup:
        src: "{{ dist }}"
        state: "{{ state }}"
EOF
export HOME=$work/home ANSIBLE_COLLECTIONS_PATH=$work/collections ANSIBLE_LOCAL_TEMP=$work/ansible-tmp \
    ANSIBLE_REMOTE_TMP=/var/tmp/ansible ANSIBLE_SSH_CONTROL_PATH_DIR=$work/cp ANSIBLE_NOCOLOR=1 \
    ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_HOST_KEY_CHECKING=0 LANG=C.UTF-8

on() { local n=$1; shift; ssh -q -i "$work/key" -p "$(port "$n")" -o StrictHostKeyChecking=no \
    -o UserKnownHostsFile=/dev/null -o BatchMode=yes "root@$(address "$n")" "$@"; }
status_of() { on "$1" "cd $work/dist$1 && ./dravik-setup --status > /tmp/fleet-status-$1 2>&1; echo \$?"; }

# The hosts answer once their sshd listens.
for n in "${hosts[@]}"; do
    for _ in $(seq 100); do on "$n" true 2> /dev/null && break; sleep 0.2; done
    on "$n" true || { fail "host$n does not answer"; cat "$work/sandbox$n.log"; exit 1; }
done

# Runs the playbook; prints each host's "changed=N unreachable=N failed=N".
play() {
    ansible-playbook -i "$work/inventory" "$work/play.yml" "$@" > "$work/play.out" 2>&1
    grep -o '^host[0-9] *: .*' "$work/play.out" | sed 's/ ok=[0-9]*//; s/ *skipped.*//' |
        tr -s ' ' | sort
}
expect_recap() {
    local what=$1 expected=$2 got
    got=$(play "${@:3}")
    [ "$got" = "$expected" ] || { fail "$what: recap"; printf 'expected:\n%s\ngot:\n%s\n' "$expected" "$got"; \
        cat "$work/play.out"; }
}
old_sum=$(sha256sum < "$work/dravik-0.9")
host4_intact() { [ "$(on 4 'sha256sum < /usr/bin/dravik')" = "$old_sum" ] || fail "$1: host4's dravik 0.9 changed"; }

# 1. Check mode: the three would change; host 4's trial stops at pppd, as
#    its installation would; nothing is installed anywhere.
expect_recap "check mode" "$(printf 'host1 : changed=1 unreachable=0 failed=0\nhost2 : changed=1 unreachable=0 failed=0\nhost3 : changed=1 unreachable=0 failed=0\nhost4 : changed=0 unreachable=0 failed=1')" \
    -e state=present --check
for n in 1 2 3 4; do [ "$(status_of "$n")" = 3 ] || fail "check mode installed on host$n"; done
host4_intact "check mode"

# 2. Apply: three install; host 4 fails with the prerequisite's message.
expect_recap "apply" "$(printf 'host1 : changed=1 unreachable=0 failed=0\nhost2 : changed=1 unreachable=0 failed=0\nhost3 : changed=1 unreachable=0 failed=0\nhost4 : changed=0 unreachable=0 failed=1')" \
    -e state=present
grep -q 'host4.*FAILED.*ended with status 2 (could not work).*pppd or chat was not found' "$work/play.out" ||
    { fail "host4's failure does not name pppd"; cat "$work/play.out"; }
for n in 1 2 3; do [ "$(status_of "$n")" = 0 ] || fail "host$n not installed and intact"; done
host4_intact "apply"

# 3. Apply again: nothing changes on the three.
expect_recap "apply again" "$(printf 'host1 : changed=0 unreachable=0 failed=0\nhost2 : changed=0 unreachable=0 failed=0\nhost3 : changed=0 unreachable=0 failed=0\nhost4 : changed=0 unreachable=0 failed=1')" \
    -e state=present

# 4. A file changed by hand on host 2: --status names it, the next apply
#    reinstalls there only.
on 2 'b=/usr/bin; echo "# by hand" >> $b/dravik'
[ "$(status_of 2)" = 1 ] || fail "host2's change not reported"
on 2 "grep -qx 'changed /usr/bin/dravik (file, 0755, root:root): content' /tmp/fleet-status-2" ||
    { fail "host2's status does not name the file"; on 2 cat /tmp/fleet-status-2; }
expect_recap "apply after a change" "$(printf 'host1 : changed=0 unreachable=0 failed=0\nhost2 : changed=1 unreachable=0 failed=0\nhost3 : changed=0 unreachable=0 failed=0\nhost4 : changed=0 unreachable=0 failed=1')" \
    -e state=present
[ "$(status_of 2)" = 0 ] || fail "host2 not intact after the apply"

# 5. state: absent removes it from the three; host 4 has no record of the
#    installer's, and keeps its 0.9.
expect_recap "absent" "$(printf 'host1 : changed=1 unreachable=0 failed=0\nhost2 : changed=1 unreachable=0 failed=0\nhost3 : changed=1 unreachable=0 failed=0\nhost4 : changed=0 unreachable=0 failed=0')" \
    -e state=absent
for n in 1 2 3; do
    [ "$(status_of "$n")" = 3 ] || fail "host$n still installed"
    on "$n" 'b=/usr/bin; test ! -e $b/dravik' || fail "host$n still has the program"
done
host4_intact "absent"

[ "$failures" = 0 ] && echo "fleet: every step as expected"
exit $((failures > 0))
