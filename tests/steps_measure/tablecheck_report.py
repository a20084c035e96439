#!/usr/bin/env python3
"""Reads report tables of the table check (Windows-1251 text) and checks
them as a reader of the protocol would: every line of a table has the
table's width, the data rows put their '|' where the title row does, and
each result word follows from the row's norm and value.

Usage: tablecheck_report.py FILE... ; exit status 0 when all hold."""
import codecs
import re
import sys

PREFIX = {'п': 1e-12, 'н': 1e-9, 'мк': 1e-6, 'м': 1e-3, '': 1.0, 'к': 1e3, 'М': 1e6, 'Г': 1e9,
          'p': 1e-12, 'n': 1e-9, 'u': 1e-6, 'm': 1e-3, 'k': 1e3, 'G': 1e9}


def value_of(text):
    m = re.match(r'\s*([-+]?\d+(?:\.\d+)?)\s*(мк|п|н|м|к|М|Г|p|n|u|m|k|G)?', text)
    if not m:
        return None
    return float(m.group(1)) * PREFIX[m.group(2) or '']


def judge(norm, value):
    """True for a value within a norm of the forms <a, >a, >a <b, n +-d%."""
    v = value_of(value)
    if v is None:
        return None
    m = re.fullmatch(r'\s*(\S+)\s*\+-\s*(\S+)%\s*', norm)
    if m:
        n = value_of(m.group(1))
        d = float(m.group(2)) / 100.0
        return abs(v - n) <= abs(n) * d
    ok = True
    for op, bound in re.findall(r'([<>])\s*([^<>\s]+)', norm):
        b = value_of(bound)
        ok = ok and (v <= b if op == '<' else v >= b)
    return ok


def check(path):
    errors = []
    lines = codecs.open(path, 'r', 'cp1251').read().splitlines()
    table = [l for l in lines if l.startswith('|') or (l and set(l) == {'_'})]
    if not table:
        return ['%s: no table' % path]
    width = len(table[0])
    for l in table:
        if len(l) != width:
            errors.append('%s: line of %d, not %d: %r' % (path, len(l), width, l))
    title = next((l for l in table if 'Контакт 1' in l or 'K1' in l), None)
    if title is None:
        return errors + ['%s: no title row' % path]
    bars = [i for i, c in enumerate(title) if c == '|']
    cols = len(bars) - 1
    words = title.split('|')[1:-1]
    titles = [w.strip() for w in words]
    for l in table:
        if not l.startswith('|') or l.count('|') != len(bars):
            continue
        if [i for i, c in enumerate(l) if c == '|'] != bars:
            errors.append('%s: columns moved: %r' % (path, l))
            continue
        cells = [c.strip() for c in l.split('|')[1:-1]]
        if l == title or set(''.join(cells)) <= {'_'}:
            continue
        verdict = cells[-1]
        try:
            ni = titles.index('Норма')
            vi = titles.index('Измерено')
        except ValueError:
            continue
        if verdict in ('ПРОЙДЕН', 'НЕ ПРОЙДЕН') and cells[ni]:
            ok = judge(cells[ni], cells[vi])
            if ok is not None and ok != (verdict == 'ПРОЙДЕН'):
                errors.append('%s: verdict %s for %s against %s' % (path, verdict, cells[vi], cells[ni]))
        if not cells[ni] and verdict in ('ПРОЙДЕН', 'НЕ ПРОЙДЕН'):
            errors.append('%s: a verdict without a norm: %r' % (path, l))
    return errors


def main():
    errors = []
    for path in sys.argv[1:]:
        errors += check(path)
    for e in errors:
        print(e)
    return 1 if errors else 0


if __name__ == '__main__':
    sys.exit(main())
