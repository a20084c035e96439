#!/usr/bin/env python3
"""Reads back the topology test's result files independently of the system.

Arguments: the harness netlist (with the fault statements the test gave the
stand-in appended: CUT, WIRE, SHORT, RES, ...), the chain list (one chain a
line, its points separated by blanks; a line "E name a b" names a described
element and its two pins), the result folder, RN, RNKZ.
From the netlist it computes the real wiring: the described elements are no
wiring (a RES, CAP or DIODE between an element's two pins is that element);
a chain's points joined below RN are a fragment; fragments and the element
pins that lie on no chain, joined below RNKZ, are one real chain (a pin
joined to nothing is none). It holds them against LastRealChains.txt: the
header, the 76-column wrap, every point in exactly one real chain, the
marks, the element lines (each a described element's pins, a resistor's
value within 2 %), and that DiffRealChains.txt lists exactly the real chains
that differ from the described ones, every one of its lines a chain-list
line. Exit 0 when all holds.
"""
import codecs
import codecs
import re
import sys


def parse_value(text):
    prefixes = {'p': 1e-12, 'n': 1e-9, 'u': 1e-6, 'm': 1e-3, 'k': 1e3, 'K': 1e3, 'M': 1e6, 'G': 1e9, 'T': 1e12}
    if text[-1] in prefixes:
        return float(text[:-1]) * prefixes[text[-1]]
    return float(text)


def read_netlist(path, element_pins):
    """The wiring edges [a, b, ohms] and the element values {pins: (kind, value)}."""
    edges = []
    values = {}
    for line in codecs.open(path, 'r', 'cp1251'):
        words = line.split('#')[0].split(';')[0].split()
        if not words:
            continue
        kind = words[0].upper()
        pair = frozenset(words[1:3])
        if kind in ('RES', 'CAP', 'DIODE') and pair in element_pins:
            values[pair] = (kind, parse_value(words[3]) if len(words) > 3 else 0.65)
        elif kind == 'WIRE':
            edges.append([words[1], words[2], parse_value(words[3]) if len(words) > 3 else 0.05])
        elif kind == 'SHORT':
            edges.append([words[1], words[2], parse_value(words[3]) if len(words) > 3 else 0.0])
        elif kind == 'RES':
            edges.append([words[1], words[2], parse_value(words[3])])
        elif kind == 'CUT':
            edges = [e for e in edges if frozenset(e[:2]) != pair]
            values.pop(pair, None)
    return edges, values


class Network:
    def __init__(self, edges):
        # Zero-ohm links merge their ends into one node.
        self.parent = {}
        for a, b, r in edges:
            self.find(a)
            self.find(b)
            if r == 0.0:
                self.parent[self.find(a)] = self.find(b)
        self.adj = {}
        for a, b, r in edges:
            if r == 0.0:
                continue
            x, y = self.find(a), self.find(b)
            if x == y:
                continue
            self.adj.setdefault(x, {}).setdefault(y, 0.0)
            self.adj.setdefault(y, {}).setdefault(x, 0.0)
            self.adj[x][y] += 1.0 / r
            self.adj[y][x] += 1.0 / r
        self.cache = {}

    def find(self, a):
        self.parent.setdefault(a, a)
        while self.parent[a] != a:
            self.parent[a] = self.parent[self.parent[a]]
            a = self.parent[a]
        return a

    def component(self, node):
        seen, todo = {node}, [node]
        while todo:
            n = todo.pop()
            for m in self.adj.get(n, {}):
                if m not in seen:
                    seen.add(m)
                    todo.append(m)
        return sorted(seen)

    def resistance(self, a, b):
        x, y = self.find(a), self.find(b)
        if x == y:
            return 0.0
        comp = self.component(x)
        if y not in comp:
            return float('inf')
        key = (x, y)
        if key in self.cache:
            return self.cache[key]
        # Nodal analysis: 1 A into x, y grounded.
        nodes = [n for n in comp if n != y]
        index = {n: i for i, n in enumerate(nodes)}
        size = len(nodes)
        m = [[0.0] * (size + 1) for _ in range(size)]
        for n in nodes:
            i = index[n]
            for k, g in self.adj.get(n, {}).items():
                m[i][i] += g
                if k != y:
                    m[i][index[k]] -= g
        m[index[x]][size] = 1.0
        for c in range(size):
            p = max(range(c, size), key=lambda r: abs(m[r][c]))
            m[c], m[p] = m[p], m[c]
            for r in range(size):
                if r != c and m[r][c] != 0.0:
                    f = m[r][c] / m[c][c]
                    for k in range(c, size + 1):
                        m[r][k] -= f * m[c][k]
        value = m[index[x]][size] / m[index[x]][index[x]]
        self.cache[key] = self.cache[(y, x)] = value
        return value


def groups(items, joined):
    """Classes of items under the transitive closure of joined(a, b)."""
    parent = list(range(len(items)))

    def find(i):
        while parent[i] != i:
            parent[i] = parent[parent[i]]
            i = parent[i]
        return i
    for i in range(len(items)):
        for j in range(i + 1, len(items)):
            if find(i) != find(j) and joined(items[i], items[j]):
                parent[find(i)] = find(j)
    out = {}
    for i in range(len(items)):
        out.setdefault(find(i), []).append(items[i])
    return list(out.values())


POINT = r'[^\s,;=#"]+'


def read_chain_lines(path, failures):
    """The entries of a result file: (number, mark, [points]) per chain line,
    and the element lines (name, values, a, b). Every line must be a comment,
    empty, a chain line, its continuation, or an element line."""
    text = codecs.open(path, 'r', 'cp1251').read().replace('\r\n', '\n')
    lines = text.split('\n')
    out, elements, current = [], [], None
    for line in lines[4:]:
        if not line or line.startswith(';'):
            current = None
            continue
        m = re.match(r'^#(\d+)(?: "([^"]*)")? = (.*)$', line)
        e = re.match(r'^((?:R|C|DI|D|LED|DR)\d+)(?: \(([^)]*)\))? = (%s),(%s);$' % (POINT, POINT), line)
        if m:
            current = [int(m.group(1)), m.group(2), m.group(3)]
            out.append(current)
        elif e:
            elements.append((e.group(1), e.group(2), e.group(3), e.group(4)))
            current = None
        elif line.startswith('    ') and line.strip() and current is not None and not current[2].endswith(';'):
            current[2] += line[4:]
        else:
            failures.append('%s: not a chain-list line: %r' % (path.rsplit('/', 1)[-1], line))
            current = None
    result = []
    for number, mark, body in out:
        if not re.match(r'^(%s,)*%s;$' % (POINT, POINT), body):
            failures.append('%s: chain #%d reads %r' % (path.rsplit('/', 1)[-1], number, body))
            continue
        result.append((number, mark, body[:-1].split(',')))
    return lines, result, elements


def main():
    netlist, chain_file, folder, rn, rnkz = sys.argv[1:6]
    rn, rnkz = float(rn), float(rnkz)
    chains, element_pins = [], {}
    for line in codecs.open(chain_file, 'r', 'cp1251'):
        words = line.split()
        if words and words[0] == 'E':
            element_pins[frozenset(words[2:4])] = words[1]
        elif words:
            chains.append(words)
    edges, values = read_netlist(netlist, element_pins)
    net = Network(edges)
    on_chain = {p for c in chains for p in c}
    units = []  # (chain index or None for a pin, points)
    for k, points in enumerate(chains):
        for f in groups(points, lambda a, b: net.resistance(a, b) < rn):
            units.append((k, f))
    for pins in element_pins:
        for p in sorted(pins):
            if p not in on_chain and (None, [p]) not in units:
                units.append((None, [p]))
    broken = {k for k in range(len(chains)) if sum(1 for c, _ in units if c == k) > 1}
    expected = []
    for g in groups(units, lambda a, b: any(net.resistance(p, q) < rnkz for p in a[1] for q in b[1])):
        kinds = {c for c, _ in g}
        if len(g) == 1 and None in kinds:
            continue  # a pin wired to nothing
        if len(kinds) == 1 and None not in kinds:  # fragments of one chain only: no short
            for c, f in g:
                expected.append((frozenset(f), 'ОБРЫВ' if c in broken else None))
        else:
            is_broken = any(c in broken for c, _ in g)
            expected.append((frozenset(p for _, f in g for p in f), 'ПЕРЕПУТ' if is_broken else 'ЗАМЫКАНИЕ'))

    failures = []
    lines, real, elements = read_chain_lines(folder + '/LastRealChains.txt', failures)
    if not (lines[0].startswith(';') and re.match(r'^;\S* \S*$', lines[1]) and
            lines[2] == ';        Реальная топология цепей' and lines[3] == ''):
        failures.append('header: %r' % lines[:4])
    for line in lines:
        if len(line) > 76:
            failures.append('line over 76 columns: %r' % line)
    listed = [p for _, _, points in real for p in points]
    for p in sorted({p for p in listed if listed.count(p) > 1}):
        failures.append('point %s in more than one place' % p)
    got = sorted((frozenset(p), mark) for _, mark, p in real)
    want = sorted(expected, key=lambda e: (sorted(e[0]), e[1] or ''))
    got = sorted(got, key=lambda e: (sorted(e[0]), e[1] or ''))
    if got != want:
        failures.append('real chains differ:\n  file %s\n  want %s' %
                        ([(sorted(s), m) for s, m in got], [(sorted(s), m) for s, m in want]))
    for name, text, a, b in elements:
        pair = frozenset((a, b))
        try:
            numbers = [float(v) for v in (text or '').split(' / ')]
        except ValueError:
            failures.append('element %s without its value: %r' % (name, text))
            continue
        parallel = net.resistance(a, b)  # the wiring beside the element
        if pair not in element_pins:
            # A resistance found between two points: the wiring holds it.
            if not name.startswith('R') or abs(numbers[0] - parallel) > 0.02 * parallel + 0.5:
                failures.append('element %s = %s,%s (%g) is neither described nor wired (%g)' %
                                (name, a, b, numbers[0], parallel))
        elif pair in values and values[pair][0] == 'RES' and name.startswith('R'):
            ohms = values[pair][1]
            if parallel < float('inf'):
                ohms = ohms * parallel / (ohms + parallel)
            if abs(numbers[0] - ohms) > 0.02 * ohms + 0.5:
                failures.append('element %s reads %g, the harness has %g' % (name, numbers[0], ohms))
    differing = {n for n, _, p in real if p not in chains}
    _, diff, diff_elements = read_chain_lines(folder + '/DiffRealChains.txt', failures)
    if diff_elements:
        failures.append('element lines in DiffRealChains.txt')
    listed = {n for n, _, _ in diff}
    if listed != differing:
        failures.append('difference list %s, want %s' % (sorted(listed), sorted(differing)))
    _, tested, _ = read_chain_lines(folder + '/LastTestChains.txt', failures)
    if [p for _, _, p in tested] != chains:
        failures.append('tested chains differ')
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
