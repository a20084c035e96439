#!/usr/bin/env python3
"""Lists the uses of a build folder's literal that do not say their encoding.

The build names the checkout's and the build's folders to the test programs
in literals of their UTF-8 bytes (qrx_path_definitions). The file system
takes them as they stand, the program's own calls only in Windows-1251, so
every use goes through Utf8Path or Cp1251Path (tests/test_paths.h); a raw
use works only while the checkout's path is plain ASCII. The scratch
folder's own set-up (tests/test_scratch.cpp) makes its folders on the disk.
--self-test DIR checks the check in a scratch tree below DIR. Exits 1 when
a raw use is found.

  tests/folder_literals.py ROOT
"""
import os
import re
import sys

DEFINED = re.compile(r"qrx_path_definitions\(([^)]*)\)", re.S)
NAME = re.compile(r"\b(QRX_\w+)\s+\"")
HELPED = re.compile(r"(?:Utf8Path|Cp1251Path)\(\s*$")
EXEMPT = {os.path.join("tests", "test_scratch.cpp")}


def folder_macros(root):
    names = set()
    for top, dirs, files in os.walk(root):
        # Build trees (build/, build-asan/, ... or any other name) hold
        # generated files, not the sources' own definitions.
        dirs[:] = [d for d in dirs
                   if not d.startswith(".") and not os.path.exists(os.path.join(top, d, "CMakeCache.txt"))]
        for f in files:
            if f == "CMakeLists.txt" or f.endswith(".cmake"):
                text = open(os.path.join(top, f), encoding="utf-8").read()
                for call in DEFINED.findall(text):
                    names.update(NAME.findall(call))
    return names


def raw_uses(root):
    names = folder_macros(root)
    if not names:
        return []
    use = re.compile(r"\b(" + "|".join(sorted(names)) + r")\b")
    found = []
    for sub in ("tests", "shell"):
        for top, dirs, files in os.walk(os.path.join(root, sub)):
            for f in files:
                path = os.path.join(top, f)
                if not f.endswith((".cpp", ".h")) or os.path.relpath(path, root) in EXEMPT:
                    continue
                for n, line in enumerate(open(path, encoding="utf-8", errors="replace"), 1):
                    code = line.split("//", 1)[0]
                    if code.lstrip().startswith("#"):
                        continue
                    for m in use.finditer(code):
                        if not HELPED.search(code[:m.start()]):
                            found.append((os.path.relpath(path, root), n, m.group(1)))
    return found


def self_test(scratch):
    """The check finds a raw use and passes the helpers' and a #define's."""
    import shutil
    tree = os.path.join(scratch, "folder-literals-self-test")
    shutil.rmtree(tree, ignore_errors=True)
    files = {
        "tests/a/CMakeLists.txt": 'qrx_path_definitions(t\n  QRX_A_DIR "${X}/a"\n  QRX_B_DIR "${X}/b")\n',
        "tests/a/good.cpp": '#ifdef QRX_A_DIR\nf(Utf8Path(QRX_A_DIR, "/x"));\ng(Cp1251Path( QRX_B_DIR));\n'
                            '// QRX_A_DIR in a comment\n',
        "tests/a/bad.cpp": 'f(QRX_A_DIR "/x");\ng(std::string(QRX_B_DIR) + Utf8Path(QRX_A_DIR));\n',
    }
    for name, text in files.items():
        os.makedirs(os.path.dirname(os.path.join(tree, name)), exist_ok=True)
        with open(os.path.join(tree, name), "w") as f:
            f.write(text)
    found = sorted(raw_uses(tree))
    shutil.rmtree(tree)
    expected = [("tests/a/bad.cpp", 1, "QRX_A_DIR"), ("tests/a/bad.cpp", 2, "QRX_B_DIR")]
    if found != expected:
        print(f"self-test: found {found}, expected {expected}", file=sys.stderr)
        return 1
    return 0


def main():
    args = sys.argv[1:]
    if "--self-test" in args:
        return self_test(args[args.index("--self-test") + 1])
    root = os.path.abspath(args[0]) if args else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    found = raw_uses(root)
    for path, line, name in found:
        print(f"{path}:{line}: {name} without Utf8Path or Cp1251Path")
    if found:
        print(f"{len(found)} uses of a build folder's literal do not say their encoding", file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
