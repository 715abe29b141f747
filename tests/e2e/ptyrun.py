#!/usr/bin/env python3
"""Runs a program on a pseudo-terminal of ROWS x COLS and relays it: what the program writes
comes out on our standard output, what we read on standard input goes to the program as typed
keys. Exits with the program's exit status (128 + signal when it was killed).

usage: ptyrun.py ROWS COLS PROGRAM [ARGS...]
"""
import fcntl
import os
import pty
import select
import struct
import sys
import termios


def main():
    rows, cols, argv = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3:]
    pid, fd = pty.fork()
    if pid == 0:
        # The size is set on the terminal itself before the program starts, so its first
        # question about the size already gets the answer.
        fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        os.execvp(argv[0], argv)
    inputs = [fd, 0]
    while True:
        ready, _, _ = select.select(inputs, [], [])
        if fd in ready:
            try:
                data = os.read(fd, 65536)
            except OSError:
                data = b""
            if not data:
                break
            os.write(1, data)
        if 0 in ready:
            data = os.read(0, 1024)
            if data:
                os.write(fd, data)
            else:
                inputs.remove(0)
    _, status = os.waitpid(pid, 0)
    if os.WIFSIGNALED(status):
        sys.exit(128 + os.WTERMSIG(status))
    sys.exit(os.WEXITSTATUS(status))


if __name__ == "__main__":
    main()
