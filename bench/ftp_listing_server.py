"""FTP server for the listing benchmark (pyftpdlib), started by ftp_listing.cpp.

Answers MLSD of any folder with --lines generated lines of the --shape given, for the anonymous
user, on a free loopback port that it writes to --port-file once it listens. Shapes: "tiny" is
the shortest line that still names a file (" f123\r\n"); "full" carries the facts servers send
("type=file;size=...;modify=...;perm=r; name\r\n").
"""
import argparse
import os
import tempfile

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import BufferedIteratorProducer, FTPHandler
from pyftpdlib.servers import FTPServer


def make_line(shape, index):
    if shape == "tiny":
        return b" f%d\r\n" % index
    return (b"type=file;size=%d;modify=20240102030405;perm=r; file-%08d-with-a-longer-name.dat\r\n"
            % (index * 37, index))


def blocks(shape, count):
    block = []
    for index in range(count):
        block.append(make_line(shape, index))
        if len(block) == 4096:
            yield b"".join(block)
            block = []
    if block:
        yield b"".join(block)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--lines", type=int, required=True)
    parser.add_argument("--shape", choices=["tiny", "full"], required=True)
    args = parser.parse_args()

    authorizer = DummyAuthorizer()
    authorizer.add_anonymous(tempfile.gettempdir())

    class Handler(FTPHandler):
        def ftp_MLSD(self, path):
            self.push_dtp_data(BufferedIteratorProducer(blocks(args.shape, args.lines)),
                               isproducer=True, cmd="MLSD")
            return path

    Handler.authorizer = authorizer
    server = FTPServer(("127.0.0.1", 0), Handler)
    temporary = args.port_file + ".tmp"
    with open(temporary, "w") as stream:
        stream.write(str(server.socket.getsockname()[1]))
    os.rename(temporary, args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
