#!/usr/bin/env python3
"""Runs a program on a real pseudo-terminal and drives it for the end-to-end tests.

    pty_driver.py [--rows R] [--cols C] [--stdin-null] [--stderr-file F] [--raw] [--sink] -- program args...

The program gets a new session whose controlling terminal is the pty (standard input, output
and error; with --stdin-null standard input is /dev/null instead, with --stderr-file standard
error goes to that file). With --raw the terminal is
put in raw mode before the program starts. The driver's standard output carries JSON lines:
    {"out": "<base64>"}        what the program wrote (not with --sink, which only counts it)
    {"termios": {...}}         answer to a "termios" request
    {"roundtrip": [ms, ...]}   answer to a "roundtrip" request
    {"exit": code, "signal": n, "bytes": n, "cpu": s, "wall": s, "termios": {...}}   at the end
Its standard input takes JSON lines:
    {"write": "<base64>"}      bytes typed on the terminal
    {"resize": [rows, cols]}   new window size (the kernel sends SIGWINCH)
    {"signal": "TERM"}         a signal to the program
    {"termios": true}          the terminal's local modes, as the line discipline has them
    {"roundtrip": {"n": 50, "key": "x"}}  types the key n times, each after the previous one
                               came back on the output; the delays in milliseconds
"""
import base64
import fcntl
import json
import os
import select
import signal
import struct
import sys
import termios
import time
import tty


def set_size(fd, rows, cols):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))


def emit(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


def main():
    argv = sys.argv[1:]
    rows, cols, stdin_null, raw, sink, stderr_file = 24, 80, False, False, False, None
    while argv and argv[0] != "--":
        opt = argv.pop(0)
        if opt == "--rows":
            rows = int(argv.pop(0))
        elif opt == "--cols":
            cols = int(argv.pop(0))
        elif opt == "--stdin-null":
            stdin_null = True
        elif opt == "--stderr-file":
            stderr_file = argv.pop(0)
        elif opt == "--raw":
            raw = True
        elif opt == "--sink":
            sink = True
        else:
            sys.exit(f"unknown option {opt}")
    prog = argv[1:]
    master, slave = os.openpty()
    set_size(master, rows, cols)
    if raw:
        tty.setraw(slave)
    start = time.monotonic()
    pid = os.fork()
    if pid == 0:
        os.close(master)
        os.setsid()
        fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
        if stdin_null:
            null = os.open("/dev/null", os.O_RDONLY)
            os.dup2(null, 0)
        else:
            os.dup2(slave, 0)
        os.dup2(slave, 1)
        if stderr_file:
            os.dup2(os.open(stderr_file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644), 2)
        else:
            os.dup2(slave, 2)
        if slave > 2:
            os.close(slave)
        try:
            os.execvp(prog[0], prog)
        except OSError as e:
            os.write(2, f"exec {prog[0]}: {e}\n".encode())
            os._exit(127)
    os.close(slave)

    control = sys.stdin.fileno()
    pending = b""
    seen = bytearray()  # output kept for the round-trip measure
    total = 0
    control_open = True
    status = None

    def read_master(timeout):
        nonlocal total
        r, _, _ = select.select([master], [], [], timeout)
        if not r:
            return b""
        try:
            data = os.read(master, 65536)
        except OSError:  # EIO: every slave descriptor is closed
            return None
        total += len(data)
        if not sink:
            emit({"out": base64.b64encode(data).decode()})
        return data

    def local_modes():
        lflag = termios.tcgetattr(master)[3]
        return {"icanon": bool(lflag & termios.ICANON), "echo": bool(lflag & termios.ECHO),
                "isig": bool(lflag & termios.ISIG)}

    def roundtrip(n, key):
        delays = []
        k = key.encode()
        for _ in range(n):
            seen.clear()
            t0 = time.monotonic()
            os.write(master, k)
            while k not in seen:
                data = read_master(5)
                if data is None:
                    return delays
                seen.extend(data)
                if time.monotonic() - t0 > 5:
                    return delays
            delays.append((time.monotonic() - t0) * 1000)
        return delays

    def handle(line):
        req = json.loads(line)
        if "write" in req:
            os.write(master, base64.b64decode(req["write"]))
        elif "resize" in req:
            set_size(master, req["resize"][0], req["resize"][1])
        elif "signal" in req:
            os.kill(pid, getattr(signal, "SIG" + req["signal"]))
        elif "termios" in req:
            emit({"termios": local_modes()})
        elif "roundtrip" in req:
            emit({"roundtrip": roundtrip(req["roundtrip"].get("n", 20), req["roundtrip"].get("key", "x"))})

    eof = False
    while True:
        fds = [master] + ([control] if control_open else [])
        r, _, _ = select.select(fds, [], [], 0.05)
        if master in r:
            if read_master(0) is None:
                eof = True
        if control_open and control in r:
            chunk = os.read(control, 65536)
            if not chunk:
                control_open = False
            pending += chunk
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                if line.strip():
                    handle(line)
        if status is None:
            wpid, st, ru = os.wait4(pid, os.WNOHANG)
            if wpid == pid:
                status, usage = st, ru
        if status is not None and (eof or not select.select([master], [], [], 0.2)[0]):
            # Whatever is left on the terminal after the end.
            while read_master(0.05):
                pass
            break
    wall = time.monotonic() - start
    emit({
        "exit": os.waitstatus_to_exitcode(status) if os.WIFEXITED(status) else None,
        "signal": os.WTERMSIG(status) if os.WIFSIGNALED(status) else None,
        "bytes": total,
        "cpu": usage.ru_utime + usage.ru_stime,
        "wall": wall,
        "termios": local_modes(),
    })


if __name__ == "__main__":
    main()
