#!/usr/bin/env python3
"""README.md and its translations (README.<lang>.md) show the same commands:
their fenced code blocks, in the same order and with the same language, hold
the same lines once the comments (from a `#` after a blank, or a line that is
all comment) are taken out; only the comments are translated.

Usage: readme_commands_test.py README.md README.ko.md ...
"""
import re
import sys

FENCE = re.compile(r"^```(\S*)\s*$")
COMMENT = re.compile(r"(^|\s)#(\s.*)?$")


def blocks(path):
    """The code blocks of a Markdown file: (line, language, [commands])."""
    found = []
    current = None
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            fence = FENCE.match(line)
            if current is None and fence:
                current = (number, fence.group(1), [])
            elif current is not None and line.strip() == "```":
                found.append(current)
                current = None
            elif current is not None:
                command = COMMENT.sub("", line).rstrip()
                if command:
                    current[2].append(command)
    if current is not None:
        raise SystemExit(f"{path}:{current[0]}: a code block that does not end")
    return found


def main():
    original, *translations = sys.argv[1:]
    reference = blocks(original)
    if not reference:
        print(f"FAIL: {original} has no code block")
        return 1
    failures = 0
    for path in translations:
        theirs = blocks(path)
        for i in range(max(len(reference), len(theirs))):
            ours = reference[i] if i < len(reference) else None
            other = theirs[i] if i < len(theirs) else None
            if ours is None:
                print(f"FAIL: {path}:{other[0]}: a code block that {original} does not have:")
                print("    " + "\n    ".join(other[2]))
            elif other is None:
                print(f"FAIL: {path} lacks the code block of {original}:{ours[0]}:")
                print("    " + "\n    ".join(ours[2]))
            elif ours[1:] != other[1:]:
                print(f"FAIL: {path}:{other[0]} differs from {original}:{ours[0]}:")
                for line in ours[2]:
                    if line not in other[2]:
                        print(f"    only in {original}: {line}")
                for line in other[2]:
                    if line not in ours[2]:
                        print(f"    only in {path}: {line}")
                if ours[1] != other[1]:
                    print(f"    language `{ours[1]}' against `{other[1]}'")
                if set(ours[2]) == set(other[2]) and ours[1] == other[1]:
                    print("    the same commands in another order")
            else:
                continue
            failures += 1
        print(f"{path}: {len(theirs)} code blocks, {len(reference)} in {original}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
