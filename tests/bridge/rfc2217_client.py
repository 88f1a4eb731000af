# SPDX-License-Identifier: MIT
"""A pyserial rfc2217:// client that a test drives line by line on standard input.

    rfc2217_client.py URL BAUD BYTESIZE PARITY STOPBITS

Prints "open" (or "error: ..."), then answers each command with one line:
    write HEX     -> ok               read N      -> HEX of what came within 2 s
    baud N        -> ok               stopbits N  -> ok
    dtr 0|1       -> ok               rts 0|1     -> ok
    modem         -> "cts dsr cd ri" as 0/1       break       -> ok (0.1 s)
"""
import sys

import serial

url, baud, bytesize, parity, stopbits = sys.argv[1:6]
try:
    port = serial.serial_for_url(url, baudrate=int(baud), bytesize=int(bytesize), parity=parity,
                                 stopbits=float(stopbits) if stopbits == "1.5" else int(stopbits),
                                 timeout=2)
except Exception as e:  # the test reads why
    print("error:", e, flush=True)
    sys.exit(0)
print("open", flush=True)
for line in sys.stdin:
    cmd, *args = line.split()
    try:
        if cmd == "write":
            port.write(bytes.fromhex(args[0]))
            port.flush()
            print("ok")
        elif cmd == "read":
            print(port.read(int(args[0])).hex() or "-")
        elif cmd == "baud":
            port.baudrate = int(args[0])
            print("ok")
        elif cmd == "stopbits":
            port.stopbits = int(args[0])
            print("ok")
        elif cmd == "dtr":
            port.dtr = args[0] == "1"
            print("ok")
        elif cmd == "rts":
            port.rts = args[0] == "1"
            print("ok")
        elif cmd == "modem":
            print(int(port.cts), int(port.dsr), int(port.cd), int(port.ri))
        elif cmd == "break":
            port.send_break(0.1)
            print("ok")
        else:
            print("unknown command", cmd)
    except Exception as e:
        print("error:", e)
    sys.stdout.flush()
