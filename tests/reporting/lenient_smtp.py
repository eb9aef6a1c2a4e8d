"""An SMTP server that takes every command as it comes, as some do: 250 to all but DATA, no
check of any address. Given a command word and a reply (as `MAIL "451 4.3.0 Try later"`, or "."
for the end of the message), it answers that command with the reply instead. Prints its port,
then each command it was given, one a line."""
import socketserver
import sys

refused = sys.argv[1].upper().encode() if len(sys.argv) > 2 else None
refusal = sys.argv[2].encode() + b"\r\n" if len(sys.argv) > 2 else None


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        self.wfile.write(b"220 lenient\r\n")
        in_data = False
        for line in self.rfile:
            if in_data:
                if line == b".\r\n":
                    in_data = False
                    self.wfile.write(refusal if refused == b"." else b"250 taken\r\n")
                continue
            sys.stdout.buffer.write(line.rstrip(b"\r\n") + b"\n")
            sys.stdout.flush()
            word = line[:4].upper()
            if word == refused:
                self.wfile.write(refusal)
            elif word == b"DATA":
                in_data = True
                self.wfile.write(b"354 go on\r\n")
            elif word == b"QUIT":
                self.wfile.write(b"221 bye\r\n")
                return
            else:
                self.wfile.write(b"250 ok\r\n")


server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
