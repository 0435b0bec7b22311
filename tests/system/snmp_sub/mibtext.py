"""The project's MIB modules read as plain text, for the SNMP system tests
and the benchmark: every node's identifier, its syntax, access and
REFERENCE clause (no MIB library involved)."""
import os
import re

ROOTS = {"enterprises": (1, 3, 6, 1, 4, 1)}
_DEF = re.compile(
    r"^([a-z][\w-]*)\s+(OBJECT-TYPE|MODULE-IDENTITY|NOTIFICATION-TYPE|OBJECT IDENTIFIER|OBJECT-GROUP|"
    r"NOTIFICATION-GROUP|MODULE-COMPLIANCE|OBJECT-IDENTITY)\b(.*?)::=\s*\{\s*([\w-]+)\s+(\d+)\s*\}",
    re.M | re.S)


class Node:
    def __init__(self, name, kind, body, parent, subid, module):
        self.name, self.kind, self.parent, self.subid, self.module = name, kind, parent, int(subid), module
        m = re.search(r"SYNTAX\s+(.*?)\n\s*(MAX-ACCESS|UNITS)", body, re.S)
        self.syntax = " ".join(m.group(1).split()) if m else ""
        m = re.search(r"MAX-ACCESS\s+([\w-]+)", body)
        self.access = m.group(1) if m else ""
        m = re.search(r'REFERENCE\s+"(.*?)"', body, re.S)
        self.reference = " ".join(m.group(1).split()) if m else ""
        m = re.search(r"OBJECTS\s*\{(.*?)\}", body, re.S)
        self.objects = [o.strip() for o in m.group(1).split(",")] if m and kind == "NOTIFICATION-TYPE" else []
        m = re.search(r"INDEX\s*\{\s*([\w-]+)", body)
        self.index = m.group(1) if m else ""
        self.oid = None


def load(mib_dir, modules=("KIRO-COMMON", "ZEB")):
    nodes = {}
    for module in modules:
        with open(os.path.join(mib_dir, module + ".txt")) as f:
            text = re.sub(r"--[^\n]*", "", f.read())
        for m in _DEF.finditer(text):
            nodes[m.group(1)] = Node(m.group(1), m.group(2), m.group(3), m.group(4), m.group(5), module)

    def resolve(name):
        if name in ROOTS:
            return ROOTS[name]
        node = nodes[name]
        if node.oid is None:
            node.oid = resolve(node.parent) + (node.subid,)
        return node.oid

    for name in nodes:
        resolve(name)
    return nodes


def dotted(oid):
    return "." + ".".join(str(x) for x in oid)


def scalar_ref(node):
    """(name, length, vartype) of a scalar clause, or None."""
    m = re.match(r"^([^,']+),\s*(-?\d+),\s*(\S+)$", node.reference)
    return (m.group(1), int(m.group(2)), m.group(3)) if m else None


def table_ref(node):
    """(name, min rows, max rows, min col, max col, [(length, vartype)]) or None."""
    m = re.match(r"^([^,']+),\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+),\s*\{(.*)\}$", node.reference)
    if not m:
        return None
    cols = [(int(a), b.strip()) for a, b in re.findall(r"\{\s*(\d+)\s*,\s*(\w+)\s*\}", m.group(6))]
    return (m.group(1), int(m.group(2)), int(m.group(3)), int(m.group(4)), int(m.group(5)), cols)


def columns_of(nodes, table):
    """The column nodes of a table, by sub-identifier."""
    entry = [n for n in nodes.values() if n.parent == table.name]
    assert len(entry) == 1, table.name
    return {n.subid: n for n in nodes.values() if n.parent == entry[0].name}
