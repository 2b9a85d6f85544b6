"""A local Zovra Core for development and tests.

Speaks every call the Studio makes of the service (session, sign-in by e-mail code and by Google
code exchange, check, autocheck, compile, guide, advance, advances, version and the space calls),
checks every signed call as the real service does, and keeps its state in a folder it is given,
so a restart loses nothing. Python 3 standard library only; it listens on 127.0.0.1 only.

    common    settings and small helpers      auth      session, sign-in, signed-call checks
    compiler  the compiler and its guide      build     check, autocheck, compile
    state     state folder and model          notes     guide, advance, advances, version
    control   the /_control/ interface        spaces    the Co-Op space calls
    server    HTTP, faults, request log, main

The first line on standard output is "zovra-core-local listening on http://127.0.0.1:PORT".
E-mail sign-in codes are printed on standard output too; diagnostics go to standard error.
"""

from . import auth, build, notes, spaces
from .control import CoreControl
from .server import serve
from .state import Model

NAME = "zovra-core-local"


class LocalCore(CoreControl, auth.AuthCalls, build.BuildCalls, notes.NoteCalls,
                spaces.SpaceCalls, Model):
    TITLE = "local Zovra Core"
    SERVICE_CALLS = {**auth.CALLS, **build.CALLS, **notes.CALLS, **spaces.CALLS}
    UNSIGNED_CALLS = auth.UNSIGNED_CALLS
    PAGES = auth.PAGES

    def __init__(self, folder, say=None):
        Model.__init__(self, folder, say)
        self.open_control(folder)


def main(argv=None):
    return serve(LocalCore, NAME, "A local Zovra Core for development and tests; it listens on "
                                  "127.0.0.1 only.", argv)
