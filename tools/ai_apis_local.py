#!/usr/bin/python3
"""tools/ai_apis_local.py — starts local stand-ins of the two AI services the assistant asks
(tools/core_local/ai_apis.py), for development and tests.

    /usr/bin/python3 tools/ai_apis_local.py --state DIR [--port N]

The first output line is "zovra-ai-apis-local listening on http://127.0.0.1:PORT". Control
calls (/_control/NAME, POST) need the header X-Control-Token with the token that this run wrote
to DIR/control.token.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from core_local.ai_apis import main  # noqa: E402

if __name__ == "__main__":
    sys.exit(main())
