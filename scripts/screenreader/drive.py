# Drives the program with keys only (xdotool) while Orca reads it, and prints what Orca spoke after
# each step, from the SPEECH OUTPUT lines of its debug log. Run by orca-session.sh.
#   drive.py ORCA_LOG [--check]
import re
import subprocess
import sys
import time

log_path = sys.argv[1]
check = "--check" in sys.argv[2:]
# The utterance, then (as Orca logs it for some voices) the voice's settings: "'text' {'established': …}".
spoken_line = re.compile(r"SPEECH OUTPUT: '(.*?)'(?:[ \t]*\{.*)?[ \t]*$", re.MULTILINE)


def spoken_since(offset):
    with open(log_path, encoding="utf-8", errors="replace") as log:
        log.seek(offset)
        text = log.read()
    return [m.group(1) for m in spoken_line.finditer(text) if m.group(1).strip()]


def log_end():
    with open(log_path, "rb") as log:
        return log.seek(0, 2)


def xdo(*args):
    subprocess.run(["xdotool", *args], check=True)


MODIFIERS = {"alt", "ctrl", "shift", "super"}


def press(key):
    # Modifiers are held down a while, as a person does, and so is a modifier pressed alone (Alt
    # opens the menu bar); "quick:alt" taps it as fast as the keyboard can.
    if key.startswith("quick:"):
        xdo("key", key[6:])
        return
    parts = key.split("+")
    if len(parts) == 1 and parts[0].lower() in MODIFIERS:
        xdo("keydown", parts[0])
        time.sleep(0.15)
        xdo("keyup", parts[0])
        return
    modifiers, last = parts[:-1], parts[-1]
    for m in modifiers:
        xdo("keydown", m)
        time.sleep(0.15)
    xdo("key", last)
    for m in reversed(modifiers):
        time.sleep(0.15)
        xdo("keyup", m)


def wait_quiet(quiet=2.0, limit=120.0):
    # Orca works through its queue of events at its own pace (slowly on a loaded machine, and a
    # pass over the questions moves the grid's selection row by row): a step is over when its log
    # has been still for a while.
    end = time.time() + limit
    size, changed = log_end(), time.time()
    while time.time() < end:
        time.sleep(0.2)
        now = log_end()
        if now != size:
            size, changed = now, time.time()
        elif time.time() - changed >= quiet:
            return
    print("    (Orca was still busy after %d s)" % limit)


transcript = []


def step(title, *actions, settle=1.5):
    wait_quiet()
    start = log_end()
    for action in actions:
        if action.startswith("type:"):
            xdo("type", "--delay", "120", action[5:])
        else:
            press(action)
        time.sleep(0.4)
    time.sleep(settle)
    wait_quiet()
    heard = spoken_since(start)
    transcript.append((title, heard))
    print("### " + title)
    for line in heard:
        print("    " + line)
    sys.stdout.flush()
    return heard


def wait_for_window():
    for _ in range(150):
        found = subprocess.run(["xdotool", "search", "--name", "ОРЛИВАНТ"], capture_output=True,
                               text=True).stdout.split()
        if found:
            return found[0]
        time.sleep(0.1)
    sys.exit("the program's window did not show")


window = wait_for_window()
time.sleep(3)
wait_quiet(limit=240)
print("### the window is shown")
for line in spoken_since(0)[-6:]:
    print("    " + line)

to_name = step("Shift+Tab twice: to the name field", "shift+Tab", "shift+Tab")
step("type the name", "type:Ivanov Ivan", settle=1.0)
step("Tab: to the group list", "Tab")
step("Down: choose a group", "Down")
step("Tab: to the start button", "Tab")
start = step("Enter: start the test", "Return", settle=2.5)
step("Alt+2: mark the second option", "alt+2")
step("Tab: to the accept button", "Tab")
accept = step("Enter: accept the answer", "Return")
step("Shift+Tab: to the next button", "shift+Tab")
after_next = step("Enter: next question", "Return", settle=2.0)
step("Alt+1: mark the first option", "alt+1")
step("Tab, Enter: accept", "Tab", "Return")
step("Shift+Tab, Shift+Tab: to the previous button", "shift+Tab", "shift+Tab")
after_prior = step("Enter: previous question", "Return", settle=2.0)
walk = step("Tab five times: past the next and accept buttons, the name and the group, "
            "to the result", "Tab", "Tab", "Tab", "Tab", "Tab")
result = step("Enter: the result", "Return", settle=2.0)
step("Tab: into the question grid", "Tab")
# After the result the cursor is on the last question: Up moves to the one before it.
grid = step("Up: the question before in the grid", "Up", settle=2.0)
score = step("Ctrl+Tab: out of the grid, to the score field", "ctrl+Tab")
step("Tab, Tab: to the reset button", "Tab", "Tab")
reset = step("Enter: reset", "Return")
menu = step("Alt: the menu bar", "alt")
group_window = step("Enter: the group window", "Return", settle=2.5)
new_row = step("Ctrl+N: add a group row", "ctrl+n")
step("Tab, type a group, Enter", "Tab", "type:NEW-1", "Return")
stored = step("Ctrl+S: store the group", "ctrl+s")
closed = step("Alt+F4: close the group window", "alt+F4", settle=2.0)
# Alt tapped faster than Orca answers for a key (its copy then came after the release).
quick_menu = step("Alt tapped quickly: the menu bar", "quick:alt")
step("Escape: the menu bar closed", "Escape")

if check:
    failures = []

    def expect(heard, what, *needles):
        text = " | ".join(heard)
        for needle in needles:
            if needle not in text:
                failures.append("%s: %r not heard (heard: %s)" % (what, needle, text))

    expect(start, "after start", "Вопрос 1. Единицы информации", "Сколько бит содержится в одном байте?")
    expect(after_next, "after next", "Вопрос 2. Системы счисления",
           "Какое десятичное число записывается в двоичной системе как 1010?")
    expect(after_prior, "after previous", "Вопрос 1. Единицы информации")
    expect(grid, "after a move in the grid", "Вопрос 9. Электронные таблицы",
           "С какого знака начинается формула в ячейке электронной таблицы?")
    expect(accept, "after accept", "Ответ «8» принят")
    expect(reset, "after reset", "стёрты")
    expect(result, "after the result", "Результат: 10")
    # The score field: its name, then the score once and whole (not "10 выделен" first, nor "1").
    expect(score, "on the score field", "КОЛИЧЕСТВО ПРАВИЛЬНЫХ ОТВЕТОВ")
    numbers = [line for line in score if re.search(r"\d", line)]
    if (len(numbers) != 1 or not re.search(r"(^|\D)10(\D|$)", numbers[0])
            or any("выделен" in line for line in score)):
        failures.append("on the score field: the score not said once, whole (heard: %s)"
                        % " | ".join(score))
    expect(menu, "after Alt", "СПРАВОЧНИК")
    expect(group_window, "in the group window", "СПРАВОЧНИК", "Группы")
    expect(new_row, "after Ctrl+N", "Новая строка: введите название группы")
    expect(stored, "after Ctrl+S", "Группа сохранена")
    expect(closed, "back from the group window", 'ТЕСТ "ОРЛИВАНТ"')
    expect(quick_menu, "after a quick Alt", "СПРАВОЧНИК")
    expect(to_name, "on the empty name field", "ВВЕДИТЕ Ф.И.О.")
    # A field's text is read whole (Orca used to leave out its last letter).
    expect(walk, "on the name field", "ВВЕДИТЕ Ф.И.О.", "Ivanov Ivan")
    if any("Ivanov Iva" in line and "Ivanov Ivan" not in line for line in walk):
        failures.append("on the name field: the name cut short (heard: %s)" % " | ".join(walk))
    if failures:
        print("\n".join(failures), file=sys.stderr)
        sys.exit(1)
