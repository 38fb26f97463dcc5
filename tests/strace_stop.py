"""Holding a run at a step: strace stops the program (SIGSTOP) right after
its when-th call of a kind and writes "--- stopped by SIGSTOP ---",
preceded by the stopped process's number, into its trace. The trace goes
into a pipe that the test reads, so the wait is for that line or for the
trace's end (strace and the program gone), never for a while."""
import os
import subprocess
import threading


def start_held(command, call, when, **popen):
    """Starts COMMAND (a program and its arguments) under strace, stopped
    right after its when-th CALL; returns the strace process and the
    stopped program's process number, or None when the run ended without
    reaching the call. popen's arguments go to subprocess.Popen."""
    reading, writing = os.pipe()
    process = subprocess.Popen(
        ["strace", "-f", "-qq", "-o", f"/dev/fd/{writing}", "-e", f"trace={call}",
         "-e", f"inject={call}:signal=SIGSTOP:when={when}", *command],
        pass_fds=(writing,), **popen)
    os.close(writing)
    trace = os.fdopen(reading, "rb", buffering=0)
    stopped = None
    line = bytearray()
    # One byte at a time, so that the test acts as soon as the line is in.
    while stopped is None:
        byte = trace.read(1)
        if not byte:
            break
        if byte != b"\n":
            line += byte
        elif b"--- stopped by SIGSTOP ---" in line:
            stopped = int(line.split()[0])
        else:
            line.clear()
    # The rest is read, so that strace never waits on a full pipe.
    threading.Thread(target=lambda: [trace.read(), trace.close()], daemon=True).start()
    return process, stopped
