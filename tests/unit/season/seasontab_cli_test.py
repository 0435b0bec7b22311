#!/usr/bin/env python3
"""The seasontab command line: outputs, exit codes and refusals.

usage: seasontab_cli_test.py SEASONTAB MAKER_TABLE USER_TABLE
"""
import os
import subprocess
import sys
import tempfile

failures = []


def run(*args):
    p = subprocess.run([TOOL, *args], capture_output=True, text=True)
    return p.returncode, p.stdout, p.stderr


def expect(what, cond, detail=""):
    if not cond:
        failures.append(f"{what}: {detail}")


TOOL, MAKER, USER = sys.argv[1:4]

with tempfile.TemporaryDirectory() as tmp:
    # list: one line per entry in use; defaults are not touched when paths are given
    rc, out, err = run("list", MAKER, USER)
    lines = out.splitlines()
    expect("list exit", rc == 0, err)
    expect("list entry 0", lines and lines[0] == "0 5 UTC Etc/UTC", lines[:1])
    expect("list berlin", "3 2 CET/CEST Europe/Berlin" in lines, out)
    expect("list user", any(l.startswith("80 ") for l in lines), out)

    # a missing user table: the maker entries are listed, the failure is reported
    rc, out, err = run("list", MAKER, os.path.join(tmp, "missing"))
    expect("list missing exit", rc == 1, rc)
    expect("list missing keeps maker", out.startswith("0 5 UTC Etc/UTC\n") and "\n80 " not in out, out)
    expect("list missing message", "cannot open" in err, err)

    # offset: UTC_SECONDS RESULT OFFSET_SECONDS
    rc, out, err = run("--maker", MAKER, "--user", USER, "offset", "3", "1774744200", "1774746000")
    expect("offset berlin", out == "1774744200 1 3600\n1774746000 2 7200\n", out + err)
    rc, out, err = run("--maker", MAKER, "--user", USER, "offset", "100", "0")
    expect("offset index 100", rc == 0 and out == "0 -1 0\n", out + err)
    rc, out, err = run("--maker", MAKER, "--user", USER, "offset", "3", "12x")
    expect("offset bad number", rc == 2 and "not a number" in err, (rc, err))
    rc, out, err = run("offset")
    expect("offset usage", rc == 2 and "usage" in err, (rc, err))

    # compile: errors name the line; nothing is written
    src = os.path.join(tmp, "bad.src")
    tbl = os.path.join(tmp, "bad.tbl")
    with open(src, "w") as f:
        f.write("table user\n80 nosummer +1:00 - - - ok\n81 sdate +1:00 +1:00 Feb/last/Sun/02:00 Oct/9/Sun/03:00 bad\n")
    rc, out, err = run("compile", src, tbl)
    expect("compile error exit", rc == 1, rc)
    expect("compile error text", "line 3: bad end rule" in err, err)
    expect("compile wrote nothing", not os.path.exists(tbl) and os.listdir(tmp) == ["bad.src"], os.listdir(tmp))

    # compile and dump: dump prints the entries back in source notation
    good = os.path.join(tmp, "good.src")
    with open(good, "w") as f:
        f.write("table user\nversion 42\ntitle mine\n81 sdate +1:00 +1:00 Mar/last/Sun/02:00 Oct/last/Sun/03:00 Mine\n")
    rc, out, err = run("compile", good, tbl)
    expect("compile exit", rc == 0, err)
    expect("compile size", os.path.getsize(tbl) == 42 + 20 * 62, os.path.getsize(tbl))
    rc, out, err = run("dump", tbl)
    expect("dump", "version 42\ntitle mine\n1 sdate +1:00 +1:00 Mar/last/Sun/02:00 Oct/last/Sun/03:00 Mine\n" in out, out)

    # a hostile byte: dump and list show the entry as refused, the rest stays
    data = bytearray(open(tbl, "rb").read())
    data[42 + 62 + 16] = 13  # start month of slot 1
    data[42 + 0 + 28] = 5    # slot 0 becomes a zone without summer time
    open(tbl, "wb").write(data)
    rc, out, err = run("dump", tbl)
    expect("dump refused", "# 1 refused: month not 1..12" in out, out)
    rc, out, err = run("list", MAKER, tbl)
    expect("list refused logged", "entry 81 refused: month not 1..12" in err, err)
    expect("list refused skipped", "\n80 5 \n" in out and "\n81 " not in out, out)

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("seasontab command line: all checks passed")
