#!/usr/bin/env python3
"""An SMTP server for the service's tests, on 127.0.0.1: TLS (STARTTLS
required, or implicit TLS) and AUTH with one user, every message it accepts
written to a folder as one file (envelope recipients on the first line, then
the message as received). Prints the port it listens on, then serves until
it is terminated."""
import argparse
import warnings
import asyncio
import os
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Folder:
    def __init__(self, path):
        self.path = path
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        name = os.path.join(self.path, "%04d.eml" % self.count)
        with open(name + ".part", "wb") as f:
            f.write(("To: " + ",".join(envelope.rcpt_tos) + "\n").encode())
            f.write(envelope.original_content or envelope.content)
        os.rename(name + ".part", name)
        return "250 OK"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", required=True)
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--mode", choices=["starttls", "tls"], default="starttls")
    ap.add_argument("--user", required=True)
    ap.add_argument("--password", required=True)
    args = ap.parse_args()
    # aiosmtpd warns about AUTH over implicit TLS, which it does not see as TLS.
    warnings.simplefilter("ignore")

    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(args.cert, args.key)
    folder = Folder(args.dir)

    def authenticate(server, session, envelope, mechanism, data):
        ok = (isinstance(data, LoginPassword) and data.login == args.user.encode()
              and data.password == args.password.encode())
        return AuthResult(success=ok)

    def factory():
        if args.mode == "tls":
            return SMTP(folder, hostname="127.0.0.1", authenticator=authenticate, auth_required=True,
                        auth_require_tls=False)
        return SMTP(folder, hostname="127.0.0.1", tls_context=ctx, require_starttls=True,
                    authenticator=authenticate, auth_required=True, auth_require_tls=True)

    loop = asyncio.new_event_loop()
    server = loop.run_until_complete(
        loop.create_server(factory, "127.0.0.1", 0, ssl=ctx if args.mode == "tls" else None))
    print(server.sockets[0].getsockname()[1], flush=True)
    try:
        loop.run_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
