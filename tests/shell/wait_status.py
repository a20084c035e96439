#!/usr/bin/env python3
"""Runs a program as a station's shell would and tells how it ended.

wait_status.py PIDFILE STATUSFILE CORELIMIT PROGRAM [ARG...]

The program's process id goes into PIDFILE once it runs; when it ends,
STATUSFILE gets "exit N" or "signal N core C" (C 1 when the system wrote a
core dump). CORELIMIT is the core file size limit in bytes given to it
(-1: none), so that a test can see that a crash still dumps its core.
"""
import os
import resource
import sys


def main():
    pid_file, status_file, core_limit = sys.argv[1], sys.argv[2], int(sys.argv[3])
    argv = sys.argv[4:]
    limit = resource.RLIM_INFINITY if core_limit < 0 else core_limit
    pid = os.fork()
    if pid == 0:
        resource.setrlimit(resource.RLIMIT_CORE, (limit, limit))
        os.execv(argv[0], argv)
    with open(pid_file + ".part", "w") as f:
        f.write(str(pid))
    os.rename(pid_file + ".part", pid_file)
    _, status = os.waitpid(pid, 0)
    if os.WIFSIGNALED(status):
        text = "signal %d core %d" % (os.WTERMSIG(status), 1 if os.WCOREDUMP(status) else 0)
    else:
        text = "exit %d" % os.WEXITSTATUS(status)
    with open(status_file + ".part", "w") as f:
        f.write(text)
    os.rename(status_file + ".part", status_file)


if __name__ == "__main__":
    main()
