#!/usr/bin/env python3
"""Fuzz loop for orlivant-db: run it for a while by hand (not in CI).

Mutated CSV files made from a valid export go into `import` and `import-groups`; damaged copies
of a database go into every command; now and then an import is killed with SIGKILL at a random
moment. After every run: the exit status is 0, 1 or 2; the error output holds no sanitizer
report; a refused command (status 1 or 2) and every read-only command left the database byte for
byte as it was; nothing is left in the temporary folder; after a kill the database is still
readable. A failing case is kept in the work folder and the loop stops with status 1.

    bench/dbtool/fuzz.py --program build/stage/orlivant-db --seconds 600

Build the tool with -DORLIVANT_SANITIZE=ON to catch memory faults.
"""

import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

READ_ONLY = ("check", "export", "export-groups", "results")
SANITIZER = (b"AddressSanitizer", b"runtime error:", b"LeakSanitizer", b"UndefinedBehaviorSanitizer")
PIECES = [b"\x00", b"\"", b";", b",", b"\t", b"\r", b"\n", b"\r\n", b"\xef\xbb\xbf", b"\xff\xfe",
          b"\xfe\xff", b"\xd0", b"\xc3\x28", b"\xf0\x9f\x98", b"=HYPERLINK(\"x\")", b"'", b"sep=,\n",
          b"\x1b", b"\xe2\x80\x8b", "Ё".encode(), b"9" * 300, b"\"\"", "Группа".encode()]


class Failure(Exception):
    pass


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def run(args, tmp, timeout=120):
    env = dict(os.environ, TMPDIR=tmp)
    try:
        done = subprocess.run([ARGS.program] + args, capture_output=True, timeout=timeout, env=env)
    except subprocess.TimeoutExpired:
        raise Failure("timed out: %r" % (args,))
    if done.returncode not in (0, 1, 2):
        raise Failure("exit status %d: %r\n%s" % (done.returncode, args, done.stderr.decode(errors="replace")))
    for marker in SANITIZER:
        if marker in done.stderr:
            raise Failure("sanitizer report: %r\n%s" % (args, done.stderr.decode(errors="replace")))
    if os.listdir(tmp):
        raise Failure("left behind in the temporary folder: %r after %r" % (os.listdir(tmp), args))
    return done.returncode


def mutate(data, rng):
    data = bytearray(data)
    for _ in range(rng.randint(1, 6)):
        where = rng.randint(0, len(data)) if data else 0
        choice = rng.random()
        if choice < 0.3 and data:
            data[min(where, len(data) - 1)] = rng.randint(0, 255)
        elif choice < 0.6:
            data[where:where] = rng.choice(PIECES)
        elif choice < 0.75:
            del data[where:where + rng.randint(1, 40)]
        elif choice < 0.85:
            data = data[:where]
        else:
            line_start = data.rfind(b"\n", 0, where) + 1
            line_end = data.find(b"\n", where)
            line_end = len(data) if line_end < 0 else line_end + 1
            data[line_end:line_end] = data[line_start:line_end] * rng.randint(1, 3)
    return bytes(data)


def damage(data, rng):
    data = bytearray(data)
    choice = rng.random()
    if choice < 0.2:
        return bytes(data[:rng.randint(0, len(data))])
    for _ in range(rng.randint(1, 20)):
        where = rng.randint(0, len(data) - 1)
        data[where] = rng.randint(0, 255)
    return bytes(data)


def csv_case(work, tmp, rng, base, questions, groups):
    db = os.path.join(work, "case.mdb")
    shutil.copyfile(base, db)
    before = read(db)
    command, source = rng.choice([("import", questions), ("import-groups", groups)])
    csv = os.path.join(work, "case.csv")
    write(csv, mutate(read(source), rng))
    args = [command, db, csv] + (["--append"] if rng.random() < 0.3 else [])
    status = run(args, tmp)
    if status != 0 and read(db) != before:
        raise Failure("refused (%d) but the database changed: %r" % (status, args))
    return status


def db_case(work, tmp, rng, base, questions):
    db = os.path.join(work, "case.mdb")
    write(db, damage(read(base), rng))
    before = read(db)
    out = os.path.join(work, "out.csv")
    for command in READ_ONLY + ("import",):
        args = [command, db] + ([questions] if command == "import" else [out] if command != "check" else [])
        status = run(args, tmp)
        if (command in READ_ONLY or status != 0) and read(db) != before:
            raise Failure("%s (status %d) changed the database" % (command, status))
        before = read(db)


def kill_case(work, tmp, rng, base, questions):
    db = os.path.join(work, "case.mdb")
    shutil.copyfile(base, db)
    env = dict(os.environ, TMPDIR=tmp)
    process = subprocess.Popen([ARGS.program, "import", db, questions], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(rng.uniform(0, 0.5))
    process.send_signal(signal.SIGKILL)
    process.wait()
    for leftover in os.listdir(tmp):
        raise Failure("kill -9 left %r in the temporary folder" % leftover)
    status = run(["check", db], tmp)
    if status == 2:
        raise Failure("after kill -9 the database cannot be read")


def main():
    work = ARGS.work or tempfile.mkdtemp(prefix="orlivant-fuzz-")
    tmp = os.path.join(work, "tmp")
    os.makedirs(tmp, exist_ok=True)
    rng = random.Random(ARGS.seed)
    base = os.path.join(work, "base.mdb")
    questions = os.path.join(work, "questions.csv")
    groups = os.path.join(work, "groups.csv")
    for path in (base, questions, groups):
        if os.path.exists(path):
            os.remove(path)
    run(["new", base, "--sample"], tmp)
    run(["export", base, questions], tmp)
    run(["export-groups", base, groups], tmp)
    end = time.time() + ARGS.seconds
    counts = {"csv": 0, "db": 0, "kill": 0}
    try:
        while time.time() < end:
            kind = rng.choices(["csv", "db", "kill"], weights=[70, 25, 5])[0]
            if kind == "csv":
                csv_case(work, tmp, rng, base, questions, groups)
            elif kind == "db":
                db_case(work, tmp, rng, base, questions)
            else:
                kill_case(work, tmp, rng, base, questions)
            counts[kind] += 1
    except Failure as failure:
        print("FAILED after %r: %s\nthe case is in %s" % (counts, failure, work))
        return 1
    print("passed: %d CSV files, %d damaged databases, %d kills (seed %d)"
          % (counts["csv"], counts["db"], counts["kill"], ARGS.seed))
    if not ARGS.work:
        shutil.rmtree(work)
    return 0


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", default="build/stage/orlivant-db")
    parser.add_argument("--seconds", type=float, default=300)
    parser.add_argument("--seed", type=int, default=int(time.time()))
    parser.add_argument("--work", help="a folder to work in (kept)")
    ARGS = parser.parse_args()
    sys.exit(main())
