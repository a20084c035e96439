#!/usr/bin/env python3
"""Writes BLENK UUT files (*.ok) and the files they refer to into a folder,
as the older system left them: INI text in Windows-1251 with CR LF, plain or
scrambled as a whole by a one-byte XOR mask.

    blenk_files.py <folder> [<samples folder>]

With the samples folder it also writes the two UUT files of the sample
harness (harness.con and harness.cha copied beside them)."""
import os
import shutil
import sys


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(text.replace("\n", "\r\n").encode("cp1251"))


def scramble(source, target, mask):
    with open(source, "rb") as f:
        data = f.read()
    with open(target, "wb") as f:
        f.write(bytes(b ^ mask for b in data))


def ok(lines, sections=()):
    text = "[OK]\n" + "".join(l + "\n" for l in lines)
    for name, values in sections:
        text += "\n[%s]\n" % name
        text += "".join("L%d = %s\n" % (i, v) for i, v in enumerate(values))
    return text


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    write(os.path.join(out, "uut.con"), "X1:1-2 = X1:1-2;\n")
    write(os.path.join(out, "sub", "uut.cha"), "№1 = X1:1, X1:2;\n")
    write(os.path.join(out, "sub", "uut_r.cha"), "№1 \"цепь\" = X1:1, X1:2;\n")
    write(os.path.join(out, "plain0.ok"), ok([
        "OK_Name = Жгут  Ж-12",
        "COMMENT_0 = Первая строка",
        "COMMENT_2 = третья",
        "CONNECTFILE = uut.con",
        "CHAINFILE = sub\\uut.cha",
        "R_CHAINFILE = sub/uut_r.cha",
        "tstR_N = 2.5",
        "tstKZ_N = 100000",
        "tstRIZ_N = 20",
        "TEST_R = 1",
        "TEST_DIOD_I = abc",
        "TEST_DIOD_UREV = abc",
        "POLAR_RIZ = 2",
        "POLAR_KZ = xyz",
        "KZ_DOFAST = 0",
        "RIZ_MAXCHAINS = 7",
        "ITOGLOG = 3",
        "ITOGLOG_TXT = \"Номер\\tизделия\"",
        "R_Aper = 0.2",
        "PRIZ_AcDc = 1",
        "PRIZ_U = 1500",
    ]))
    write(os.path.join(out, "embed1.ok"), ok([
        "OK_STYLE = ok_ver_2",
        "OK_Name = Встроенный",
        "CONNECTFILE = D:/x/uut.con",
        "CHAINFILE = C:\\Data\\uut.cha",
        "R_CHAINFILE = C:\\Data\\absent.cha",
        "RIZ_Delay = 0.5",
        "PRIZ_DOFAST = 0",
        "TEST_DIOD_U = 1.5",
    ], [
        ("FILE-uut.cha", ["№1 = X1:1, X1:2;", "№2 = X1:3;"]),
        ("FILE-uut.con", ["X1:1-3 = X1:1-3;"]),
    ]))
    scramble(os.path.join(out, "plain0.ok"), os.path.join(out, "plain0_5a.ok"), 0x5A)
    scramble(os.path.join(out, "embed1.ok"), os.path.join(out, "embed1_a7.ok"), 0xA7)
    write(os.path.join(out, "notini.ok"), "Это не файл ОК,\nа просто текст.\n")
    write(os.path.join(out, "other.ok"), "[OTHER]\nOK_Name = чужой\n")
    # A scrambled file whose unscrambled text has no [OK] is no UUT file either.
    write(os.path.join(out, "other_src.txt"), "[OTHER]\nOK_Name = чужой\n")
    scramble(os.path.join(out, "other_src.txt"), os.path.join(out, "other_33.ok"), 0x33)
    os.remove(os.path.join(out, "other_src.txt"))
    big = os.path.join(out, "big.cha")
    with open(big, "wb") as f:
        f.truncate(16 * 1024 * 1024 + 1)
    write(os.path.join(out, "badrefs.ok"), ok([
        "CONNECTFILE = nothere.con",
        "CHAINFILE = sub",
        "R_CHAINFILE = /dev/zero",
        "KZ_CHAINFILE = big.cha",
        "RIZ_CHAINFILE = sub\\uut.cha",
    ]))

    if len(sys.argv) > 2:
        samples = sys.argv[2]
        for name in ("harness.con", "harness.cha"):
            shutil.copyfile(os.path.join(samples, name), os.path.join(out, name))
        write(os.path.join(out, "diodes.cha"), "№1 = X4:5, X4:6;\n")
        common = ["OK_Name = Жгут Ж-6483", "CONNECTFILE = harness.con", "CHAINFILE = harness.cha",
                  "tstR_N = 1", "tstKZ_N = 100000", "tstRIZ_N = 100", "RIZ_U = 500", "PRIZ_U = 1500",
                  "PRIZ_Time = 1"]
        write(os.path.join(out, "golden.ok"), ok(common + [
            "COMMENT_0 = Проверка жгута", "TEST_R = 1", "TEST_KZ = 1", "TEST_RIZ = 0", "TEST_PRIZ = 1"]))
        write(os.path.join(out, "full.ok"), ok(common + [
            "TEST_R = 1", "TEST_KZ = 1", "TEST_RIZ = 1", "TEST_PRIZ = 1", "TEST_DIOD = 1",
            "DIOD_CHAINFILE = diodes.cha", "TEST_DIOD_U = 1.0", "TEST_DIOD_UREV = 2.0"]))


if __name__ == "__main__":
    main()
