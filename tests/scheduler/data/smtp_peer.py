"""A loopback SMTP server for the mail tests, on aiosmtpd.

Prints "PORT <n>" once it listens on 127.0.0.1. For every session it writes into --out:
  session-<n>.bin   every byte the client sent (after STARTTLS: the decrypted bytes)
  message-<n>.json  per accepted message: envelope, login, whether TLS was on, the content (base64)
Stops when its standard input closes.
"""
import argparse
import asyncio
import base64
import itertools
import json
import logging
import os
import ssl
import sys
import threading
import warnings

from aiosmtpd.smtp import SMTP, AuthResult

sessions = itertools.count(1)
messages = itertools.count(1)


class Handler:
    def __init__(self, args):
        self.args = args

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address in self.args.refuse:
            return "550 5.1.1 <%s>: recipient refused" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        record = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "login": session.auth_data if isinstance(session.auth_data, str) else None,
            "tls": server._tls_protocol is not None,
            "content": base64.b64encode(envelope.original_content).decode("ascii"),
        }
        path = os.path.join(self.args.out, "message-%d.json" % next(messages))
        with open(path + ".tmp", "w") as f:
            json.dump(record, f)
        os.replace(path + ".tmp", path)
        return "250 Message accepted"


class RecordingSMTP(SMTP):
    """Keeps what the client sent, byte for byte."""

    def connection_made(self, transport):
        if not hasattr(self, "_record"):
            self._record = os.path.join(self._args.out, "session-%d.bin" % next(sessions))
        super().connection_made(transport)

    def data_received(self, data):
        with open(self._record, "ab") as f:
            f.write(data)
        super().data_received(data)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--user", action="append", default=[], help="login:password accepted by AUTH")
    parser.add_argument("--exclude-mechanism", action="append", default=[])
    parser.add_argument("--refuse", action="append", default=[], help="recipient refused with 550")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--auth-without-tls", action="store_true", help="offer AUTH before STARTTLS")
    args = parser.parse_args()
    # Refused handshakes are part of the tests; their tracebacks are noise.
    logging.getLogger("mail.log").setLevel(logging.CRITICAL)
    logging.getLogger("asyncio").setLevel(logging.CRITICAL)
    warnings.simplefilter("ignore")

    users = dict(u.split(":", 1) for u in args.user)

    def authenticator(server, session, envelope, mechanism, auth_data):
        login = auth_data.login.decode("utf-8")
        ok = users.get(login) == auth_data.password.decode("utf-8")
        return AuthResult(success=ok, handled=False, auth_data=login if ok else None)

    tls = None
    if args.cert:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(args.cert, args.key)

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    handler = Handler(args)

    def factory():
        server = RecordingSMTP(
            handler,
            hostname="peer.test",
            tls_context=tls,
            authenticator=authenticator if users else None,
            auth_required=bool(users),
            auth_require_tls=not args.auth_without_tls,
            auth_exclude_mechanism=args.exclude_mechanism,
            loop=loop,
        )
        server._args = args
        return server

    server = loop.run_until_complete(loop.create_server(factory, "127.0.0.1", 0))
    print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)

    def wait_for_stdin():
        sys.stdin.read()
        loop.call_soon_threadsafe(loop.stop)

    threading.Thread(target=wait_for_stdin, daemon=True).start()
    loop.run_forever()
    server.close()


if __name__ == "__main__":
    main()
