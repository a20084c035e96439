#!/usr/bin/env python3
"""A strict SCPI instrument that misbehaves on request, for the tests of the
message-based layer and the power supplies. Written apart from the code it
judges.

It listens on a free loopback port and prints "PORT <n>" first. Program
messages are read line by line and split at ';'; the answers of the queries
among them go out in one line joined by ';', ended by LF:

  *IDN?                    the identification
  READ?                    the value the test set ("value"), as "%.4f"
  *STB?                    the status byte: 0x04 while the error queue holds
                           an error
  SYST:ERR?                the oldest error ('-222,"Data out of range"'), or
                           '+0,"No error"'
  *CLS                     empties the error queue
  OUTP <0|1>,(@n)          output n (1..--outputs) off or on
  SOURCE:VOLT <v>,(@n)     its voltage
  MEAS:VOLT? (@n)          its voltage while it is on, else 0, as "%.4f"

A channel list outside 1..--outputs, or a command without one, is refused:
an error goes into the queue and a query gets no answer.

The test steers it through standard input, one line each, answered "ok":
  value <v>        the value of READ?
  mis late <ms>    the next query's answer comes ms late
  mis twice        the next query is answered twice (two messages)
  mis long <n>     the next query's answer is n bytes long
  rx               "ok" and the commands received so far, joined by '|'
  outputs          "ok" and the outputs as "n:on:volt" joined by ' '
It ends when its standard input closes, or after --lifetime seconds.
"""
import argparse
import os
import socket
import sys
import threading
import time

lock = threading.Lock()
state = {"value": 0.0, "mis": None, "arg": 0, "errors": [], "rx": [], "outputs": []}


def channel(text):
    """Output index (0-based) of a channel list, or None when refused."""
    text = text.strip()
    if not (text.startswith("(@") and text.endswith(")")):
        return None
    try:
        n = int(text[2:-1])
    except ValueError:
        return None
    return n - 1 if 1 <= n <= len(state["outputs"]) else None


def refuse():
    state["errors"].append('-222,"Data out of range"')
    return None


def command(c):
    """The answer to one command (None: nothing to answer)."""
    s = state
    outs = s["outputs"]
    if c == "*IDN?":
        return "KORVANT,STRICT,SN0001,1.00"
    if c == "READ?":
        return "%.4f" % s["value"]
    if c == "*STB?":
        return str(0x04 if s["errors"] else 0)
    if c == "SYST:ERR?":
        return s["errors"].pop(0) if s["errors"] else '+0,"No error"'
    if c == "*CLS":
        s["errors"].clear()
        return None
    if c.startswith("OUTP "):
        on, _, rest = c[5:].partition(",")
        n = channel(rest)
        if n is None or on.strip() not in ("0", "1"):
            return refuse()
        outs[n]["on"] = on.strip() == "1"
        return None
    if c.startswith("SOURCE:VOLT "):
        value, _, rest = c[12:].partition(",")
        n = channel(rest)
        if n is None:
            return refuse()
        outs[n]["volt"] = float(value)
        return None
    if c.startswith("MEAS:VOLT? "):
        n = channel(c[11:])
        if n is None:
            return refuse()
        return "%.4f" % (outs[n]["volt"] if outs[n]["on"] else 0.0)
    if "?" in c:
        return refuse()
    return None


def serve(conn):
    buf = b""
    while True:
        try:
            chunk = conn.recv(4096)
        except OSError:
            return
        if not chunk:
            return
        buf += chunk
        while b"\n" in buf:
            line, buf = buf.split(b"\n", 1)
            text = line.rstrip(b"\r").decode("latin-1")
            with lock:
                state["rx"].append(text)
                parts = [a for a in (command(c.strip()) for c in text.split(";")) if a is not None]
                mis, arg = (state["mis"], state["arg"]) if parts else (None, 0)
                if parts:
                    state["mis"] = None
            if not parts:
                continue
            out = ";".join(parts).encode("latin-1")
            if mis == "late":
                time.sleep(arg / 1000.0)
            elif mis == "long":
                out = (out + b"," + b"0" * arg)[:arg]
            msg = out + b"\n"
            if mis == "twice":
                msg = msg + msg
            try:
                conn.sendall(msg)
            except OSError:
                return


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--outputs", type=int, default=3)
    p.add_argument("--lifetime", type=float, default=120.0)
    args = p.parse_args()
    state["outputs"] = [{"on": False, "volt": 0.0} for _ in range(args.outputs)]
    # Bounded in time whatever the test does.
    threading.Timer(args.lifetime, lambda: os._exit(0)).start()
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.bind(("127.0.0.1", 0))
    srv.listen(4)
    print("PORT %d" % srv.getsockname()[1], flush=True)

    def accept():
        while True:
            conn, _ = srv.accept()
            threading.Thread(target=serve, args=(conn,), daemon=True).start()
    threading.Thread(target=accept, daemon=True).start()
    for line in sys.stdin:
        words = line.split()
        reply = "ok"
        with lock:
            if words[:1] == ["value"]:
                state["value"] = float(words[1])
            elif words[:1] == ["mis"]:
                state["mis"] = words[1]
                state["arg"] = int(words[2]) if len(words) > 2 else 0
            elif words[:1] == ["rx"]:
                reply = "ok " + "|".join(state["rx"])
            elif words[:1] == ["outputs"]:
                reply = "ok " + " ".join("%d:%d:%.3f" % (i + 1, o["on"], o["volt"] if o["on"] else 0.0)
                                         for i, o in enumerate(state["outputs"]))
        print(reply, flush=True)
    os._exit(0)


if __name__ == "__main__":
    main()
