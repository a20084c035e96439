"""The "step" elements of the given types in two test-program files, as the
bytes between their start and end tags, must be the same in both and in the
same order, and the second file's checksum must be good.

usage: unknown_steps.py INPUT SAVED TAG...
"""
import sys
import xml.parsers.expat
import zlib


def elements(data, tags):
    found, depth, start = [], 0, None
    parser = xml.parsers.expat.ParserCreate()

    def on_start(name, attrs):
        nonlocal depth, start
        depth += 1
        if depth == 2 and name == "step" and attrs.get("steptag") in tags:
            start = parser.CurrentByteIndex

    def on_end(name):
        nonlocal depth, start
        if depth == 2 and start is not None:
            end = data.index(b">", parser.CurrentByteIndex) + 1
            found.append(data[start:end])
            start = None
        depth -= 1

    parser.StartElementHandler = on_start
    parser.EndElementHandler = on_end
    parser.Parse(data, True)
    return found


def main():
    source, saved, tags = sys.argv[1], sys.argv[2], set(sys.argv[3:])
    a = open(source, "rb").read()
    b = open(saved, "rb").read()
    ea, eb = elements(a, tags), elements(b, tags)
    if not ea:
        print("no such elements in", source)
        return 1
    if ea != eb:
        print("elements differ:\n", ea, "\n", eb)
        return 1
    i = b.index(b"CRC32=")
    stamped = b[i + 7:i + 15].decode()
    crc = "%08X" % (zlib.crc32(b[i + 16:]) & 0xFFFFFFFF)
    if stamped != crc:
        print("checksum", stamped, "is not", crc)
        return 1
    print(len(ea), "elements the same")
    return 0


sys.exit(main())
