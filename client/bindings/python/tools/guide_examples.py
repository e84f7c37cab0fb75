"""The examples of docs/guide.md are files in examples/guide/: after each line
`<!-- example: <path> -->` the guide holds the whole file in a python code block.

    guide_examples.py [--write] [<repository root>]

checks that every block is its file's text (exit status 1 and the names otherwise); with --write it
puts each file's text into its block."""
import os
import re
import sys

MARKER = re.compile(r"^<!-- example: (\S+) -->\n(?:\n?```python\n.*?^```\n)?", re.M | re.S)


def render(root, text):
    def block(match):
        with open(os.path.join(root, match.group(1))) as f:
            code = f.read()
        return f"<!-- example: {match.group(1)} -->\n```python\n{code}```\n"
    return MARKER.sub(block, text)


def included(text):
    return [m.group(1) for m in MARKER.finditer(text)]


def main(argv):
    write = "--write" in argv
    args = [a for a in argv if a != "--write"]
    root = args[0] if args else os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..", ".."))
    path = os.path.join(root, "docs", "guide.md")
    with open(path) as f:
        text = f.read()
    wanted = render(root, text)
    if write:
        with open(path, "w") as f:
            f.write(wanted)
        return 0
    if wanted != text:
        print("docs/guide.md differs from its example files; run guide_examples.py --write", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
