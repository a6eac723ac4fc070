// The Ansible collection in contrib/ansible, run by Debian's ansible-core
// against the sandbox as its one host (a local connection): check mode
// changes nothing, a second run changes nothing, a file changed by hand is
// put right, a failure names the installer's reason. Ansible's own files
// (its home, the collection's path) lie in the sandbox's /var.
#include <gtest/gtest.h>

#include <string>

#include "Harness.h"

namespace {

const std::string kSource = DRAVIK_SOURCE_DIR;

// The environment and files every step needs: the collection from the
// checkout, a playbook whose task takes its state from "-e state=...".
std::string AnsibleSetUp(const Distribution& distribution) {
  return "export HOME=/var/tmp/ansible-home ANSIBLE_COLLECTIONS_PATH=/var/tmp/collections ANSIBLE_NOCOLOR=1 "
         "ANSIBLE_PYTHON_INTERPRETER=/usr/bin/python3 ANSIBLE_RETRY_FILES_ENABLED=0 LANG=C.UTF-8; "
         "mkdir -p $HOME /var/tmp/collections/ansible_collections/dravik; "
         "ln -s " + Quote(kSource + "/contrib/ansible") + " /var/tmp/collections/ansible_collections/dravik/setup; "
         "printf '%s\\n' '- hosts: localhost' '  connection: local' '  gather_facts: false' '  tasks:' "
         "'    - dravik.setup.dravik_setup:' '        src: " + distribution.Dir() + "' "
         "'        state: \"{{ state }}\"' > /var/tmp/play.yml; "
         "play() { ansible-playbook -i localhost, /var/tmp/play.yml \"$@\" > /var/tmp/play.out 2>&1; "
         "echo \"$1 $2 $3 $(grep -o 'changed=[0-9]* .*failed=[0-9]*' /var/tmp/play.out | sed 's/ *unreachable=[0-9]*//' | tr -s ' ')\"; }; "
         "ask() { ./dravik-setup --status > /dev/null 2>&1; echo \"status $?\"; }; "
         // The product's program through a variable: the installer refuses to
         // run while a command line (this shell's) names it.
         "b=/usr/bin; ";
}

TEST(Ansible, TheModulesDocumentationReadsWithoutAWarning) {
  Distribution distribution;
  SandboxOptions options;
  options.workingDir = distribution.Dir();
  SandboxRun run = RunInSandbox(AnsibleSetUp(distribution) +
                                    "ansible-doc dravik.setup.dravik_setup > /var/tmp/doc.out 2> /var/tmp/doc.err; "
                                    "echo \"doc $?\"; cat /var/tmp/doc.err; grep -c 'transaction:' /var/tmp/doc.out",
                                options);
  EXPECT_EQ(run.out, "doc 0\n1\n") << "ansible-doc said more than the documentation";
}

// One host through the module's whole life: check, install, again, a hand
// edit, remove, again.
TEST(Ansible, ThePlaybookIsIdempotentAndItsCheckModeChangesNothing) {
  Distribution distribution;
  SandboxOptions options;
  options.workingDir = distribution.Dir();
  SandboxRun run = RunInSandbox(
      AnsibleSetUp(distribution) +
          "play -e state=present --check; test -e $b/dravik && echo 'check installed'; ask; "
          "play -e state=present --diff; grep -c \"^+++ after: $b/dravik\" /var/tmp/play.out; ask; "
          "play -e state=present; "
          "echo '# edited' >> $b/dravik; ask; play -e state=present; ask; "
          "play -e state=absent; ask; play -e state=absent",
      options);
  EXPECT_EQ(run.out,
            "-e state=present --check changed=1 failed=0\n"
            "status 3\n"
            "-e state=present --diff changed=1 failed=0\n"
            "1\n"
            "status 0\n"
            "-e state=present  changed=0 failed=0\n"
            "status 1\n"
            "-e state=present  changed=1 failed=0\n"
            "status 0\n"
            "-e state=absent  changed=1 failed=0\n"
            "status 3\n"
            "-e state=absent  changed=0 failed=0\n");
}

// A host that lacks pppd fails with the installer's own reason and
// status, and keeps what it had.
TEST(Ansible, AFailureNamesTheInstallersReason) {
  Distribution distribution;
  SandboxOptions options;
  options.workingDir = distribution.Dir();
  SandboxRun run = RunInSandbox(AnsibleSetUp(distribution) +
                                    "rm -f /usr/sbin/pppd; play -e state=present; "
                                    "grep -o '\"msg\": \"dravik-setup [^\"]*' /var/tmp/play.out; ask",
                                options);
  EXPECT_EQ(run.out.rfind("-e state=present  changed=0 failed=1\n\"msg\": \"dravik-setup --yes", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("ended with status 2 (could not work)"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("pppd"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\nstatus 3\n"), std::string::npos) << run.out;
}

}  // namespace
