#!/usr/bin/env python3
"""Writes task files (*.tsk) of the test software Ulvena into a folder, as
that software leaves them: Windows-1251 text, each file once with CR LF
(name.crlf.tsk) and once with LF (name.lf.tsk).

    ulvena_files.py <folder>

The reader's cases, the files with many option numbers, a hostile key, the
sample harness (samples/harness.con and harness.cha) as a task file with a
Latin and a Cyrillic K in its element checks, and files that are no task
files."""
import os
import sys

CASES = {
    # Free text before the first header and between two sections.
    "chunks": "Жгут для проверки\n(не комментарий)\nПАСПОРТ:\nА = 1;\nКОНЕЦ\n"
              "между разделами\nвторая строка\nМКЭ:\nМ1 = 5;\nКОНЕЦ\n",
    # A passport value cut by the end of its section, and one ended by ';'.
    "passport": "ПАСПОРТ:\nИзделие = Жгут 1\nКОНЕЦ\nпаспорт:\nНАИЗ = Ж-12 ; хвост\nОБИЗ=X;Y\nКОНЕЦ\n",
    # Two elements of one statement, not connected; a header in lower case;
    # "КОНЕЦ" followed by a digit does not close.
    "elements": "перечень элементов:\nА, Б: Вилка : 2РМ22;(CT=НЕТ)\nКОНЕЦ1: Розетка : 32Р;\nКОНЕЦ\n",
    # Contacts in the system's notation; two statements on one line.
    "chains": "СОЕДИНЕНИЯ:\n1: X1/1...5, X2/+;  2: X9/9;\nЦЕПЬ-А : X+1/1, X3/-, X3/1-2, K(1)/2;\n"
              "3: X4/1,\n  X4/2;\nКОНЕЦ\n",
    # Tester connectors beyond the instrument's: "XX" names from 101 in
    # sorted order; the mating file; plain pin numbers joined by '/'.
    "mating": "ТАБЛИЦА СТЫКОВКИ:\nСТЫК = stand.stk;\nX2: XS2/1...4;\nX1/1...3: XS1/5...7;\n"
              "X(3): XS10/1, 2, 3;\nКОНЕЦ\n",
    # Measurement statements: groups, ranges, continued UTIR, the option
    # bits and the masks of the chains.
    "statements": "СОЕДИНЕНИЯ:\nX1: A/1;\nX2: A/2;\nx3: A/3;\nКОНЕЦ\nИЗМЕРЕНИЯ:\n"
                  "X1, X2: Rсв = 10 Ом, UTIR = 500|0|0|20М;\n"
                  "*: UTIR = 1500|60;\n"
                  "X3 , X2: UTIR = -500|0|0|20М : 1500|60, Rсв = 0.5 ...2 Ом, Uсв = 5В;\n"
                  "ИЗМ = 1;\n(примечание: без двоеточия)\n"
                  "X1: UTIR = 100+10%-5%|||1М;\nКОНЕЦ\n",
    # The measuring modes and the element checks take their option numbers
    # first; their chains get no bits.
    "modes": "СОЕДИНЕНИЯ:\nX1: A/1;\nКОНЕЦ\nИЗМЕРЕНИЯ:\nX1: Rсв = 1;\nКОНЕЦ\n"
             "РЕЖИМЫ ИЗМЕРЕНИЯ:\nX1: UTIR = 500|0|0|1М;\nКОНЕЦ\nЭК:\n+1 = X1/1;\nX1: Rсв = 2;\nКОНЕЦ\n",
    # Keys and elements: a full match with a counted contact entry, a
    # designation of digits and a letter, an empty one, a count after '#'.
    "keys": "КЛЮЧИ:\nРАЗЪЕМ ВИЛКА */ СЕР '2РМ' '2РМТ'; ДИАМ '22' '14'; @KOH; 4 */;\n"
            "РЕЗ R */ ТИП 'С2-' ; НОМ '33' '29'; КОН '2' '3' */;\nКОНЕЦ\n"
            "ПЕРЕЧЕНЬ ЭЛЕМЕНТОВ:\nXP1: Вилка : 2РМ22;\nXP2: Колодка : 32Р;\nXP3: Пусто : ;\n"
            "XP4: Счет : ABC#7;\nR5: Резистор : С2-29;\nКОНЕЦ\n"
            "ТАБЛИЦА СТЫКОВКИ:\nXP1: XS1/1...4;\nXP2: XS2/1;\n\"XP9\": XS3/1;\nXP8: XS4/1, 2;\nКОНЕЦ\n",
}

# Files the reader refuses, with what is wrong in each.
BAD = {
    "bad_passport": "ПАСПОРТ:\nИзделие Жгут;\nКОНЕЦ\n",              # no '='
    "bad_chain": "СОЕДИНЕНИЯ:\n1 X1/1;\nКОНЕЦ\n",                     # no ':'
    "bad_name": "СОЕДИНЕНИЯ:\n" + "Ц" * 64 + ": X1/1;\nКОНЕЦ\n",      # a name of 64 characters
    "bad_cut": "ИЗМЕРЕНИЯ:\nX1: Rсв = 1\nКОНЕЦ\n",                     # no ';' up to the end
    "bad_keyword": "ИЗМЕРЕНИЯ:\nX1: Zсв = 1;\nКОНЕЦ\n",
    "bad_equal": "ИЗМЕРЕНИЯ:\nX1: Rсв 1;\nКОНЕЦ\n",
    "bad_colon": "ИЗМЕРЕНИЯ:\nX1: Rсв = 1 : 2;\nКОНЕЦ\n",               # ':' after a continuity group
    "bad_percent": "ИЗМЕРЕНИЯ:\nX1: UTIR = 500+10|0|0|1М;\nКОНЕЦ\n",
    "bad_record": "ИЗМЕРЕНИЯ:\nтолько текст;\nКОНЕЦ\n",
    "bad_value": "ИЗМЕРЕНИЯ:\nX1: Rсв = много;\nКОНЕЦ\n",
    "bad_key_close": "КЛЮЧИ:\nК1 Т */ А 'x';\nКОНЕЦ\n",               # no closing "*/"
    "bad_key_name": "КЛЮЧИ:\nК1 Т */ " + "A" * 31 + " 'x' */;\nКОНЕЦ\n",
    "bad_key_alt": "КЛЮЧИ:\nК1 Т */ А x */;\nКОНЕЦ\n",
    "bad_element": "ПЕРЕЧЕНЬ ЭЛЕМЕНТОВ:\nR1: " + "Д" * 31 + " : 1;\nКОНЕЦ\n",
    "bad_mating": "ТАБЛИЦА СТЫКОВКИ:\nX1 XS1/1;\nКОНЕЦ\n",              # neither ':' nor '='
    "bad_groups": "ИЗМЕРЕНИЯ:\nX1: " + ", ".join(["Rсв = 1"] * 65) + ";\nКОНЕЦ\n",
    "bad_entries": "КЛЮЧИ:\nК1 Т */ " + " ".join("Е%d 'a';" % i for i in range(65)) + " */;\nКОНЕЦ\n",
}


def write(folder, name, text):
    for suffix, eol in (("crlf", "\r\n"), ("lf", "\n")):
        with open(os.path.join(folder, "%s.%s.tsk" % (name, suffix)), "wb") as f:
            f.write(text.replace("\n", eol).encode("cp1251"))


def options_file(measurements, modes):
    text = "СОЕДИНЕНИЯ:\n" + "".join("%d: A/%d;\n" % (i, i) for i in range(1, measurements + 1)) + "КОНЕЦ\n"
    if modes:
        text += "РЕЖИМЫ ИЗМЕРЕНИЯ:\n" + "".join("%d: Rсв = 1;\n" % (i + 1) for i in range(modes)) + "КОНЕЦ\n"
    text += "ИЗМЕРЕНИЯ:\n" + "".join("%d: Rсв = 1;\n" % i for i in range(1, measurements + 1)) + "КОНЕЦ\n"
    return text


def harness(k):
    lines = ["Строка %d инструкции" % i for i in range(1, 41)]
    body = "\n".join(lines[:12]) + "\n\n" + "\n".join(lines[12:30]) + "\n\n" + "\n".join(lines[30:]) + "\n"
    chains = [
        ("1", "X1/1, X2/1"), ("2", "X1/2, X2/2"), ("3", "X1/3, X2/3"), ("4", "X1/4, X2/4, X3/4"),
        ("5", "X1/5, X2/5"), ("6", "X1/6, X2/6"), ("7", "X1/7, X3/7"), ("8", "X1/8, X3/8"),
        ("9", "X2/7, X4/1"), ("10", "X2/8, X4/2"), ("11", "X3/1, X4/3"), ("12", "X3/2, X4/4"),
        ("13", "X3/9, X3/10"), ("14", "X3/12"),
    ]
    names = ", ".join(n for n, _ in chains)
    return (
        "ПАСПОРТ:\nИзделие = Жгут образцовый;\nНАИЗ = Ж-1\nКОНЕЦ\n"
        "ИНСТРУКЦИЯ ОПЕРАТОРУ\n" + body +
        "ТАБЛИЦА СТЫКОВКИ:\nX1: XS1/1...10;\nX2: XS2/1...10;\nX3: XS3/1...12;\nX4: XS4/1...8;\nКОНЕЦ\n"
        "СОЕДИНЕНИЯ:\n" + "".join("%s: %s;\n" % c for c in chains) + "КОНЕЦ\n"
        "ИЗМЕРЕНИЯ:\n" + names + ": Rсв = 1 Ом, UTIR = 500|0|0|100М;\n" + names + ": UTIR = 1500|60;\nКОНЕЦ\n"
        "ЭК:\n+1 = X3/5;\n+2 = X3/6;\n" + k + "R R1 = 1к/5%;\n+1 = X4/5;\n+2 = X4/6;\n" + k +
        "D D1 = 0.65/20%;\nКОНЕЦ\n"
    )


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, text in list(CASES.items()) + list(BAD.items()):
        write(out, name, text)
    write(out, "options30", options_file(30, 0))
    write(out, "options31", options_file(31, 0))
    write(out, "options29modes2", options_file(29, 2))
    write(out, "harness", harness("K"))
    write(out, "harness_cyr", harness("К"))
    # A file whose first statement cannot be read: the program stays.
    write(out, "badentry", "ПАСПОРТ:\nИзделие Жгут;\nКОНЕЦ\n")
    with open(os.path.join(out, "empty.tsk"), "wb"):
        pass
    with open(os.path.join(out, "one.tsk"), "wb") as f:
        f.write(b"\n")
    # A key of 20 entries of 30 alternatives each (the last "(-)", the
    # designation may end there), the designation failing at its end.
    key = " ".join("Е%d %s (-);" % (i, " ".join(["'a'"] * 29)) for i in range(20))
    write(out, "hostile", "КЛЮЧИ:\nК1 Т */ " + key + " */;\nКОНЕЦ\nПЕРЕЧЕНЬ ЭЛЕМЕНТОВ:\nE1: Элемент : " +
          "a" * 19 + "z;\nКОНЕЦ\n")


if __name__ == "__main__":
    main()
