#!/usr/bin/python3
# Installs or uninstalls dravik on a host by running the distribution's own
# dravik-setup unattended and reading its JSON report.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: dravik_setup
short_description: Install or uninstall dravik with its own installer
description:
  - Runs C(dravik-setup) from a dravik distribution directory on the host,
    unattended (C(--yes), or C(--uninstall)), and reads its JSON report
    (C(--report=json)).
  - Idempotent. With I(state=present), when C(dravik-setup --status) says
    that the distribution's version is installed and every entry the
    installation recorded is as it left it, nothing runs and the task
    reports C(changed=false). With I(state=absent), nothing runs when
    C(--status) says that dravik is not installed.
  - Check mode runs the installer as a trial (C(--trial)), which runs the
    whole installation in a private view of the host and changes nothing;
    C(changed) is whether the trial's list of changes is empty.
  - Diff mode returns that list, or the list of a real run's commits, one
    entry a diff, in Ansible's diff form.
  - A failed run fails the host with the installer's reason, its exit
    status and the last lines of its text; the result carries the report's
    events.
version_added: "1.0.0"
author:
  - dravik-setup developers
options:
  src:
    description:
      - The distribution's directory on the host, the one that holds
        C(dravik-setup), C(Install.conf) and the product's files.
    type: path
    required: true
  state:
    description:
      - C(present) installs dravik (or reinstalls it when it is not as
        recorded, or another version is installed); C(absent) uninstalls it.
    type: str
    choices: [present, absent]
    default: present
  set_user_id:
    description:
      - The answer to "make pppd set-user-id root?" (C(--set-user-id)).
    type: bool
    default: false
  ip_scripts:
    description:
      - The answer to "install the ip-up/ip-down scripts?" (C(--ip-scripts)).
    type: bool
    default: false
  transaction:
    description:
      - C(required) runs the lists as transactions (C(--transaction));
        every host is changed all at once or not at all, and a host whose
        kernel cannot make a private view fails without running anything.
      - C(off) runs the lists on the system itself (C(--no-transaction)).
      - C(auto) runs them as transactions where the host can make a private
        view, and on the system itself where it cannot.
    type: str
    choices: [auto, required, off]
    default: auto
notes:
  - Runs as root on the host (C(become), or C(ansible_user=root)).
  - Supports check mode and diff mode.
requirements:
  - A dravik distribution with C(dravik-setup) 1.0.0 or later on the host.
"""

EXAMPLES = r"""
- name: Install dravik, with the ppp hooks, all at once
  dravik.setup.dravik_setup:
    src: /opt/dravik-1.0
    ip_scripts: true
    transaction: required

- name: Remove dravik
  dravik.setup.dravik_setup:
    src: /opt/dravik-1.0
    state: absent
"""

RETURN = r"""
rc:
  description: The installer's exit status; not there when nothing ran.
  returned: when the installer ran
  type: int
  sample: 0
reason:
  description: What the installer's status means, from its report's outcome.
  returned: when the installer ran
  type: str
  sample: done
version:
  description: The distribution's version (C(dravik-setup --version)).
  returned: always
  type: str
  sample: 1.0.0
installed:
  description: The answer of C(--status) before the task did anything.
  returned: always
  type: dict
  contains:
    status:
      description: 0 installed and intact, 1 installed but changed, 3 not installed.
      type: int
    version:
      description: The installed version, when one is.
      type: str
    changes:
      description: The recorded entries that changed since the installation.
      type: list
      elements: dict
  sample: {"status": 3, "changes": []}
changes:
  description:
    - The entries the run added, changed or removed, as its report's outcome
      lists them (a trial's, or a transaction's commits); empty when the run
      does not know them (a run on the system itself).
  returned: when the installer ran
  type: list
  elements: dict
  sample: [{"path": "/usr/bin/dravik", "change": "added", "kind": "file", "mode": "0755",
            "owner": "root:root", "differences": []}]
events:
  description: Every event of the installer's report, in order.
  returned: when the installer ran
  type: list
  elements: dict
stderr:
  description: The installer's text (its dialogue and its commands' output).
  returned: when the installer ran
  type: str
"""

import json
import os

from ansible.module_utils.basic import AnsibleModule

# The installer's exit statuses that the module tells apart.
STATUS_OK = 0
STATUS_NOT_INSTALLED = 3
# Said on standard error, in English, when --transaction cannot make a view.
NO_VIEW = "no private view can be made"


def read_report(stdout):
    """The report's events, one JSON object a line; lines that are no
    object are left out."""
    events = []
    for line in stdout.splitlines():
        line = line.strip()
        if not line:
            continue
        try:
            event = json.loads(line)
        except ValueError:
            continue
        if isinstance(event, dict):
            events.append(event)
    return events


def outcome_of(events):
    for event in reversed(events):
        if event.get("event") == "outcome":
            return event
    return {}


class Installer:
    """dravik-setup in one distribution directory, run in English so that
    its reasons read the same on every host."""

    def __init__(self, module, src):
        self.module = module
        self.program = os.path.join(src, "dravik-setup")
        self.src = src

    def run(self, arguments):
        rc, out, err = self.module.run_command(
            [self.program] + arguments, cwd=self.src, environ_update={"LANG": "C", "LC_ALL": "C"})
        events = read_report(out)
        return rc, events, outcome_of(events), err

    def version(self):
        rc, out, err = self.module.run_command([self.program, "--version"], cwd=self.src)
        if rc != 0:
            self.module.fail_json(msg="%s --version failed: %s" % (self.program, err.strip()), rc=rc)
        return out.strip().split()[-1]

    def status(self):
        rc, events, outcome, err = self.run(["--status", "--report=json"])
        if rc not in (0, 1, STATUS_NOT_INSTALLED):
            self.module.fail_json(msg=failure_message("--status", rc, outcome, err), rc=rc, events=events, stderr=err)
        return {"status": rc, "version": outcome.get("installed"), "changes": outcome.get("changes", [])}


def failure_message(what, rc, outcome, err):
    lines = [line for line in err.splitlines() if line.strip()]
    said = " / ".join(lines[-6:])
    return "dravik-setup %s ended with status %d (%s): %s" % (what, rc, outcome.get("reason", "no report"), said)


def entry_facts(change):
    return "%s %s %s\n" % (change.get("kind", ""), change.get("mode", ""), change.get("owner", ""))


def diff_of(changes):
    """One diff a changed entry: before and after as lines of facts."""
    diffs = []
    for change in changes:
        path = change.get("path", "")
        kind = change.get("change")
        before, after = "", ""
        if kind == "added":
            after = entry_facts(change)
        elif kind == "removed":
            before = entry_facts(change)
        else:
            for difference in change.get("differences", []):
                if " -> " in difference:
                    name, rest = difference.split(" ", 1)
                    old, new = rest.split(" -> ", 1)
                    before += "%s %s\n" % (name, old)
                    after += "%s %s\n" % (name, new)
                else:
                    before += "%s (before)\n" % difference
                    after += "%s (changed)\n" % difference
        diffs.append({"before_header": path, "after_header": path, "before": before, "after": after})
    return diffs


def run_arguments(params, check_mode):
    if params["state"] == "absent":
        arguments = ["-u", "--report=json"]
    else:
        arguments = ["--yes", "--set-user-id=" + ("yes" if params["set_user_id"] else "no"),
                     "--ip-scripts=" + ("yes" if params["ip_scripts"] else "no"), "--report=json"]
    if check_mode:
        return ["--trial"] + arguments
    if params["transaction"] == "off":
        return arguments + ["--no-transaction"]
    return arguments + ["--transaction"]


def main():
    module = AnsibleModule(
        argument_spec=dict(
            src=dict(type="path", required=True),
            state=dict(type="str", default="present", choices=["present", "absent"]),
            set_user_id=dict(type="bool", default=False),
            ip_scripts=dict(type="bool", default=False),
            transaction=dict(type="str", default="auto", choices=["auto", "required", "off"]),
        ),
        supports_check_mode=True,
    )
    params = module.params
    installer = Installer(module, params["src"])
    version = installer.version()
    installed = installer.status()
    result = {"changed": False, "version": version, "installed": installed}

    # Nothing to do: the same version, intact; or nothing installed.
    if params["state"] == "present" and installed["status"] == STATUS_OK and installed["version"] == version:
        module.exit_json(**result)
    if params["state"] == "absent" and installed["status"] == STATUS_NOT_INSTALLED:
        module.exit_json(**result)

    arguments = run_arguments(params, module.check_mode)
    rc, events, outcome, err = installer.run(arguments)
    # auto: a host whose kernel cannot make a private view runs the lists on
    # the system itself; the refusal comes before anything ran.
    if rc != STATUS_OK and params["transaction"] == "auto" and not module.check_mode and NO_VIEW in err:
        arguments[-1] = "--no-transaction"
        rc, events, outcome, err = installer.run(arguments)
    changes = outcome.get("changes", [])
    result.update(rc=rc, reason=outcome.get("reason", ""), events=events, changes=changes, stderr=err)
    if module.check_mode:
        result["changed"] = bool(changes)
    else:
        # A run that got as far as its lists may have changed the host, even
        # when it failed; a run on the system itself lists no changes.
        result["changed"] = bool(changes) or any(e.get("event") == "list-started" for e in events)
    if module._diff:
        result["diff"] = diff_of(changes)
    if rc != STATUS_OK:
        module.fail_json(msg=failure_message(" ".join(arguments), rc, outcome, err), **result)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
