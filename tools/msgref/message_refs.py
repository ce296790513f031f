#!/usr/bin/env python3
"""Named message references at the call sites, and a check of every message call's arguments.

  message_refs.py convert [--header H] [--build DIR] [ROOT [PATH ...]]
      Rewrites the bare pairs of the message calls (hostMessageIssue(762, 319, ...)) to the names
      of message_refs.h (hostMessageIssue(MSG762_..., ...)) and includes that header where a file
      gained a name. Only a pair naming a message of the catalogs is rewritten: an integer
      literal number after a literal set or after a set constant (kSet = 773) the file or one
      of the headers it includes defines; everything else stays as it is, so the script may run
      again at any time. PATHs (files or folders under ROOT) limit the files rewritten.
  message_refs.py check [--header H] [--build DIR] [ROOT]
      Fails when a call passes a message more or fewer arguments than its text's directives take,
      or names a message the catalogs do not have.

The names come from the generated header: --header names it; else --build DIR (default
build-test) is brought up to date first (target qtx_message_refs) and its header read.
"""
import os
import re
import subprocess
import sys

# Each message routine: the position of its set argument and of its first text argument (None
# when the routine takes no arguments for the text, or takes them otherwise than as a list).
CALLS = {
    "hostMessageIssue": (0, 2),
    "engIssue": (1, 3),
    "diagIssue": (1, 4),
    "hostMessageTextGet": (2, 4),
    "hostInstanceMessageText": (3, 5),
    "hostInstanceMessage": (1, None),
    "hostMessageEntryGet": (0, None),
    "hostStringFromMessage": (0, None),
    "hostStringFromMessageArg": (0, None),
    "diagMessageAllowed": (0, None),
    "diagFilterPass": (1, None),
    "engMessageAllowed": (1, None),
    "engMessageRow": (0, None),
    "outVarDefine": (2, None),
    "dataCreate": (2, None),
    ".msg": (1, None),
    ".msgArg": (1, None),
}
# Routines whose name stands for more than one signature: the signature by the count of the
# call's arguments (a call of another count is none of them and is left alone).
CALLS_BY_COUNT = {
    "messageText": {3: (1, None),  # engine output: (field, set, number)
                    4: (0, None)},  # events: (set, number, &text, &length)
}
CALL = re.compile(r"(\.msgArg|\.msg|\b(?:" + "|".join(k for k in list(CALLS) + list(CALLS_BY_COUNT)
                                                       if not k.startswith(".")) + r"))\s*\(")
INTEGER = re.compile(r"^\s*(\d+)\s*$")
NAMED = re.compile(r"^\s*MSG\d+_\w+\s*$")
CHOICE = re.compile(r"^\s*[^?]+\?\s*(\d+)\s*:\s*(\d+)\s*$")
DEFINE = re.compile(r"^#define (MSG\w+) (\d+), (\d+)")
INCLUDE_LINE = '#include "message_refs.h"'
SKIPPED_DIRS = {"build", ".git", "node_modules"}


def catalogs(root):
    """{(set, number): text} of platform/messages/*.msg."""
    out = {}
    folder = os.path.join(root, "platform", "messages")
    for fn in sorted(os.listdir(folder)):
        if not fn.endswith(".msg") or not fn[:-4].isdigit():
            continue
        with open(os.path.join(folder, fn), encoding="utf-8", errors="replace") as f:
            for line in f:
                if not line.strip() or line.startswith("#"):
                    continue
                parts = line.rstrip("\n").split(None, 2)
                if len(parts) < 2 or not parts[0].lstrip("-").isdigit():
                    continue
                out[(int(fn[:-4]), int(parts[0]))] = parts[2].strip() if len(parts) > 2 else ""
    return out


def argument_count(text):
    """The arguments a text's directives take, as the host's renderer reads them."""
    count, i, n = 0, 0, len(text)
    while i < n:
        if text[i] != "%":
            i += 1
            continue
        i += 1
        if i < n and text[i] == "%":
            i += 1
            continue
        flags = ""
        while i < n and text[i] in "-+ #0":
            flags += text[i]
            i += 1
        star_width, width = False, -1
        if i < n and text[i] == "*":
            star_width, i = True, i + 1
        elif i < n and text[i].isdigit():
            width = 0
            while i < n and text[i].isdigit():
                width, i = width * 10 + int(text[i]), i + 1
        star_precision = False
        if i < n and text[i] == ".":
            i += 1
            if i < n and text[i] == "*":
                star_precision, i = True, i + 1
            else:
                while i < n and text[i].isdigit():
                    i += 1
        length = ""
        while i < n and text[i] in "hlLqjzt" and not (
                text[i] == "z" and width > 0 and not length and not flags and not (i + 1 < n and text[i + 1] in "diuxX")):
            length += text[i]
            i += 1
        conv = text[i] if i < n else ""
        i += 1
        if conv in ("s", "d", "i", "u", "x", "X", "o", "f", "F", "g", "G", "e", "E"):
            count += 1 + star_width + star_precision
        elif conv in ("n", "c"):
            count += 1 + star_width
        elif conv in ("b", "p"):
            count += 1
    return count


def header_names(args, root):
    header = args.get("header")
    if not header:
        build = args.get("build") or os.path.join(root, "build-test")
        if not os.path.isdir(build):
            sys.exit(f"message_refs: no build folder {build}: configure one, or name the header with --header")
        subprocess.run(["cmake", "--build", build, "--target", "qtx_message_refs"], check=True,
                       stdout=subprocess.DEVNULL)
        header = os.path.join(build, "generated", "message_refs.h")
    names = {}
    with open(header, encoding="utf-8") as f:
        for line in f:
            m = DEFINE.match(line)
            if m:
                names[m.group(1)] = (int(m.group(2)), int(m.group(3)))
    return names


def code_mask(text):
    """The text with its comments and the insides of its string and character literals blanked,
    so that parentheses and commas are only those of the code."""
    out = list(text)
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            k = text.find("(", i + 2)
            delim = ")" + text[i + 2:k] + '"'
            j = text.find(delim, k)
            j = n if j < 0 else j + len(delim)
            for p in range(i + 2, j - 1):
                if out[p] != "\n":
                    out[p] = " "
            i = j
            continue
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            for p in range(i + 1, min(j, n)):
                out[p] = " "
            i = j + 1
            continue
        else:
            i += 1
            continue
        for p in range(i, j):
            if out[p] != "\n":
                out[p] = " "
        i = j
    return "".join(out)


def calls(text, mask):
    """(routine, [(start, end) of each argument], position of the call) of each message call."""
    for m in CALL.finditer(mask):
        depth, start, spans = 0, m.end(), []
        i = m.end()
        while i < len(mask):
            c = mask[i]
            if c in "([{":
                depth += 1
            elif c in ")]}":
                if depth == 0:
                    spans.append((start, i))
                    break
                depth -= 1
            elif c == "," and depth == 0:
                spans.append((start, i))
                start = i + 1
            i += 1
        else:
            continue
        yield m.group(1), spans, m.start()


def signature(routine, spans, mask):
    """(position of the set argument, of the first text argument) of a call, or None. A name of
    message_refs.h counts as the two arguments it stands for."""
    if routine in CALLS:
        return CALLS[routine]
    count = len(spans) + sum(1 for x, y in spans if NAMED.match(mask[x:y]))
    return CALLS_BY_COUNT[routine].get(count)


def source_files(root):
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = sorted(d for d in dirnames
                             if d not in SKIPPED_DIRS and not d.startswith(("build", ".")))
        for fn in sorted(filenames):
            if fn.endswith((".cpp", ".h", ".cc")):
                yield os.path.join(dirpath, fn)


def file_constants(mask):
    """Integer constants a file defines (kSet = 773), to resolve a set named by one."""
    return {m.group(1): int(m.group(2))
            for m in re.finditer(r"\b(k\w*Set\w*)\s*=\s*(\d+)\s*;", mask)}


def included_constants(path, root, text, mask):
    """The set constants of the file and of the headers it includes by a quoted path (from the
    root or beside the file), one level deep."""
    constants = {}
    for m in re.finditer(r'^#include "([^"]+)"', text, re.M):
        for candidate in (os.path.join(root, m.group(1)), os.path.join(os.path.dirname(path), m.group(1))):
            if os.path.isfile(candidate):
                with open(candidate, encoding="utf-8", errors="replace") as f:
                    constants.update(file_constants(code_mask(f.read())))
                break
    constants.update(file_constants(mask))
    return constants


def convert_file(path, names, by_pair, root):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    mask = code_mask(text)
    constants = None
    edits = []
    for routine, spans, _ in calls(text, mask):
        known = signature(routine, spans, mask)
        if known is None:
            continue
        s = known[0]
        if len(spans) < s + 2:
            continue
        a, b = (mask[x:y] for x, y in spans[s:s + 2])
        ma, mb = INTEGER.match(a), INTEGER.match(b)
        if not mb:
            continue
        if ma:
            set_ = int(ma.group(1))
        else:
            if constants is None:
                constants = included_constants(path, root, text, mask)
            set_ = constants.get(a.strip())
            if set_ is None:
                continue
        name = by_pair.get((set_, int(mb.group(1))))
        if not name:
            continue
        start = spans[s][0] + (len(a) - len(a.lstrip()))
        end = spans[s + 1][0] + len(b.rstrip())
        edits.append((start, end, name))
    if not edits:
        return False
    for start, end, name in sorted(edits, reverse=True):
        text = text[:start] + name + text[end:]
    if INCLUDE_LINE not in text:
        lines = text.split("\n")
        last = max((k for k, line in enumerate(lines) if line.startswith('#include "')), default=None)
        if last is None:
            last = max((k for k, line in enumerate(lines) if line.startswith("#include")), default=0)
        lines.insert(last + 1, INCLUDE_LINE)
        text = "\n".join(lines)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return True


def check_file(path, root, names, messages):
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    mask = code_mask(text)
    constants = file_constants(mask)
    test = os.path.relpath(path, root).startswith("tests" + os.sep)
    faults = []
    for routine, spans, at in calls(text, mask):
        known = signature(routine, spans, mask)
        if known is None:
            continue
        s, first = known
        if len(spans) <= s:
            continue
        a = mask[spans[s][0]:spans[s][1]].strip()
        if a in names:
            pairs, first = [names[a]], None if first is None else first - 1
        else:
            if len(spans) < s + 2:
                continue
            set_ = int(a) if a.isdigit() else constants.get(a)
            b = mask[spans[s + 1][0]:spans[s + 1][1]]
            mb, mc = INTEGER.match(b), CHOICE.match(b)
            numbers = [int(mb.group(1))] if mb else [int(mc.group(1)), int(mc.group(2))] if mc else []
            if set_ is None or not numbers:
                continue
            pairs = [(set_, number) for number in numbers]
        where = f"{os.path.relpath(path, root)}:{text.count(chr(10), 0, at) + 1}"
        passed = None if first is None else max(0, len(spans) - first)
        for pair in pairs:
            if pair[0] == 0:  # no message: a variable without a label
                continue
            if pair not in messages:
                if test:  # tests name missing messages on purpose
                    continue
                faults.append(f"{where}: {routine.lstrip('.')} names {pair[0]}/{pair[1]}, which no catalog has")
                continue
            if passed is None:
                continue
            wanted = argument_count(messages[pair])
            if wanted != passed:
                faults.append(f"{where}: {pair[0]}/{pair[1]} takes {wanted} argument(s), "
                              f"{routine.lstrip('.')} passes {passed}: \"{messages[pair]}\"")
    return faults


def main(argv):
    args, rest, i = {}, [], 0
    while i < len(argv):
        if argv[i] in ("--header", "--build") and i + 1 < len(argv):
            args[argv[i][2:]] = argv[i + 1]
            i += 2
        else:
            rest.append(argv[i])
            i += 1
    if not rest or rest[0] not in ("convert", "check"):
        print(__doc__, file=sys.stderr)
        return 2
    root = os.path.abspath(rest[1] if len(rest) > 1 else os.path.join(os.path.dirname(__file__), "..", ".."))
    names = header_names(args, root)
    messages = catalogs(root)
    if rest[0] == "convert":
        by_pair = {pair: name for name, pair in names.items()}
        limits = [os.path.abspath(p) for p in rest[2:]]
        files = [p for p in source_files(root)
                 if not limits or any(p == l or p.startswith(l + os.sep) for l in limits)]
        changed = [p for p in files if convert_file(p, names, by_pair, root)]
        for p in changed:
            print(os.path.relpath(p, root))
        return 0
    faults = []
    for p in source_files(root):
        faults += check_file(p, root, names, messages)
    for f in faults:
        print(f)
    if faults:
        print(f"{len(faults)} message call(s) do not match their messages (tools/msgref/message_refs.py)",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
