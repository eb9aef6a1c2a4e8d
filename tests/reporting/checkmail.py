"""Judges, as JSON, the messages that arrived over the wire whose subject contains the given
text: parsed by Python's email package with its strict policy, which stops at every defect."""
import glob
import json
import sys
from email import policy
from email.parser import BytesParser

found = []
for path in sorted(glob.glob(sys.argv[1] + "/raw/*.eml")):
    raw = open(path, "rb").read()
    report = {"errors": [], "longLines": [], "bareLineFeeds": raw.count(b"\n") - raw.count(b"\r\n")}
    try:
        m = BytesParser(policy=policy.strict).parsebytes(raw)
        subject = str(m["Subject"] or "")
    except Exception as e:  # a defect raised by the strict policy
        report["errors"].append("parse: %r" % e)
        m = None
        subject = raw.decode("utf-8", "replace")
    if sys.argv[2] not in subject:
        continue
    for line in raw.split(b"\r\n"):
        if len(line) > 78:
            report["longLines"].append(line.decode("utf-8", "replace"))
    if m is not None:
        try:
            for part in m.walk():
                report["errors"] += ["defect: %r" % d for d in part.defects]
                for name, value in part.items():
                    report["errors"] += ["%s: %r" % (name, d) for d in value.defects]
            report["subject"] = subject
            report["from"] = str(m["From"])
            report["to"] = [a.addr_spec for a in m["To"].addresses]
            body = m.get_body(preferencelist=("plain",))
            report["body"] = body.get_content()
            report["attachments"] = [a.get_filename() for a in m.iter_attachments()]
            report["transferEncoding"] = body["Content-Transfer-Encoding"]
            report["encodedBody"] = body.get_payload(decode=False)
        except Exception as e:
            report["errors"].append("read: %r" % e)
    found.append(report)
print(json.dumps(found))
