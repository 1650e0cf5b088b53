"""FTP server for tests (pyftpdlib), started by FtpServer.cpp.

Serves --root for the user --user/--password (all rights) and for anonymous (read only) on a
free loopback port, which it writes to --port-file once it listens. --extra-user adds more
users with the same password and rights. --no-mlsd makes it refuse MLSD and MLST, as older
servers do. --passive-only refuses PORT and EPRT, so only passive transfers work. --no-rest
refuses REST, so files can only be read from their start. --throttle sends at most that many
bytes a second on each data connection. The log names every REST and RETR with its reply code.
"""
import argparse
import os

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--extra-user", action="append", default=[])
    parser.add_argument("--no-mlsd", action="store_true")
    parser.add_argument("--passive-only", action="store_true")
    parser.add_argument("--no-rest", action="store_true")
    parser.add_argument("--throttle", type=int, default=0)
    args = parser.parse_args()

    authorizer = DummyAuthorizer()
    for user in [args.user] + args.extra_user:
        authorizer.add_user(user, args.password, args.root, perm="elradfmwMT")
    authorizer.add_anonymous(args.root)

    class Handler(FTPHandler):
        pass

    Handler.authorizer = authorizer
    Handler.log_cmds_list = FTPHandler.log_cmds_list + ["REST", "RETR"]
    if args.throttle > 0:
        class Throttled(ThrottledDTPHandler):
            write_limit = args.throttle
        Handler.dtp_handler = Throttled
    # A refused login is answered at once instead of after pyftpdlib's default pause.
    Handler.auth_failed_timeout = 0
    refused = set()
    if args.no_mlsd:
        refused |= {"MLSD", "MLST"}
    if args.passive_only:
        refused |= {"PORT", "EPRT"}
    if args.no_rest:
        refused |= {"REST"}
    Handler.proto_cmds = {name: value for name, value in FTPHandler.proto_cmds.items()
                          if name not in refused}

    server = FTPServer(("127.0.0.1", 0), Handler)
    port = server.socket.getsockname()[1]
    temporary = args.port_file + ".tmp"
    with open(temporary, "w") as stream:
        stream.write(str(port))
    os.rename(temporary, args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
