#!/usr/bin/python3
"""Chain tables of "ПО АСК FERDO" for the sample harness, written by the csv
module in Windows-1251: the chains of samples/harness.cha as rows of point
pairs, each wire's resistance from samples/harness_good.net, the insulation
values 500 V and 100 MOhm; the termination resistor as a row of its own,
the diode and the capacitor marked "ППИ".

chain_tables.py OUT SAMPLES writes OUT/tab/ and OUT/semi/ (tab and semicolon
copies of X-Цепи.txt and X-ПС.txt), OUT/serial/X №5-Цепи.txt and -ПС.txt, and
OUT/prog/Соединители.txt (the program folder's connector types)."""
import csv
import os
import re
import sys

out, samples = sys.argv[1], sys.argv[2]

with open(os.path.join(samples, 'harness.cha'), encoding='cp1251') as f:
    cha = f.read()
with open(os.path.join(samples, 'harness_good.net'), encoding='cp1251') as f:
    net = f.read()

ohms = {}
for m in re.finditer(r'^WIRE (\S+) (\S+) ([0-9.]+)', net, re.M):
    ohms[frozenset((m.group(1), m.group(2)))] = float(m.group(3))


def points(text):
    """The point list of a chain statement: "X3:9/10" is X3:9 and X3:10."""
    result = []
    for item in text.split(','):
        item = item.strip()
        conn, pins = item.split(':')
        result += ['%s:%s' % (conn, p) for p in pins.split('/')]
    return result


rows = []
for m in re.finditer(r'^№\d+\s*(?:"[^"]*")?\s*=\s*([^;]+);', cha, re.M):
    chain = points(m.group(1))
    for a, b in zip(chain, chain[1:]):
        rows.append((a, b, '%.3f' % ohms[frozenset((a, b))], ''))
for m in re.finditer(r'^([RDC])\d+\s*(?:"[^"]*")?\s*\(([^)]*)\)\s*=\s*([^;]+);', cha, re.M):
    a, b = points(m.group(3))
    if m.group(1) == 'R':
        rows.append((a, b, '1000', ''))
    else:
        rows.append((a, b, '', 'ППИ'))

captions = ['Обозначение элемента кабеля (откуда)', 'Контакт (откуда)', 'Обозначение элемента кабеля (куда)',
            'Контакт (куда)', 'Сопротивление цепи, Ом', 'Признак объединения', '', 'ВЧ', 'Напряжение цепи, В',
            'R, МОм', 'Uсопр, В', 'Uпроб, В', 'Т, с', '', 'Тип цепи', '']


def chain_table(name):
    table = [[name + '-Цепи'], captions, ['(1)', '(2)'], ['']]
    for a, b, r, mark in rows:
        ca, pa = a.split(':')
        cb, pb = b.split(':')
        table.append([ca, pa, cb, pb, r, '', '', '', '', '100', '500', '0', '0', '', '', mark])
    return table


def conn_list(name):
    table = [[name + '-ПС'], ['Обозначение', 'Тип', 'Вид', 'Контакты'], [''], ['']]
    for conn, count in (('X1', 10), ('X2', 10), ('X3', 12), ('X4', 8)):
        table.append([conn, 'РС%d' % count, 'Д', str(count)])
    return table


def write(path, table, delimiter):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'w', encoding='cp1251', newline='') as f:
        csv.writer(f, delimiter=delimiter, lineterminator='\r\n').writerows(table)


for folder, delimiter in (('tab', '\t'), ('semi', ';')):
    write(os.path.join(out, folder, 'X-Цепи.txt'), chain_table('X'), delimiter)
    write(os.path.join(out, folder, 'X-ПС.txt'), conn_list('X'), delimiter)
write(os.path.join(out, 'serial', 'X №5-Цепи.txt'), chain_table('X №5'), '\t')
write(os.path.join(out, 'serial', 'X №5-ПС.txt'), conn_list('X №5'), '\t')
types = [['Соединители'], [''], [''], ['Тип', 'Текст 2', 'Текст 3', 'Контакты', '', 'Имена']]
for count in (10, 12, 8):
    types.append(['РС%d' % count, '', '', str(count), '', '\xa0'])
types.append(['ШР4', 'вилка', '', '4', '', 'А;Б-1;В.2;+Г;'])
write(os.path.join(out, 'prog', 'Соединители.txt'), types, '\t')
