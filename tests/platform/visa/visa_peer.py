#!/usr/bin/env python3
"""An instrument for the VISA tests, written apart from the layer it judges.

It listens on a free loopback port (IPv4, or IPv6 with --family 6; a given
one with --port) or on a
pseudo-terminal (--pty) and prints "PORT <n>" or "PTY <path>" first. It reads
program messages line by line, splits them at ';' into commands and answers
the queries among them in one line joined by ';', ended by LF:

  *IDN?              the identification (--idn)
  *STB?              the status byte; *CLS clears it, PRESS sets 0x60
  ECHO? <text>       <text> (the rest of the line, ';' included)
  NOEND? <text>      <text> and no terminator: an answer that never ends
  SLOW? <ms> <text>  <text>, <ms> later
  BLOCK? <n>         a definite-length block of n bytes with LF inside
  IGNORE?            nothing (a query the unit leaves unanswered)

With --meter it plays a SCPI meter: CONF:<function> [<range>] selects the
function (VOLT:DC, CURR:DC, RES, ...), READ? answers the value the test set
for the current function as "%+.6E" (or a garbled text while "garble 1"),
READ:PAIR? answers "<VOLT:DC>,<CURR:DC>", FUNC? the current function.

With --supply it plays a multi-output SCPI supply with --chans outputs:
OUTP <0|1>,(@n), SOURCE:VOLT|CURR|FREQ <v>,(@n), SOURCE:VOLT?|CURR?|FREQ?
(@n) and MEAS:VOLT?|CURR? (@n) (the set value while the output is on, else
0); channel 0 in OUTP switches every output, a command without a list
addresses output 1. A list outside 0..--chans goes into the error queue,
which SYST:ERR? empties one by one ('+0,"No error"' at its end); *STB?
answers 4 while it holds an error.

With --unit it plays the control unit BU6483L instead: NCHANS?, NBUTTONS?,
CHANn?, CHANn <v>, CHANS?, CHANS ALL,<v>, BUTTONn?, BUTTONS?, *SRE, *ESE,
BUTTONS:EVENT, STATID? (the button events one by one, 0 when none is left)
and a status byte that raises RQS while an event waits and the events are
enabled.

The test steers it through standard input, one line each, answered "ok":
  press <k>     button k pressed (an event when its events are enabled)
  late <ms> [t] the answer to the next message with a query (holding the
                text t, when given) comes ms late
  silent <0|1>  while 1 no query is answered
  stb <n>       the status byte
  rx            "ok" and the commands received so far, joined by '|'
  value <f> <v> the meter's value of function f
  garble <0|1>  while 1 the meter's READ? answers are not numbers
  outputs       "ok" and the supply's outputs "n:on:volt:curr" joined by ' '
It ends when its standard input closes.
"""
import argparse
import os
import socket
import sys
import threading
import time

lock = threading.Lock()
state = {
    "stb": 0, "late": 0, "lateFor": "", "silent": False, "sre": 0, "ese": 0, "mask": 0,
    "chans": [], "buttons": [], "events": [], "rx": [],
    "func": "VOLT:DC", "values": {}, "garble": False, "outputs": [],
}
BLOCK_PATTERN = b"AB\nCD\n\0EF\n"


def block(n):
    data = (BLOCK_PATTERN * (n // len(BLOCK_PATTERN) + 1))[:n]
    digits = str(n).encode()
    return b"#" + str(len(digits)).encode() + digits + data


def unit_command(c):
    """The control unit's answer to one command, or None."""
    s = state
    if c == "NCHANS?":
        return str(len(s["chans"]))
    if c == "NBUTTONS?":
        return str(len(s["buttons"]))
    if c == "CHANS?":
        return ",".join(map(str, s["chans"]))
    if c == "BUTTONS?":
        return ",".join(map(str, s["buttons"]))
    if c == "*STB?":
        wait = (s["sre"] & 0x20) and (s["ese"] & 0x40) and s["events"]
        return str(0x60 if wait else 0)
    if c == "STATID?":
        return str(s["events"].pop(0) if s["events"] else 0)
    for name, key in (("*SRE ", "sre"), ("*ESE ", "ese"), ("BUTTONS:EVENT ", "mask")):
        if c.startswith(name):
            s[key] = int(c[len(name):], 0)
            return None
    if c.startswith("CHANS ALL,"):
        s["chans"] = [int(c[10:])] * len(s["chans"])
        return None
    for name, key in (("BUTTON", "buttons"), ("CHAN", "chans")):
        if c.startswith(name) and c.endswith("?"):
            k = int(c[len(name):-1])
            return str(s[key][k - 1]) if 1 <= k <= len(s[key]) else "0"
    if c.startswith("CHAN") and " " in c:
        k, v = c[4:].split(" ", 1)
        if 1 <= int(k) <= len(s["chans"]):
            s["chans"][int(k) - 1] = int(v)
    return None


def meter_command(c):
    """The SCPI meter's answer to one command, or None."""
    s = state
    if c.startswith("CONF:"):
        s["func"] = c[5:].split(" ", 1)[0].upper()
        return None
    if c == "FUNC?":
        return s["func"]
    if c == "READ?":
        if s["garble"]:
            return "OVLD"
        return "%+.6E" % s["values"].get(s["func"], 0.0)
    if c == "READ:PAIR?":
        if s["garble"]:
            return "OVLD,OVLD"
        return "%+.6E,%+.6E" % (s["values"].get("VOLT:DC", 0.0), s["values"].get("CURR:DC", 0.0))
    return None


def supply_command(c):
    """The multi-output supply's answer to one command, or None."""
    outs = state["outputs"]
    errors = state.setdefault("errors", [])
    if c == "SYST:ERR?":
        return errors.pop(0) if errors else '+0,"No error"'
    if c == "*STB?":
        return str(0x04 if errors else 0)

    def channel(text):
        text = text.strip()
        if not text:
            return 1  # a command without a channel list means output 1
        n = int(text[2:-1]) if text.startswith("(@") and text.endswith(")") else -1
        if 0 <= n <= len(outs):
            return n
        errors.append('-222,"Data out of range"')
        return None
    if c.startswith("OUTP "):
        on, rest = c[5:].split(",", 1)
        n = channel(rest)
        if n == 0:
            for o in outs:
                o["on"] = on.strip() == "1"
        elif n:
            outs[n - 1]["on"] = on.strip() == "1"
        return None
    for what in ("VOLT", "CURR", "FREQ"):
        head = "SOURCE:" + what
        if c.startswith(head + "? "):
            n = channel(c[len(head) + 2:])
            return "%.3f" % outs[n - 1][what] if n else "0"
        if c.startswith(head + " "):
            value, _, rest = c[len(head) + 1:].partition(",")
            n = channel(rest)
            if n:
                outs[n - 1][what] = float(value)
            return None
    for what in ("VOLT", "CURR"):
        head = "MEAS:" + what + "? "
        if c.startswith(head):
            n = channel(c[len(head):])
            o = outs[n - 1] if n else None
            return "%.4f" % (o[what] if o and o["on"] else 0.0)
    return None


def answer(line, args):
    """(bytes to send, delay in seconds) for one program message."""
    with lock:
        s = state
        s["rx"].append(line)
        query = "?" in line
        delay = 0.0
        if query and s["late"] and s["lateFor"] in line:
            delay, s["late"] = s["late"] / 1000.0, 0
        if query and s["silent"]:
            return b"", 0.0
        for name in ("ECHO? ", "NOEND? ", "SLOW? "):
            if line.startswith(name):
                rest = line[len(name):]
                if name == "NOEND? ":
                    return rest.encode("latin-1"), delay
                if name == "SLOW? ":
                    ms, rest = rest.split(" ", 1)
                    delay += int(ms) / 1000.0
                return rest.encode("latin-1") + b"\n", delay
        parts = []
        for c in (x.strip() for x in line.split(";")):
            a = None
            if c == "*IDN?":
                a = args.idn.encode("latin-1")
            elif args.unit or args.meter or args.supply:
                r = (unit_command if args.unit else meter_command if args.meter else supply_command)(c)
                a = r.encode() if r is not None else None
            elif c == "*STB?":
                a = str(s["stb"]).encode()
            elif c == "*CLS":
                s["stb"] = 0
            elif c == "PRESS":
                s["stb"] = 0x60
            elif c.startswith("BLOCK? "):
                a = block(int(c[7:]))
            if a is not None:
                parts.append(a)
        return (b";".join(parts) + b"\n", delay) if parts else (b"", 0.0)


def serve(read, write, args):
    buf = b""
    while True:
        try:
            chunk = read()
        except OSError:
            return
        if not chunk:
            return
        buf += chunk
        while b"\n" in buf:
            line, buf = buf.split(b"\n", 1)
            out, delay = answer(line.rstrip(b"\r").decode("latin-1"), args)
            if delay:
                time.sleep(delay)
            if out:
                try:
                    write(out)
                except OSError:
                    return


def control(args):
    for line in sys.stdin:
        words = line.split()
        reply = "ok"
        with lock:
            if words[:1] == ["press"]:
                k = int(words[1])
                state["buttons"][k] = 1
                if state["mask"] & (1 << k):
                    state["events"].append(1 << k)
            elif words[:1] == ["late"]:
                state["late"] = int(words[1])
                state["lateFor"] = words[2] if len(words) > 2 else ""
            elif words[:1] == ["silent"]:
                state["silent"] = words[1] == "1"
            elif words[:1] == ["stb"]:
                state["stb"] = int(words[1])
            elif words[:1] == ["rx"]:
                reply = "ok " + "|".join(state["rx"])
            elif words[:1] == ["value"]:
                state["values"][words[1].upper()] = float(words[2])
            elif words[:1] == ["garble"]:
                state["garble"] = words[1] == "1"
            elif words[:1] == ["outputs"]:
                reply = "ok " + " ".join("%d:%d:%.3f:%.3f" % (i + 1, o["on"], o["VOLT"], o["CURR"])
                                         for i, o in enumerate(state["outputs"]))
        print(reply, flush=True)
    os._exit(0)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--family", default="4")
    p.add_argument("--pty", action="store_true")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--unit", action="store_true")
    p.add_argument("--meter", action="store_true")
    p.add_argument("--supply", action="store_true")
    p.add_argument("--idn", default="KORVANT,PYPEER,SN0042,1.07")
    p.add_argument("--chans", type=int, default=8)
    p.add_argument("--buttons", type=int, default=4)
    args = p.parse_args()
    state["chans"] = [0] * args.chans
    state["buttons"] = [0] * args.buttons
    state["outputs"] = [{"on": False, "VOLT": 0.0, "CURR": 0.0, "FREQ": 0.0} for _ in range(args.chans)]
    if args.pty:
        master, slave = os.openpty()
        print("PTY " + os.ttyname(slave), flush=True)
        # The slave stays open here as well, so that the master never sees
        # a hang-up while the port under test is closed.
        threading.Thread(target=serve, daemon=True,
                         args=(lambda: os.read(master, 4096), lambda b: os.write(master, b), args)).start()
    else:
        fam = socket.AF_INET6 if args.family == "6" else socket.AF_INET
        srv = socket.socket(fam, socket.SOCK_STREAM)
        srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        srv.bind(("::1" if fam == socket.AF_INET6 else "127.0.0.1", args.port))
        srv.listen(8)
        print("PORT %d" % srv.getsockname()[1], flush=True)

        def accept():
            while True:
                conn, _ = srv.accept()
                threading.Thread(target=serve, daemon=True,
                                 args=(lambda c=conn: c.recv(4096), conn.sendall, args)).start()
        threading.Thread(target=accept, daemon=True).start()
    control(args)


if __name__ == "__main__":
    main()
