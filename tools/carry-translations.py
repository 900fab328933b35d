#!/usr/bin/env python3
"""Carries finished translations over to texts that moved to another class.

When code moves between classes its texts change translation context; lupdate
copies the old translation over but marks it unfinished. This script clears
that mark wherever the same source text was finished, in any context, in the
version of the .ts file at REV (HEAD by default), and the translation is the
same as the finished one.

    tools/carry-translations.py app/i18n/tolva_de.ts [REV]
"""
import re
import subprocess
import sys

MESSAGE = re.compile(r'<message( numerus="yes")?>\s*<source>(.*?)</source>(.*?)</message>', re.S)


def finished(text):
    done = {}
    for m in MESSAGE.finditer(text):
        body = m.group(3)
        t = re.search(r'<translation( type="[a-z]+")?>(.*?)</translation>', body, re.S)
        if t and not t.group(1):
            done.setdefault(m.group(2), set()).add(t.group(2).strip())
    return done


def main():
    path = sys.argv[1]
    rev = sys.argv[2] if len(sys.argv) > 2 else "HEAD"
    old = subprocess.run(["git", "show", f"{rev}:{path}"], capture_output=True, text=True, check=True).stdout
    done = finished(old)
    with open(path, encoding="utf-8") as f:
        text = f.read()
    count = 0

    def carry(m):
        nonlocal count
        body = m.group(3)
        t = re.search(r'<translation type="unfinished">(.*?)</translation>', body, re.S)
        if not t or t.group(1).strip() not in done.get(m.group(2), set()):
            return m.group(0)
        count += 1
        return m.group(0).replace('<translation type="unfinished">', "<translation>", 1)

    text = MESSAGE.sub(carry, text)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    print(f"{path}: {count} carried over")


if __name__ == "__main__":
    main()
