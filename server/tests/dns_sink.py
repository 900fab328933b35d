#!/usr/bin/env python3
"""A DNS server for the service's tests, on 127.0.0.1 (UDP): it answers A
and AAAA questions from a file of "name address" lines, read again for every
question, so a test can point a name elsewhere between two lookups. A name
not in the file is NXDOMAIN; a name without an address of the type asked for
has an empty answer. Answers carry a TTL of 0. Prints the port it listens
on, then serves until it is terminated."""
import argparse
import ipaddress
import socket
import struct
import sys


def read_name(packet, at):
    labels = []
    while True:
        n = packet[at]
        at += 1
        if n == 0:
            return ".".join(labels), at
        if n & 0xC0:
            raise ValueError("compressed names are not expected in a question")
        labels.append(packet[at:at + n].decode("ascii"))
        at += n


def table(path):
    out = {}
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 2:
                out.setdefault(parts[0].lower().rstrip("."), []).append(ipaddress.ip_address(parts[1]))
    return out


def answer(query, path):
    ident, flags, qdcount = struct.unpack("!HHH", query[:6])
    if qdcount != 1:
        return None
    name, end = read_name(query, 12)
    qtype, qclass = struct.unpack("!HH", query[end:end + 4])
    question = query[12:end + 4]
    known = table(path).get(name.lower().rstrip("."))
    version = {1: 4, 28: 6}.get(qtype)
    records = [a for a in (known or []) if a.version == version and qclass == 1]
    rcode = 3 if known is None else 0
    header = struct.pack("!HHHHHH", ident, 0x8180 | (flags & 0x0100) | rcode, 1, len(records), 0, 0)
    body = b"".join(struct.pack("!HHHIH", 0xC00C, qtype, 1, 0, len(a.packed)) + a.packed for a in records)
    return header + question + body


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--map", required=True)
    args = ap.parse_args()
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    print(sock.getsockname()[1], flush=True)
    while True:
        query, peer = sock.recvfrom(4096)
        try:
            reply = answer(query, args.map)
        except (ValueError, IndexError, struct.error):
            reply = None
        if reply:
            sock.sendto(reply, peer)


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        pass
