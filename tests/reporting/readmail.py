"""Prints, as JSON, the messages of a Maildir whose subject contains the given text."""
import json
import mailbox
import sys
from email import policy
from email.parser import BytesParser

found = []
# The server makes the Maildir with its first message.
folder = mailbox.Maildir(sys.argv[1], create=True)
for key in folder.keys():
    m = BytesParser(policy=policy.default).parsebytes(folder.get_bytes(key))
    if sys.argv[2] not in str(m["Subject"] or ""):
        continue
    body = m.get_body(preferencelist=("plain",))
    atts = []
    for a in m.iter_attachments():
        data = a.get_payload(decode=True)
        atts.append({"name": a.get_filename(), "data": data.decode("latin-1")})
    found.append({"subject": str(m["Subject"]), "from": str(m["From"]), "to": str(m["To"]),
                  "rcpt": str(m["X-RcptTo"]), "body": body.get_content() if body else None,
                  "attachments": atts})
print(json.dumps(found))
