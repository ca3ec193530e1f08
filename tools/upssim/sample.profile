# A small cabinet at bus address 01 with two power modules (B0, B1) and one
# PDU (C1). One line per answer:
#   DEV CODE SUB LEN OFFSET=HEXBYTES ...
# DEV, CODE, SUB are two hex digits; SUB is * for any sub-address (codes 01
# and 04 have none). LEN is the whole frame length. Offsets count from the
# frame's first byte; only the payload (offset 6 to LEN-3) may be given.
# Multi-byte values are written least significant byte first.

# Cabinet status: 0x1234 at offset 6, then FE 05 80 00.
01 01 *  14 6=3412 8=FE058000
# Cabinet settings.
01 04 *  20 6=E803 8=5A 9=00

# Modules: offset 6 always echoes the module asked. Module B1 runs hotter.
01 02 *  20 7=2C01 9=03
01 02 B1 20 7=9001 9=07

# PDUs.
01 05 *  16 7=DC05 9=01
