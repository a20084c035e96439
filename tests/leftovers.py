#!/usr/bin/env python3
"""What the test suite leaves behind outside the build folder.

    leftovers.py before STATE SOURCE BUILD GID   lists /tmp, /dev/shm, /, the source tree and the
                                                 folders on the way to it into STATE
    leftovers.py after STATE SOURCE BUILD GID    lists them again; exit 1 on what the suite left
    leftovers.py --self-test FOLDER              the check on a /tmp of its own made in FOLDER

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
The folders X servers share in /tmp (.X11-unix and its kind) are made by the
first server of a machine's life and stay for every later one: they belong
to X, not to the suite, and never count themselves; what is new inside them
(the socket of a server the suite did not end) is listed as /tmp's own is.
In the source tree every new file or folder counts but an editor's.
The folders on the way to the checkout and the build folder are listed too
(its parent, a home folder): a new entry there counts by the group as
above, and whoever runs, so does a new entry of them or of /tmp whose name
is garbled, the mark of a path that went to the disk in the wrong encoding
(the program's Windows-1251 written as it stands, or UTF-8 taken for
Windows-1251 and converted again)."""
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
# The folders of /tmp every X server shares, kept once made.
X_FOLDERS = (".X11-unix", ".ICE-unix", ".XIM-unix", ".font-unix", ".Test-unix")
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


def garbled(name):
    """A name written in the wrong encoding: bytes that are not UTF-8, or
    UTF-8 whose bytes read as Windows-1251 and converted again."""
    if any("\udc80" <= c <= "\udcff" for c in name):
        return True
    try:
        return name.encode("cp1251").decode("utf-8") != name
    except UnicodeError:
        return False


def folders_on_the_way(source, build, top="/", tmp="/tmp"):
    """The folders above the checkout and the build folder, up to top, but
    top, /tmp and what lies in the checkout."""
    source = os.path.abspath(source)
    out = set()
    for path in (source, os.path.abspath(build)):
        while path != top and os.path.dirname(path) != path:
            path = os.path.dirname(path)
            if path not in (top, tmp) and not (path + "/").startswith(source + "/"):
                out.add(path)
    return sorted(out)


def tmp_entries(tmp):
    """/tmp's entries, with those of the X folders as ".X11-unix/X5"."""
    out = entries(tmp)
    for name in X_FOLDERS:
        out.update({name + "/" + n: g for n, g in entries(os.path.join(tmp, name)).items()})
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


def listing(source, build, tmp="/tmp", top="/"):
    return {
        "tmp": tmp_entries(tmp),
        "shm": entries("/dev/shm"),
        "root": root_entries(),
        "source": source_tree(source, build),
        "way": {f: entries(f) for f in folders_on_the_way(source, build, top, tmp)},
    }


def added(now, then, folder, keep):
    return [folder + n for n, g in sorted(now.items()) if n not in then and keep(n, g)]


def left_behind(now, then, gid, ours, source):
    """What the suite left: paths, and notes to show."""
    left, notes = [], []
    if ours:
        # New, or written anew (a file replaced by a new one takes its writer's group).
        for key, folder in (("tmp", "/tmp/"), ("shm", "/dev/shm/"), ("root", "")):
            left += [folder + n for n, g in sorted(now[key].items())
                     if g == gid and then[key].get(n) != gid and not (key == "tmp" and n in X_FOLDERS)]
    else:
        left += added(now["tmp"], then["tmp"], "/tmp/", lambda n, g: TMP_NAMES.search(n))
        for n in added(now["shm"], then["shm"], "/dev/shm/", lambda n, g: SHM_NAMES.search(n)):
            notes.append("note: " + n + " appeared during the run (this run's or another's)")
    for folder, names in sorted(now["way"].items()):
        before = then["way"].get(folder, {})
        left += [os.path.join(folder, n) for n, g in sorted(names.items())
                 if (ours and g == gid and before.get(n) != gid) or (n not in before and garbled(n))]
    if not ours:
        left += added(now["tmp"], then["tmp"], "/tmp/", lambda n, g: garbled(n) and not TMP_NAMES.search(n))
    left += [os.path.join(source, p) for p in sorted(set(now["source"]) - set(then["source"]))]
    return left, notes


# The self-test's exit status when a case could not be tried (CTest: skipped).
SKIPPED = 77


def self_test(folder):
    """The check on a /tmp of its own, with and without the X folder there
    before: X's folder never counts, what the suite left in it or beside it
    does. Files take the suite's group as a test's do (run as root), or the
    runner's own group."""
    import shutil
    gid = 40000 if os.geteuid() == 0 else os.getegid()
    # Another's folder: root's group as root makes it; an ordinary user's
    # folder takes the user's own group, which is the suite's here, so it is
    # given another group of the user's (sudo, say) where there is one.
    others = [g for g in os.getgroups() if g != gid]
    another = 0 if os.geteuid() == 0 else others[0] if others else None
    base = os.path.join(folder, "leftovers-self-test")
    shutil.rmtree(base, ignore_errors=True)
    source, build = os.path.join(base, "source"), os.path.join(base, "source", "build")
    os.makedirs(build)
    failed = []

    def made(path, kind="file"):
        if kind == "folder":
            os.mkdir(path, 0o1777)
        else:
            open(path, "w").close()
        os.chown(path, -1, gid)

    def case(name, x_before, during, expected):
        tmp = os.path.join(base, "tmp")
        shutil.rmtree(tmp, ignore_errors=True)
        os.mkdir(tmp)
        if x_before:
            os.mkdir(os.path.join(tmp, ".X11-unix"), 0o1777)  # the machine's, not the suite's group
        then = listing(source, build, tmp)
        for path, kind in during:
            made(os.path.join(tmp, path), kind)
        left, _ = left_behind(listing(source, build, tmp), then, gid, True, source)
        if left != expected:
            failed.append(f"{name}: left {left}, expected {expected}")

    x = ".X11-unix"
    # A fresh /tmp: the first X server makes X's folder; a clean run leaves only that.
    case("first X server, clean", False, [(x, "folder")], [])
    case("first X server, its socket left", False, [(x, "folder"), (x + "/X5", "file")], ["/tmp/.X11-unix/X5"])
    case("first X server, its lock left", False, [(x, "folder"), (".X5-lock", "file")], ["/tmp/.X5-lock"])
    # X's folder there before.
    case("later X server, clean", True, [], [])
    case("later X server, its socket left", True, [(x + "/X7", "file")], ["/tmp/.X11-unix/X7"])
    # What the suite leaves beside it still counts.
    case("a file of the suite", True, [("qrx-cupsd-1", "folder")], ["/tmp/qrx-cupsd-1"])
    case("a folder of the suite named like X's", False, [(".X11-unix-not", "folder")], ["/tmp/.X11-unix-not"])

    # Beside a checkout below a folder of blanks and Cyrillic letters: the
    # suite's own entries count, and whoever made it a folder named in the
    # wrong encoding, but no other entry.
    way = os.path.join(base, "way")
    name = "Проверка жгутов"
    outer = os.path.join(way, name)
    checkout = os.path.join(outer, "QRX6483")
    os.makedirs(os.path.join(checkout, "build"))
    shown = 0
    skipped = []
    for made_as, garble, mine, expected in (
            ("the program's bytes as they stand", lambda n: n.encode("cp1251").decode("utf-8", "surrogateescape"),
             False, True),
            ("UTF-8 converted again", lambda n: n.encode("utf-8").decode("cp1251", "replace"), False, True),
            ("another's folder", lambda n: "другая папка", False, False),
            ("the suite's folder", lambda n: "qrx-scratch", True, True)):
        if not mine and not expected and another is None:
            skipped.append(made_as)
            continue
        then = listing(checkout, os.path.join(checkout, "build"), os.path.join(base, "tmp"), base)
        path = os.path.join(way, garble(name))
        os.mkdir(path)
        if mine or not expected:
            os.chown(path, -1, gid if mine else another)
        left, _ = left_behind(listing(checkout, os.path.join(checkout, "build"), os.path.join(base, "tmp"), base),
                              then, gid, True, checkout)
        if left != ([path] if expected else []):
            failed.append(f"beside the checkout, {made_as}: left {left}")
        shutil.rmtree(path)
        shown += 1
    shutil.rmtree(base, ignore_errors=True)
    for f in failed:
        print("FAILED " + f)
    print(f"{7 + shown - len(failed)} passed, {len(failed)} failed")
    for made_as in skipped:
        print(f"SKIPPED beside the checkout, {made_as}: the user {os.geteuid()} has no group but the suite's "
              f"({gid}) to give it")
    return 1 if failed else SKIPPED if skipped else 0


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--self-test":
        return self_test(sys.argv[2])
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
    left, notes = left_behind(now, then, gid, ours, source)
    for n in notes:
        print(n)
    for p in left:
        print("left behind: " + p)
    print(f"{len(left)} left behind outside the build folder")
    return 1 if left else 0


if __name__ == "__main__":
    sys.exit(main())
