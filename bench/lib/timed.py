#!/usr/bin/env python3
"""Runs one shell command as a whole process and prints "wall cpu maxrss_kb" of it.

   timed.py LOG 'COMMAND'

The command runs under sh -c (exec the program to time it rather than a shell), its output
to LOG. Wall is from the fork to the reaping, CPU the user and system time of the process
and of the children it waited for, both in seconds to the microsecond: /usr/bin/time gives
hundredths, a step of 5 % on a run of 0.2 s, too coarse for a ratio near 1. A failed or
killed command prints "failed".
"""
import os
import sys
import time


def main():
    log, command = sys.argv[1], sys.argv[2]
    fd = os.open(log, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    start = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        os.dup2(fd, 1)
        os.dup2(fd, 2)
        os.execv("/bin/sh", ["sh", "-c", command])
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    os.close(fd)
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
        print("failed")
        return
    print(f"{wall:.4f} {usage.ru_utime + usage.ru_stime:.4f} {usage.ru_maxrss}")


main()
