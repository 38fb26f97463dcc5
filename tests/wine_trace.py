"""What the Wine tests share: their list of failures, the check that adds to
it and the end that reports them, the bytes of a string as Wine's relay
trace writes it, and whole files written and read.

  from wine_trace import check, failures, finish, read, unescape, write
"""

import sys

# Each test reports every failure at its end, not just the first.
failures = []


def check(what, got, wanted):
    if got != wanted:
        failures.append(f"{what}: got {got!r}, wanted {wanted!r}")


def finish(test, skipped=None):
    """Reports every failure and ends the test: status 1 on a failure, 77
    (skipped) when a case could not run, else 0."""
    for failure in failures:
        print(f"{test}:", failure)
    if failures:
        print(f"{test}: {len(failures)} failures")
        sys.exit(1)
    if skipped:
        print(f"{test}: SKIPPED", skipped)
        sys.exit(77)
    print(f"{test}: all cases passed")
    sys.exit(0)


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    """A file's bytes, or None when it cannot be read."""
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def unescape(raw):
    """The bytes of a string as Wine's trace writes it (\\xNN, \\n, \\\\, \\")."""
    out = bytearray()
    i = 0
    while i < len(raw):
        if raw[i] == 0x5C and i + 1 < len(raw):
            escaped = raw[i + 1]
            if escaped == ord("x"):
                out.append(int(raw[i + 2:i + 4], 16))
                i += 4
                continue
            out.append({ord("n"): 10, ord("r"): 13, ord("t"): 9}.get(escaped, escaped))
            i += 2
            continue
        out.append(raw[i])
        i += 1
    return bytes(out)

