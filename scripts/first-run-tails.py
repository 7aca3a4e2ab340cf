"""Prints, for each test named, the end of what it printed in a ctest log (LastTest.log), under
a heading: how test.sh's and sanitize.sh's summaries show a test that failed while the others
ran and passed when run again alone.

    first-run-tails.py LOG HEADING TEST...    HEADING: what follows each test's name
"""
import re
import sys

log = open(sys.argv[1], errors="replace").read()
for name in sys.argv[3:]:
    m = re.search(r"Testing: %s\n(.*?)\n\"%s\" end time" % (re.escape(name), re.escape(name)),
                  log, re.S)
    lines = (m.group(1) if m else "(no output recorded)").splitlines()[-25:]
    print("---- %s, %s:" % (name, sys.argv[2]))
    print("\n".join(lines))
