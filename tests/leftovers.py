#!/usr/bin/env python3
"""What the test suite leaves behind outside the build folder.

    leftovers.py before STATE SOURCE BUILD GID   lists /tmp, /dev/shm, / and the source tree into STATE
    leftovers.py after STATE SOURCE BUILD GID    lists them again; exit 1 on what the suite left

CTest runs "before" ahead of every test and "after" behind the last (a
fixture). The machine may be shared with other checkouts whose suites write
the same names at the same time, so a new name counts only when it is the
suite's own:
- run as root, every test process takes the group GID (tests/test_scratch.cpp),
  and an entry of /tmp, /dev/shm or / (or of the system's own folders in /)
  counts when it has that group now and had not before, whatever its name: a
  new one, or one replaced by a new file (a file written in place keeps its
  group and is not seen);
- otherwise a new entry of /tmp counts when its name is one this code base
  makes, a new named object of /dev/shm is only listed, and / is not
  writable anyway.
In the source tree every new file or folder counts but an editor's."""
import json
import os
import re
import sys

# The names tests and the system under test have made in the temporary folder.
TMP_NAMES = re.compile(r"^(qrx|QRX|vq|fuzz|qelxml|scratch_|py_judge|conn_table|adminlog-|log2rtf-|finder-|"
                       r"viewer-|fwtest-|varsp)|6483")
SHM_NAMES = re.compile(r"^qrx6483-")
# The folders of / the system writes into when its common data folder is empty.
ROOT_FOLDERS = ("AdminLOG", "DAdavizav")
EDITOR_FILES = re.compile(r"(\.swp|\.swo|~)$|^\.#")


def entries(folder):
    """name -> group of each entry, links not followed."""
    out = {}
    try:
        names = os.listdir(folder)
    except OSError:
        return out
    for name in names:
        try:
            out[name] = os.lstat(os.path.join(folder, name)).st_gid
        except OSError:
            pass
    return out


def root_entries():
    out = {"/" + n: g for n, g in entries("/").items()}
    for name in ROOT_FOLDERS:
        out.update({"/" + name + "/" + n: g for n, g in entries("/" + name).items()})
    return out


def source_tree(source, build):
    found = []
    skip = {os.path.realpath(build)}
    for top, dirs, files in os.walk(source):
        kept = []
        for d in dirs:
            full = os.path.join(top, d)
            if d == ".git" or os.path.realpath(full) in skip or (top == source and re.match(r"build(-|$)", d)):
                continue
            kept.append(d)
            found.append(os.path.relpath(full, source) + "/")
        dirs[:] = kept
        found += [os.path.relpath(os.path.join(top, f), source) for f in files if not EDITOR_FILES.search(f)]
    return found


def listing(source, build):
    return {
        "tmp": entries("/tmp"),
        "shm": entries("/dev/shm"),
        "root": root_entries(),
        "source": source_tree(source, build),
    }


def added(now, then, folder, keep):
    return [folder + n for n, g in sorted(now.items()) if n not in then and keep(n, g)]


def main():
    if len(sys.argv) != 6 or sys.argv[1] not in ("before", "after"):
        print(__doc__)
        return 2
    what, state, source, build, gid = sys.argv[1:]
    gid = int(gid)
    now = listing(source, build)
    if what == "before":
        with open(state, "w") as f:
            json.dump(now, f)
        return 0
    with open(state) as f:
        then = json.load(f)
    ours = os.geteuid() == 0 and os.getegid() == 0
    left = []
    if ours:
        # New, or written anew (a file replaced by a new one takes its writer's group).
        for key, folder in (("tmp", "/tmp/"), ("shm", "/dev/shm/"), ("root", "")):
            left += [folder + n for n, g in sorted(now[key].items()) if g == gid and then[key].get(n) != gid]
    else:
        left += added(now["tmp"], then["tmp"], "/tmp/", lambda n, g: TMP_NAMES.search(n))
        for n in added(now["shm"], then["shm"], "/dev/shm/", lambda n, g: SHM_NAMES.search(n)):
            print("note: " + n + " appeared during the run (this run's or another's)")
    left += [os.path.join(source, p) for p in sorted(set(now["source"]) - set(then["source"]))]
    for p in left:
        print("left behind: " + p)
    print(f"{len(left)} left behind outside the build folder")
    return 1 if left else 0


if __name__ == "__main__":
    sys.exit(main())
