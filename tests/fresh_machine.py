#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The element-entry authors
#
# SPDX-License-Identifier: MIT

"""Follows the README on fresh Debian 12, 13 and testing systems, as a newcomer would.

usage: fresh_machine.py SOURCE_DIR WORK_DIR

Takes the set-up command, the build-and-start command and the test command out
of SOURCE_DIR's README.md and runs them, exactly as written, in a fresh root of
each release, made under WORK_DIR with mmdebstrap from Debian's mirror and
holding only git, ca-certificates and a clone of SOURCE_DIR's last commit at
/src. The set-up runs as root; the build and the tests run as an ordinary
user, and the tests without a network. Then it checks that every group of
tools/packages.txt but cross would install there. Testing's archive, as
reached here, is past its Valid-Until, which its throwaway root accepts, and
says so. Without root, mmdebstrap, the mirror or a git checkout it exits 77,
which CTest reports as skipped; with ELEMENT_ENTRY_REQUIRE_RELEASE=1 that is
a failure.
"""

import multiprocessing
import os
import re
import shutil
import subprocess
import sys
import time
import urllib.request

from harness import FIELDS, POSIX_PAUSE, Failure, check, escaped, missing_tools, prompts, run_cases

SUITES = [("bookworm", "Debian 12"), ("trixie", "Debian 13"), ("forky", "Debian testing")]
# Testing has no updates or security suites, and the InRelease files that the archive serves
# for it here are past their Valid-Until, which only a throwaway root may accept.
ROLLING = {"forky"}
# Every group of tools/packages.txt must install on each release, but the cross group, whose
# other processors' packages .ci/run may make with dpkg-cross instead; and a group that the
# README says a release lacks for now must still fail there, or the README is wrong.
GROUPS = ["build", "tools", "windows", "release", "ci"]
LACKING = {"forky": {"windows"}}    # wine is out of testing in December 2026
MIRROR = "http://deb.debian.org/debian"
TIMEOUT = 1800  # seconds for each command: a bound, never a measure

# The newcomer's account, written into the root, which has no useradd.
USER, UID = "newcomer", 1000
ENV = ["PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin", "LANG=C.UTF-8", "DEBIAN_FRONTEND=noninteractive"]
# The tests must find every tool that the set-up installs.
TEST_ENV = ["ELEMENT_ENTRY_REQUIRE_TOOLS=1"]
INPUT = b"".join(b"%d\n" % n for n in range(1, FIELDS + 1))
# The machines are made and built side by side, but their tests run one at a time, as a
# newcomer's would run alone: the pause's cases that time a key's pieces need the cores.
ONE_AT_A_TIME = multiprocessing.get_context("fork").Lock()


def blocks(readme):
    """The README's fenced code blocks, in order."""
    return [block.strip() for block in re.findall(r"^```[^\n]*\n(.*?)^```", readme, re.M | re.S)]


def commands(readme):
    """The set-up, build-and-start and test commands: the first block that installs what
    tools/packages.sh prints, the first that builds, and the first workflow."""
    found = {}
    for name, pattern in [("set-up", r"apt-get install .*tools/packages\.sh"),
                          ("build and start", r"cmake --build"),
                          ("test", r"^cmake --workflow --preset")]:
        found[name] = next((block for block in blocks(readme) if re.search(pattern, block, re.M)), None)
        check(found[name] is not None, f"the README's {name} command", f"a code block matching {pattern}",
              "none")
    return found


def in_root(root, script, user=False, network=True, stdin=None):
    """Runs script with bash in root's /src, in namespaces of its own so that its mounts and
    any process it leaves behind go with it, as root or as the newcomer, with or without a
    network; returns what it did and how long it took."""
    namespaces = ["--mount", "--pid", "--fork", "--kill-child"] + ([] if network else ["--net"])
    identity = [f"--userspec={UID}:{UID}", f"--groups={UID}"] if user else []
    home = f"/home/{USER}" if user else "/root"
    started = time.monotonic()
    command = (["sh", "-c", 'r=$1 && shift && mount --rbind /dev "$r/dev" && mount -t proc proc "$r/proc" && '
                'mount --rbind /sys "$r/sys" && exec chroot "$@"', "sh", root]
               + identity + [root, "env", "-i", "-C", "/src", f"HOME={home}"] + ENV + (TEST_ENV if user else [])
               + ["bash", "-e", "-c", script])
    done = subprocess.run(["unshare"] + namespaces + command, input=stdin or b"", capture_output=True,
                          timeout=TIMEOUT)
    if done.returncode != 0 and b"cannot change root filesystem propagation" in done.stderr:
        # Inside a chroot, whose root is no mount point, the new namespace's mounts cannot be
        # made private; there the namespace that the chroot's maker gave it is private already.
        done = subprocess.run(["unshare", "--propagation", "unchanged"] + namespaces + command,
                              input=stdin or b"", capture_output=True, timeout=TIMEOUT)
    if done.returncode != 0:
        # The tests' own failures, wherever they fall in CTest's output, then its end.
        out = done.stdout.decode(errors="replace")
        failures = "".join(re.findall(r"^FAIL .*\n(?:  .*\n)*", out, re.M))
        raise Failure(f"{script}\n  expected: status 0\n  actual:   status {done.returncode}\n"
                      + escaped(failures + out[-2000:], 6000) + "\n" + escaped(done.stderr[-2000:]))
    return done, time.monotonic() - started


def check_groups(root, suite):
    """Simulates installing each group of packages, with every foreign architecture added."""
    in_root(root, "for arch in $(tools/packages.sh --architectures); do dpkg --add-architecture $arch; done; "
            "apt-get update -qq")
    for group in GROUPS:
        install = f"apt-get install -s -qq --no-install-recommends $(tools/packages.sh {group}) >/dev/null"
        if group not in LACKING.get(suite, ()):
            in_root(root, install)
            continue
        try:
            in_root(root, install)
        except Failure:
            continue
        raise Failure(f"the {group} group installs on {suite}, which the README says it lacks for now")


def fresh_machine(source_dir, work, suite):
    root = os.path.join(work, suite)
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(work, exist_ok=True)
    sources = [f"deb {MIRROR} {suite} main"]
    options = []
    if suite in ROLLING:
        print(f"{suite}: accepting the archive's expired Valid-Until in this throwaway root", flush=True)
        options = ['--aptopt=Acquire::Check-Valid-Until "false"']
    else:
        sources += [f"deb {MIRROR} {suite}-updates main", f"deb {MIRROR}-security {suite}-security main"]
    done = subprocess.run(["mmdebstrap", "--variant=apt", "--quiet", "--include=git,ca-certificates"]
                          + options + [suite, root] + sources, capture_output=True, timeout=TIMEOUT)
    check(done.returncode == 0, f"mmdebstrap {suite}", "status 0", (done.returncode, done.stderr[-1500:]))
    shutil.copy("/etc/hosts", os.path.join(root, "etc", "hosts"))
    # No hard links: the clone changes owner, which must not reach the source's files.
    src = os.path.join(root, "src")
    subprocess.run(["git", "clone", "-q", "--no-hardlinks", source_dir, src], check=True, timeout=TIMEOUT)
    with open(os.path.join(root, "etc", "passwd"), "a") as passwd:
        passwd.write(f"{USER}:x:{UID}:{UID}::/home/{USER}:/bin/bash\n")
    with open(os.path.join(root, "etc", "group"), "a") as group:
        group.write(f"{USER}:x:{UID}:\n")
    os.makedirs(os.path.join(root, "home", USER))
    subprocess.run(["chown", "-R", f"{UID}:{UID}", src, os.path.join(root, "home", USER)], check=True)

    with open(os.path.join(src, "README.md"), encoding="utf-8") as readme:
        wanted = commands(readme.read())
    _, set_up = in_root(root, wanted["set-up"])
    done, build = in_root(root, wanted["build and start"], user=True, stdin=INPUT)
    expected = (prompts() + POSIX_PAUSE + "\n").encode()
    check(done.stdout.endswith(expected), "what the build-and-start command shows last", expected,
          done.stdout[-600:])
    with ONE_AT_A_TIME:
        done, tests = in_root(root, wanted["test"], user=True, network=False)
    out = done.stdout.decode(errors="replace")
    for name in ("e2e.piped", "e2e.terminal", "e2e.pause"):
        check(re.search(rf"Test +#\d+: {re.escape(name)} \.+ +Passed", out), f"{name} in the tests' output",
              "passed", out[-3000:])
    ran = re.findall(r"Test +#\d+: (\S+)", out)
    check(not any(name.startswith("release.") for name in ran), "the tests that the README's command runs",
          "none of the release tier", ran)
    check_groups(root, suite)
    shutil.rmtree(root)
    summary = re.search(r"^\d+% tests passed.*$", out, re.M)
    skipped = re.findall(r"Test +#\d+: (\S+) \.+\*+Skipped", out)
    return (f"set-up {set_up:.0f} s, build {build:.0f} s, tests {tests:.0f} s: "
            + (summary.group(0) if summary else "no summary") + (", skipped " + " ".join(skipped) if skipped else ""))


def main(argv):
    if len(argv) != 3:
        sys.exit(__doc__)
    source_dir, work = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    def unable(needed):
        return missing_tools("The fresh machines", needed, "ELEMENT_ENTRY_REQUIRE_RELEASE")
    if os.geteuid() != 0 or shutil.which("mmdebstrap") is None:
        return unable("root and mmdebstrap (Debian: mmdebstrap)")
    if subprocess.run(["git", "-C", source_dir, "rev-parse"], capture_output=True).returncode != 0:
        return unable(f"a commit to clone, and {source_dir} is not a git checkout")
    for suite, _ in SUITES:
        try:
            urllib.request.urlopen(f"{MIRROR}/dists/{suite}/InRelease", timeout=30).close()
        except OSError as error:
            return unable(f"Debian's mirror, which cannot be reached: {error}")
    status = subprocess.run(["git", "-C", source_dir, "status", "--porcelain", "--untracked-files=no"],
                            capture_output=True)
    if status.stdout:
        print("The roots get the last commit; what is not committed is not tried.")
    # The releases side by side: most of the time is the mirror's and the build's.
    return run_cases("fresh machine", [(f"{name} ({suite})",
                                        lambda suite=suite: fresh_machine(source_dir, work, suite))
                                       for suite, name in SUITES], workers=len(SUITES))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
