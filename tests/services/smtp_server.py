"""SMTP servers for the mail tests: login with STARTTLS, login over SSL, login offered in clear,
and no login at all. Messages go into one Maildir; logins are noted without their passwords."""
import asyncio
import signal
import ssl
import sys

from aiosmtpd.controller import Controller
from aiosmtpd.handlers import Mailbox
from aiosmtpd.smtp import AuthResult

folder, cert, key, user, password = sys.argv[1:6]
ports = [int(p) for p in sys.argv[6:10]]
auth_log = folder + "/auth.log"


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = (auth_data.login.decode() == user and auth_data.password.decode() == password)
    with open(auth_log, "a") as f:
        f.write("%s %s %s\n" % (mechanism, auth_data.login.decode(), "ok" if ok else "refused"))
    # handled=False lets the server answer 235 or 535 itself.
    return AuthResult(success=ok, handled=False)


def context():
    c = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    c.load_cert_chain(cert, key)
    return c


handler = Mailbox(folder + "/maildir")
servers = [
    Controller(handler, hostname="127.0.0.1", port=ports[0], tls_context=context(),
               authenticator=authenticator, auth_require_tls=True),
    Controller(handler, hostname="127.0.0.1", port=ports[1], ssl_context=context(),
               authenticator=authenticator, auth_require_tls=False),
    Controller(handler, hostname="127.0.0.1", port=ports[2],
               authenticator=authenticator, auth_require_tls=False),
    Controller(handler, hostname="127.0.0.1", port=ports[3]),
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
