#!/usr/bin/env python3
"""Reads back the topology test's result files independently of the system.

Arguments: the harness netlist (element-free, with the fault statements the
test gave the stand-in appended: CUT, WIRE, SHORT, RES), the chain list (one
chain a line, its points separated by blanks), the result folder, RN, RNKZ.
From the netlist it computes the real chains (a chain's points joined below
RN are a fragment; fragments of several chains joined below RNKZ are one
real chain) and holds them against LastRealChains.txt: the header, the
76-column wrap, the marks, and that DiffRealChains.txt lists exactly the
real chains that differ from the described ones. Exit 0 when all holds.
"""
import codecs
import re
import sys


def parse_value(text):
    prefixes = {'p': 1e-12, 'n': 1e-9, 'u': 1e-6, 'm': 1e-3, 'k': 1e3, 'K': 1e3, 'M': 1e6, 'G': 1e9, 'T': 1e12}
    if text[-1] in prefixes:
        return float(text[:-1]) * prefixes[text[-1]]
    return float(text)


def read_netlist(path):
    edges = []  # [a, b, ohms]
    for line in codecs.open(path, 'r', 'cp1251'):
        words = line.split('#')[0].split(';')[0].split()
        if not words:
            continue
        kind = words[0].upper()
        if kind == 'WIRE':
            edges.append([words[1], words[2], parse_value(words[3]) if len(words) > 3 else 0.05])
        elif kind == 'SHORT':
            edges.append([words[1], words[2], parse_value(words[3]) if len(words) > 3 else 0.0])
        elif kind == 'RES':
            edges.append([words[1], words[2], parse_value(words[3])])
        elif kind == 'CUT':
            pair = {words[1], words[2]}
            edges = [e for e in edges if {e[0], e[1]} != pair]
    return edges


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


def read_chain_lines(path):
    """The entries of a result file: (number, mark, [points]) per chain line."""
    text = codecs.open(path, 'r', 'cp1251').read().replace('\r\n', '\n')
    lines = text.split('\n')
    out, current = [], None
    for line in lines[4:]:
        if not line or line.startswith(';'):
            continue
        m = re.match(r'^#(\d+)(?: "([^"]*)")? = (.*)$', line)
        if m:
            current = [int(m.group(1)), m.group(2), m.group(3)]
            out.append(current)
        elif line.startswith('    ') and current is not None:
            current[2] += line[4:]
        else:
            current = None
    result = []
    for number, mark, body in out:
        assert body.endswith(';'), body
        result.append((number, mark, [p for p in body[:-1].split(',') if p]))
    return lines, result


def main():
    netlist, chain_file, folder, rn, rnkz = sys.argv[1:6]
    rn, rnkz = float(rn), float(rnkz)
    net = Network(read_netlist(netlist))
    chains = [line.split() for line in codecs.open(chain_file, 'r', 'cp1251') if line.strip()]
    fragments = []  # (chain index, points)
    for k, points in enumerate(chains):
        for f in groups(points, lambda a, b: net.resistance(a, b) < rn):
            fragments.append((k, f))
    broken = {k for k in range(len(chains)) if sum(1 for c, _ in fragments if c == k) > 1}
    expected = []
    for g in groups(fragments, lambda a, b: any(net.resistance(p, q) < rnkz for p in a[1] for q in b[1])):
        if len({c for c, _ in g}) == 1:  # fragments of one chain only: no short
            for c, f in g:
                expected.append((frozenset(f), 'ОБРЫВ' if c in broken else None))
        else:
            is_broken = any(c in broken for c, _ in g)
            expected.append((frozenset(p for _, f in g for p in f), 'ПЕРЕПУТ' if is_broken else 'ЗАМЫКАНИЕ'))

    failures = []
    lines, real = read_chain_lines(folder + '/LastRealChains.txt')
    if not (lines[0].startswith(';') and re.match(r'^;\S* \S*$', lines[1]) and
            lines[2] == ';        Реальная топология цепей' and lines[3] == ''):
        failures.append('header: %r' % lines[:4])
    for line in lines:
        if len(line) > 76:
            failures.append('line over 76 columns: %r' % line)
    got = sorted((frozenset(p), mark) for _, mark, p in real)
    want = sorted(expected, key=lambda e: (sorted(e[0]), e[1] or ''))
    got = sorted(got, key=lambda e: (sorted(e[0]), e[1] or ''))
    if got != want:
        failures.append('real chains differ:\n  file %s\n  want %s' %
                        ([(sorted(s), m) for s, m in got], [(sorted(s), m) for s, m in want]))
    differing = {n for n, _, p in real if p not in chains}
    _, diff = read_chain_lines(folder + '/DiffRealChains.txt')
    listed = {n for n, _, _ in diff}
    if listed != differing:
        failures.append('difference list %s, want %s' % (sorted(listed), sorted(differing)))
    _, tested = read_chain_lines(folder + '/LastTestChains.txt')
    if [p for _, _, p in tested] != chains:
        failures.append('tested chains differ')
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
