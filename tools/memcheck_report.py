"""Reads a valgrind memcheck XML report of an octave-cli session with the plug-ins loaded and
fails (exit 1) on what belongs to the plug-ins: any invalid access (wherever it is), a use of an
uninitialised value whose origin stack holds a plug-in frame, a leak whose stack holds one. A
plug-in frame is one whose object is a .mex file. Prints one line per finding and a summary."""
import sys
import xml.etree.ElementTree as ET

PLUGIN_SUFFIX = ".mex"


def frames(stack):
    for f in stack.findall("frame"):
        yield (f.findtext("obj") or ""), (f.findtext("fn") or "?"), (f.findtext("file") or ""), (f.findtext("line") or "")


def has_plugin_frame(stack):
    return any(obj.endswith(PLUGIN_SUFFIX) for obj, _, _, _ in frames(stack))


def describe(stack):
    for obj, fn, file, line in frames(stack):
        if obj.endswith(PLUGIN_SUFFIX):
            return "%s (%s:%s in %s)" % (fn, file, line, obj.rsplit("/", 1)[-1])
    first = next(frames(stack), ("", "?", "", ""))
    return first[1]


def main(path):
    root = ET.parse(path).getroot()
    findings, counts = [], {}
    for e in root.findall("error"):
        kind = e.findtext("kind") or "?"
        counts[kind] = counts.get(kind, 0) + 1
        stacks = e.findall("stack")
        what = e.findtext("what") or (e.find("xwhat").findtext("text") if e.find("xwhat") is not None else kind)
        if kind.startswith("Invalid") or kind in ("Overlap", "MismatchedFree", "FishyValue"):
            findings.append("%s: %s at %s" % (kind, what, describe(stacks[0]) if stacks else "?"))
        elif kind.startswith("Uninit") or kind == "SyscallParam":
            # with --track-origins the second stack is where the value was created
            origin = stacks[1] if len(stacks) > 1 else None
            if origin is not None and has_plugin_frame(origin):
                findings.append("%s: %s, created at %s" % (kind, what, describe(origin)))
            elif stacks and has_plugin_frame(stacks[0]) and origin is None:
                findings.append("%s: %s at %s (no origin)" % (kind, what, describe(stacks[0])))
        elif kind.startswith("Leak_"):
            if stacks and has_plugin_frame(stacks[0]):
                findings.append("%s: %s at %s" % (kind, what, describe(stacks[0])))
    for f in findings:
        print("memcheck: " + f)
    summary = ", ".join("%s %d" % kv for kv in sorted(counts.items())) or "no errors"
    print("memcheck: %d finding(s) in the plug-ins; all records: %s" % (len(findings), summary))
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
