# SPDX-License-Identifier: MIT
"""A pyserial rfc2217:// client that writes a stream through an echo device and reads the echo
back a little slower than it writes.

    slow_reader.py URL MIB

Prints "ok N" when all N bytes came back in order, else "short N" or "bad AT" or "error: ...".
"""
import sys
import threading
import time

import serial

url, mib = sys.argv[1], int(sys.argv[2])
total = mib * 1024 * 1024
pattern = bytes((i * 7 + i // 251) & 0xFF for i in range(65536))


def chunk(at, n):
    out = bytearray()
    while n:
        start = at % len(pattern)
        take = min(n, len(pattern) - start)
        out += pattern[start:start + take]
        at += take
        n -= take
    return bytes(out)


try:
    port = serial.serial_for_url(url, baudrate=115200, timeout=20)
except Exception as e:
    print("error:", e, flush=True)
    sys.exit(0)


def write():
    at = 0
    while at < total:
        n = min(16384, total - at)
        port.write(chunk(at, n))
        at += n


writer = threading.Thread(target=write, daemon=True)
writer.start()
got = 0
while got < total:
    data = port.read(min(4096, total - got))
    if not data:
        print("short", got, flush=True)
        sys.exit(0)
    if data != chunk(got, len(data)):
        print("bad", got, flush=True)
        sys.exit(0)
    got += len(data)
    time.sleep(0.001)  # a little slower than the writer
print("ok", got, flush=True)
