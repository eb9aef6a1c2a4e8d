"""SMTP servers for the mail tests: login with STARTTLS, login over SSL, login offered in clear,
no login at all, and one that falls silent once it has the message. Messages go into one Maildir;
logins are noted without their passwords."""
import asyncio
import os
import signal
import ssl
import sys
import uuid

from aiosmtpd.controller import Controller
from aiosmtpd.handlers import Mailbox
from aiosmtpd.smtp import AuthResult

folder, cert, key, user, password = sys.argv[1:6]
ports = [int(p) for p in sys.argv[6:11]]
auth_log = folder + "/auth.log"


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = (auth_data.login.decode() == user and auth_data.password.decode() == password)
    with open(auth_log, "a") as f:
        f.write("%s %s %s\n" % (mechanism, auth_data.login.decode(), "ok" if ok else "refused"))
    # handled=False lets the server answer 235 or 535 itself.
    return AuthResult(success=ok, handled=False)


class Silent:
    """Takes the message and never answers it."""

    async def handle_DATA(self, server, session, envelope):
        await asyncio.sleep(3600)
        return "250 OK"


def context():
    c = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    c.load_cert_chain(cert, key)
    return c


class Keeping(Mailbox):
    """The Maildir, and each message also as its bytes came over the wire."""

    async def handle_DATA(self, server, session, envelope):
        os.makedirs(folder + "/raw", exist_ok=True)
        with open("%s/raw/%s.eml" % (folder, uuid.uuid4().hex), "wb") as f:
            f.write(envelope.original_content)
        return await super().handle_DATA(server, session, envelope)


handler = Keeping(folder + "/maildir")
servers = [
    Controller(handler, hostname="127.0.0.1", port=ports[0], tls_context=context(),
               authenticator=authenticator, auth_require_tls=True),
    Controller(handler, hostname="127.0.0.1", port=ports[1], ssl_context=context(),
               authenticator=authenticator, auth_require_tls=False),
    Controller(handler, hostname="127.0.0.1", port=ports[2],
               authenticator=authenticator, auth_require_tls=False),
    Controller(handler, hostname="127.0.0.1", port=ports[3]),
    Controller(Silent(), hostname="127.0.0.1", port=ports[4]),
]
for s in servers:
    s.start()

stop = asyncio.Event()
loop = asyncio.new_event_loop()
loop.add_signal_handler(signal.SIGTERM, stop.set)
loop.add_signal_handler(signal.SIGINT, stop.set)
loop.run_until_complete(stop.wait())
for s in servers:
    s.stop()
