#!/usr/bin/env python3
"""Fills unfinished translations of a .ts file from a table of our own.

    tools/fill-translations.py app/i18n/tolva_de.ts TABLE.json

TABLE.json maps a source text to its translation. Only messages still marked
unfinished are touched; their mark is cleared. Prints what is left unfinished.
"""
import html
import json
import re
import sys

MESSAGE = re.compile(r'(<message(?: numerus="yes")?>\s*<source>)([^<]*)(</source>(?:(?!</message>).)*?)<translation type="unfinished">(.*?)</translation>', re.S)


def main():
    path, table_path = sys.argv[1], sys.argv[2]
    with open(table_path, encoding="utf-8") as f:
        table = json.load(f)
    with open(path, encoding="utf-8") as f:
        text = f.read()
    left = []

    def fill(m):
        source = html.unescape(m.group(2))
        if source not in table:
            left.append(source)
            return m.group(0)
        return m.group(1) + m.group(2) + m.group(3) + "<translation>" + html.escape(table[source], quote=False) + "</translation>"

    text = MESSAGE.sub(fill, text)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    for s in left:
        print(f"{path}: still unfinished: {s}")


if __name__ == "__main__":
    main()
