#!/usr/bin/env python3
"""The layering check catches what it is there for: an include that runs up a
layer or sideways, and a folder nobody placed, in the application and in the
service; a tree that keeps to the layers passes."""
import os
import subprocess
import sys
import tempfile

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts", "check-layers.py")


def tree(files):
    top = tempfile.mkdtemp()
    for path, text in files.items():
        os.makedirs(os.path.join(top, os.path.dirname(path)), exist_ok=True)
        with open(os.path.join(top, path), "w") as f:
            f.write(text)
    return top


def run(top):
    r = subprocess.run([sys.executable, SCRIPT, top], capture_output=True, text=True)
    return r.returncode, r.stdout


CLEAN = {
    "core/settings.h": "#pragma once\n",
    "model/appmodel.h": '#include "core/settings.h"\n#include "settings.h"\n',
    "server/src/base/metrics.h": "#pragma once\n",
    "server/src/cli/admin.cpp": '#include "base/metrics.h"\n',
    "server/src/main.cpp": '#include "cli/admin.h"\n',
}
CASES = [
    # (what is added, the text the fault line must name)
    ({"core/host.h": '#include "model/appmodel.h"\n'}, "core/host.h:1: 'core' includes 'model/appmodel.h'"),
    ({"miner/poll.cpp": '#include "service/client.h"\n', "service/client.h": ""}, "'miner' includes 'service/client.h'"),
    ({"server/src/base/crypto.cpp": '#include "cli/admin.h"\n', "server/src/cli/admin.h": ""}, "'base' includes 'cli/admin.h'"),
    ({"server/src/ops/stats.cpp": ""}, "folder 'ops' is not in the layer table"),
    ({"server/src/loose.cpp": ""}, "not in a folder of the layer table"),
]

failures = 0
code, out = run(tree(CLEAN))
if code != 0:
    print("a clean tree was refused:\n" + out)
    failures += 1
for added, expected in CASES:
    code, out = run(tree({**CLEAN, **added}))
    if code != 1 or expected not in out:
        print(f"not caught ({expected}): exit {code}\n{out}")
        failures += 1
print("layers_check:", "failed" if failures else "every case caught")
sys.exit(1 if failures else 0)
