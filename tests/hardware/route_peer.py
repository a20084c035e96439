#!/usr/bin/env python3
"""A LOBRA switch module or a GLIMO308 LED unit for the driver tests,
written apart from the drivers it judges.

It listens on a free loopback port (a given one with --port) and prints
"PORT <n>" first. Program
messages end with LF. It speaks:

  *IDN?                          the identification (--idn)
  *RST                           every relay (LED) open, bus relays open
  *TST?                          the self-test code ("tst" below), 0 = passed
  ROUTE:SETUP <bus><chars>       LOBRA AXIe: 4 bus characters and one per
                                 channel ('0'..'3'); GLIMO308: 308 '0'/'1'
  ROUTE:SETUP1 <bus><chars>;SETUP2 ...  LOBRA308: four groups of 36 channels
  ROUTE:OPEN:ALL                 every relay (LED) open

A malformed ROUTE command changes nothing and is counted as an error.
The test steers it through standard input, one line each, answered "ok":

  rx           "ok" and the program messages received, joined by '|'
  image        "ok <bus texts joined by ','> <channel image>"
  errors       "ok <number of malformed commands>"
  tst <n>      the code the next *TST? answers
  hangup       drops every connection at once (the next writes fail)
It ends when its standard input closes.
"""
import argparse
import os
import socket
import struct
import sys
import threading

lock = threading.Lock()
KINDS = {
    # name: (channels, groups, bus characters per group, allowed channel characters)
    "lobraaxie": (300, 1, 4, "0123"),
    "lobra308": (144, 4, 4, "0123"),
    "glimo": (308, 1, 0, "01"),
}
state = {"rx": [], "errors": 0, "tst": 0, "conns": []}


def reset(kind):
    chans, groups, bus, _ = KINDS[kind]
    state["image"] = "0" * chans
    state["bus"] = ["0" * bus] * groups


def setup(kind, body):
    """One ROUTE:SETUP command's body (after 'SETUP'), or False when malformed."""
    chans, groups, bus, allowed = KINDS[kind]
    per = chans // groups
    if groups == 1:
        if not body.startswith(" "):
            return False
        group, data = 1, body[1:]
    else:
        num, sep, data = body.partition(" ")
        if not sep or not num.isdigit() or not 1 <= int(num) <= groups:
            return False
        group = int(num)
    if len(data) != bus + per or any(c not in "01" for c in data[:bus]) or \
            any(c not in allowed for c in data[bus:]):
        return False
    first = (group - 1) * per
    state["bus"][group - 1] = data[:bus]
    state["image"] = state["image"][:first] + data[bus:] + state["image"][first + per:]
    return True


def answer(line, args):
    with lock:
        state["rx"].append(line)
        if line == "*IDN?":
            return args.idn + "\n"
        if line == "*TST?":
            return "%d\n" % state["tst"]
        if line == "*RST":
            reset(args.kind)
            return None
        if line == "ROUTE:OPEN:ALL":
            reset(args.kind)
            return None
        if line.startswith("ROUTE:"):
            parts = line[6:].split(";")
            saved = (state["image"], list(state["bus"]))
            ok = all(p.startswith("SETUP") and setup(args.kind, p[5:]) for p in parts)
            if not ok or (KINDS[args.kind][1] > 1 and len(parts) != KINDS[args.kind][1]):
                state["image"], state["bus"] = saved
                state["errors"] += 1
            return None
        state["errors"] += 1
        return None


def serve(conn, args):
    buf = b""
    while True:
        try:
            chunk = conn.recv(65536)
        except OSError:
            return
        if not chunk:
            return
        buf += chunk
        while b"\n" in buf:
            line, buf = buf.split(b"\n", 1)
            out = answer(line.rstrip(b"\r").decode("latin-1"), args)
            if out:
                try:
                    conn.sendall(out.encode("latin-1"))
                except OSError:
                    return


def control(args):
    for line in sys.stdin:
        words = line.split()
        reply = "ok"
        joins = []
        with lock:
            if words[:1] == ["rx"]:
                reply = "ok " + "|".join(state["rx"])
            elif words[:1] == ["image"]:
                reply = "ok %s %s" % (",".join(state["bus"]) or "-", state["image"])
            elif words[:1] == ["errors"]:
                reply = "ok %d" % state["errors"]
            elif words[:1] == ["tst"]:
                state["tst"] = int(words[1])
            elif words[:1] == ["hangup"]:
                for c, _ in state["conns"]:
                    # A reset instead of an orderly close, so that the other
                    # side's next write fails; the shutdown wakes the reader.
                    c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    try:
                        c.shutdown(socket.SHUT_RDWR)
                    except OSError:
                        pass
                    c.close()
                joins = [t for _, t in state["conns"]]
                state["conns"] = []
        # A connection is gone only once its reader has let it go.
        for t in joins:
            t.join(5)
        print(reply, flush=True)
    os._exit(0)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--kind", choices=sorted(KINDS), default="lobraaxie")
    p.add_argument("--idn", default="KORVANT,LOBRAAXIE,SN0001,1.00")
    p.add_argument("--port", type=int, default=0)
    args = p.parse_args()
    reset(args.kind)
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if args.port:
        # A fixed port is taken again at once after an earlier run's peer.
        srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", args.port))
    srv.listen(8)
    print("PORT %d" % srv.getsockname()[1], flush=True)

    def accept():
        while True:
            conn, _ = srv.accept()
            t = threading.Thread(target=serve, daemon=True, args=(conn, args))
            with lock:
                state["conns"].append((conn, t))
            t.start()
    threading.Thread(target=accept, daemon=True).start()
    control(args)


if __name__ == "__main__":
    main()
