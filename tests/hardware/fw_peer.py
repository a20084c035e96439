#!/usr/bin/env python3
"""The LXI meter whose firmware the program updates, written apart from the
code it judges.

It listens on a free loopback port and prints "PORT <n>" first. It takes
program messages of two kinds: text lines ended by LF, and the binary write
commands "FLASH:TEMP:WRITE2" and "FLASH:REWRITE2", whose header (padding
blanks, "0x<address>,<count>,") ends in an IEEE 488.2 definite-length block
"#<d><count>" followed by the data bytes. It answers:

  *IDN?                      the identification (--idn)
  *ERR?                      "0,\"No error\"", or the error the last command
                             left; a meter without a temporary area (--notemp)
                             answers -113 after FLASH:TEMP:ERASE
  FLASH:TEMP:ERASE <n>       erases the temporary area (0xFF bytes)
  FLASH:TEMP:WRITE2 ...      writes the block at the offset into the area
  MEMREAD? 0x<a>,0x<n>       "#<d><n>" and n bytes of the area read at the
                             address (the area starts at 0x080A0000); no LF
  FLASH:TEMP:FIRMWARE <n>    copies the first n bytes of the area into its
                             flash, written to <out>/flash.bin
  FLASH:REWRITE2 ...         writes the block as its flash (<out>/flash.bin)

The test steers it through standard input, one line each, answered "ok":
  rx             "ok " and the commands received (binary ones by their
                 header), joined by '|'; the list starts afresh
  idn <text>     the identification from now on
  werr <0|1>     while 1 every temporary write is refused (*ERR? -350)
  corrupt <off>  the byte at this offset of the area reads back inverted
It ends when its standard input closes.
"""
import argparse
import os
import re
import socket
import sys
import threading

TEMP_BASE = 0x080A0000
lock = threading.Lock()
state = {"rx": [], "err": "0,\"No error\"", "werr": False, "corrupt": None, "temp": bytearray()}


def write_flash(out, data):
    with open(os.path.join(out, "flash.bin.part"), "wb") as f:
        f.write(data)
    os.replace(os.path.join(out, "flash.bin.part"), os.path.join(out, "flash.bin"))


def binary_command(buf):
    """(header, address, data, rest) of a complete binary write, else None."""
    m = re.match(rb"(FLASH:TEMP:WRITE2|FLASH:REWRITE2) +0x([0-9A-Fa-f]{8}),(\d+),#(\d)", buf)
    if not m:
        return None
    d = int(m.group(4))
    start = m.end()
    if len(buf) < start + d:
        return None
    count = int(buf[start:start + d])
    if count != int(m.group(3)):
        raise ValueError("block length differs from the count")
    end = start + d + count
    if len(buf) < end:
        return None
    return buf[:start + d].decode(), m.group(1).decode(), int(m.group(2), 16), buf[start + d:end], buf[end:]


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
        while buf:
            if buf.startswith(b"FLASH:TEMP:WRITE2") or buf.startswith(b"FLASH:REWRITE2"):
                parsed = binary_command(buf)
                if parsed is None:
                    break
                header, cmd, addr, data, buf = parsed
                with lock:
                    state["rx"].append(header)
                    if cmd == "FLASH:REWRITE2":
                        write_flash(args.out, bytes(data))
                        state["err"] = "0,\"No error\""
                    elif state["werr"]:
                        state["err"] = "-350,\"Flash write error\""
                    else:
                        temp = state["temp"]
                        if len(temp) < addr + len(data):
                            temp.extend(b"\xff" * (addr + len(data) - len(temp)))
                        temp[addr:addr + len(data)] = data
                        state["err"] = "0,\"No error\""
                continue
            nl = buf.find(b"\n")
            if nl < 0:
                break
            line, buf = buf[:nl].decode("latin-1").strip(), buf[nl + 1:]
            answer = handle(line, args)
            if answer is not None:
                conn.sendall(answer)


def handle(line, args):
    with lock:
        state["rx"].append(line)
        word = line.split(" ", 1)
        if line == "*IDN?":
            return (args.idn + "\n").encode("latin-1")
        if line == "*ERR?":
            err, state["err"] = state["err"], "0,\"No error\""
            return (err + "\n").encode()
        if word[0] == "FLASH:TEMP:ERASE":
            if args.notemp:
                state["err"] = "-113,\"Undefined header\""
            else:
                state["temp"] = bytearray(b"\xff" * int(word[1]))
            return None
        if word[0] == "FLASH:TEMP:FIRMWARE":
            write_flash(args.out, bytes(state["temp"][:int(word[1])]))
            return None
        if word[0] == "MEMREAD?":
            a, n = (int(x, 16) for x in word[1].split(","))
            off = a - TEMP_BASE
            data = bytearray(state["temp"][off:off + n])
            data.extend(b"\xff" * (n - len(data)))
            c = state["corrupt"]
            if c is not None and off <= c < off + n:
                data[c - off] ^= 0xFF
            digits = str(len(data)).encode()
            return b"#" + str(len(digits)).encode() + digits + bytes(data)
        return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--idn", default="KORVANT,OMRIKLXI,0001,1.04")
    ap.add_argument("--notemp", action="store_true")
    ap.add_argument("--out", required=True)
    args = ap.parse_args()
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.bind(("127.0.0.1", 0))
    srv.listen(4)

    def accept():
        while True:
            try:
                conn, _ = srv.accept()
            except OSError:
                return
            threading.Thread(target=serve, args=(conn, args), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    print("PORT %d" % srv.getsockname()[1], flush=True)
    for line in sys.stdin:
        word = line.split()
        with lock:
            if not word:
                reply = "ok"
            elif word[0] == "rx":
                reply = "ok " + "|".join(state["rx"])
                state["rx"] = []
            elif word[0] == "idn":
                args.idn = line.split(" ", 1)[1].rstrip("\n")
                reply = "ok"
            elif word[0] == "werr":
                state["werr"] = word[1] == "1"
                reply = "ok"
            elif word[0] == "corrupt":
                state["corrupt"] = int(word[1])
                reply = "ok"
            else:
                reply = "error"
        print(reply, flush=True)


if __name__ == "__main__":
    main()
