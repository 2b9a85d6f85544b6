#!/usr/bin/python3
"""tools/zovra_core_local.py — starts the local Zovra Core (the package tools/core_local/).

    /usr/bin/python3 tools/zovra_core_local.py --state DIR [--port N]

Control calls (/_control/NAME, POST) need the header X-Control-Token with the token that this
run wrote to DIR/control.token.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from core_local import main  # noqa: E402

if __name__ == "__main__":
    sys.exit(main())
