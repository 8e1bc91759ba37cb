"""Reads sheet DXF files with ezdxf and audits them.

Usage: check_sheet_dxf.py FILE...
Prints one line per problem and exits 1 when any file cannot be read, its audit reports errors, or an
entity stands on a layer that the layer table does not define.
"""
import sys

import ezdxf


def check(path):
    problems = []
    try:
        doc = ezdxf.readfile(path)
    except Exception as exc:  # any reading failure is a problem of the file
        return [f"{path}: unreadable: {exc}"]
    auditor = doc.audit()
    for error in auditor.errors:
        problems.append(f"{path}: audit: {error}")
    if doc.dxfversion != "AC1009":
        problems.append(f"{path}: version {doc.dxfversion}")
    layers = {layer.dxf.name for layer in doc.layers}
    for entity in doc.modelspace():
        if entity.dxf.layer not in layers:
            problems.append(f"{path}: {entity.dxftype()} on undefined layer {entity.dxf.layer}")
    if doc.header.get("$INSUNITS") != 4:
        problems.append(f"{path}: units {doc.header.get('$INSUNITS')}")
    return problems


def main(paths):
    problems = []
    for path in paths:
        problems.extend(check(path))
    for line in problems:
        print(line)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
