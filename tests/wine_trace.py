"""What the Wine tests share: their list of failures, the check that adds to
it, and the bytes of a string as Wine's relay trace writes it.

  from wine_trace import check, failures, unescape
"""

# Each test reports every failure at its end, not just the first.
failures = []


def check(what, got, wanted):
    if got != wanted:
        failures.append(f"{what}: got {got!r}, wanted {wanted!r}")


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

