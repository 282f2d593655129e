#!/usr/bin/python3
"""The demo's download server: serves the folder given as the argument to
the program's account on a free loopback port with Debian's pyftpdlib.
Prints "PORT <n>" once it accepts connections; ends when its parent does."""

import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    logging.basicConfig(level=logging.CRITICAL)
    authorizer = DummyAuthorizer()
    authorizer.add_user("tarnel", "qa57re19", sys.argv[1], perm="elr")
    FTPHandler.authorizer = authorizer
    server = FTPServer(("127.0.0.1", 0), FTPHandler)
    parent = os.getppid()

    def watch_parent():
        if os.getppid() != parent:
            os._exit(0)

    server.ioloop.call_every(0.5, watch_parent)
    print("PORT %d" % server.address[1], flush=True)
    server.serve_forever(timeout=0.5, handle_exit=True)


if __name__ == "__main__":
    main()
