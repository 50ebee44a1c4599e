#!/usr/bin/env python3
"""Fuzz loop for orlivant-db: run it for a while by hand (not in CI).

Mutated CSV files made from a valid export go into `import` and `import-groups`; damaged copies
of a database go into every command, damaged journals (some with an interrupted write beside them)
into `journal`; now and then an import is killed with SIGKILL at a random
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


def make_journals(work):
    """A journal of attempts, and a copy of it caught in the middle of a write (a hot journal)."""
    import sqlite3
    path = os.path.join(work, "journal.sqlite")
    for name in (path, path + "-journal", os.path.join(work, "hot.sqlite"), os.path.join(work, "hot.sqlite-journal")):
        if os.path.exists(name):
            os.remove(name)
    db = sqlite3.connect(path, isolation_level=None)
    db.executescript("""
        CREATE TABLE attempts (id TEXT PRIMARY KEY NOT NULL, started TEXT NOT NULL,
            started_ms INTEGER NOT NULL, finished TEXT NOT NULL, computer TEXT NOT NULL,
            login TEXT NOT NULL, full_name TEXT NOT NULL, group_name TEXT NOT NULL,
            score_text TEXT NOT NULL, question_count INTEGER NOT NULL,
            correct_count INTEGER NOT NULL, revision INTEGER NOT NULL, sent_revision INTEGER);
        CREATE INDEX attempts_by_start ON attempts (started_ms);
        CREATE TABLE answers (attempt_id TEXT NOT NULL, position INTEGER NOT NULL,
            heading TEXT NOT NULL, question TEXT NOT NULL, option_1 TEXT NOT NULL,
            option_2 TEXT NOT NULL, option_3 TEXT NOT NULL, option_4 TEXT NOT NULL,
            correct TEXT NOT NULL, given TEXT NOT NULL, score INTEGER NOT NULL,
            PRIMARY KEY (attempt_id, position));
        PRAGMA user_version = 1;
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40)
        INSERT INTO attempts SELECT printf('%08x-0000-4000-8000-%012x', i, i),
            '2026-03-02T09:15:07+03:00', i, '', 'pc', 'u', 'Ученик ' || i, 'ПКС-21', '70', 3, 2,
            1, NULL FROM n;
        INSERT INTO answers SELECT id, p.p, '=Тема ' || p.p, 'Вопрос?', 'а', 'б', 'в', 'г', 'а',
            'б', 0 FROM attempts, (SELECT 1 AS p UNION SELECT 2 UNION SELECT 3) AS p;
    """)
    db.execute("PRAGMA cache_size = 1")
    db.execute("BEGIN")
    db.execute("UPDATE attempts SET full_name = 'половина'")
    db.execute("CREATE TABLE filler (x)")
    db.execute("INSERT INTO filler SELECT randomblob(3000) FROM answers")
    shutil.copyfile(path, os.path.join(work, "hot.sqlite"))
    shutil.copyfile(path + "-journal", os.path.join(work, "hot.sqlite-journal"))
    db.execute("ROLLBACK")
    db.close()
    return path, os.path.join(work, "hot.sqlite")


def shm_copies():
    return {name for name in os.listdir("/dev/shm") if name.startswith("orlivant-")} if os.path.isdir("/dev/shm") else set()


def journal_case(work, tmp, rng, journal, hot):
    """A damaged journal, or one with a (damaged) interrupted write beside it, read by `journal`:
    the files stay byte for byte and no private copy is left behind."""
    folder = os.path.join(work, "pc")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    target = os.path.join(folder, "Журнал.sqlite")
    choice = rng.random()
    if choice < 0.4:
        write(target, damage(read(journal), rng))
    else:
        write(target, damage(read(hot), rng) if choice < 0.6 else read(hot))
        side = read(hot + "-journal")
        write(target + "-journal", damage(side, rng) if choice >= 0.8 else side)
    files = {name: read(os.path.join(folder, name)) for name in os.listdir(folder)}
    copies = shm_copies()
    for args in (["journal", folder, "-o", os.path.join(work, "out.xlsx"), "--csv", os.path.join(work, "out.csv")],
                 ["journal", "--unsent", folder]):
        status = run(args, tmp)
        if {name: read(os.path.join(folder, name)) for name in os.listdir(folder)} != files:
            raise Failure("%s (status %d) changed its input" % (args[1], status))
        if shm_copies() != copies:
            raise Failure("%s left a copy in /dev/shm" % args[1])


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
    journal, hot = make_journals(work)
    end = time.time() + ARGS.seconds
    counts = {"csv": 0, "db": 0, "kill": 0, "journal": 0}
    try:
        while time.time() < end:
            kind = rng.choices(["csv", "db", "kill", "journal"], weights=[60, 20, 5, 15])[0]
            if kind == "csv":
                csv_case(work, tmp, rng, base, questions, groups)
            elif kind == "db":
                db_case(work, tmp, rng, base, questions)
            elif kind == "journal":
                journal_case(work, tmp, rng, journal, hot)
            else:
                kill_case(work, tmp, rng, base, questions)
            counts[kind] += 1
    except Failure as failure:
        print("FAILED after %r: %s\nthe case is in %s" % (counts, failure, work))
        return 1
    print("passed: %d CSV files, %d damaged databases, %d kills, %d damaged journals (seed %d)"
          % (counts["csv"], counts["db"], counts["kill"], counts["journal"], ARGS.seed))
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
