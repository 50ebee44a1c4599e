# Reads the running program through the accessibility bus, as a screen reader does, while xdotool
# drives it with keys only: what a screen reader has to say at each step, and the events it hears.
# Run by scripts/screenreader/listen.sh inside a desktop session; needs python3-pyatspi, xdotool.
import subprocess, sys, time
import pyatspi

def key(*keys):
    for k in keys:
        subprocess.run(["xdotool", "key", "--clearmodifiers", k], check=True)
        time.sleep(0.25)

def app():
    desktop = pyatspi.Registry.getDesktop(0)
    for _ in range(100):
        for a in desktop:
            if a is not None and a.name and "orlivant" in a.name.lower():
                return a
        time.sleep(0.2)
    sys.exit("orlivant not on the bus")

def walk(node, depth=0, out=None):
    out = [] if out is None else out
    out.append((depth, node))
    try:
        for child in node:
            if child is not None:
                walk(child, depth + 1, out)
    except Exception:
        pass
    return out

def states(node):
    s = node.getState()
    names = []
    for st, n in [(pyatspi.STATE_FOCUSED, "focused"), (pyatspi.STATE_CHECKED, "checked"),
                  (pyatspi.STATE_SENSITIVE, "sensitive"), (pyatspi.STATE_EXPANDED, "expanded"),
                  (pyatspi.STATE_SELECTED, "selected"), (pyatspi.STATE_FOCUSABLE, "focusable")]:
        if s.contains(st):
            names.append(n)
    return names

def labelled_by(node):
    out = []
    for r in node.getRelationSet():
        if r.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            out += [r.getTarget(i).name for i in range(r.getNTargets())]
    return out

def value(node):
    try:
        t = node.queryText()
        return t.getText(0, -1)
    except Exception:
        return None

def say(node):
    # Roughly what Orca speaks for an object: label, name, role, state, description.
    parts = []
    lab = labelled_by(node)
    if lab:
        parts.append(" ".join(lab))
    if node.name:
        parts.append(node.name)
    parts.append(node.getRoleName())
    st = states(node)
    if node.getRole() == pyatspi.ROLE_RADIO_BUTTON:
        parts.append("отмечено" if "checked" in st else "не отмечено")
    if "sensitive" not in st:
        parts.append("недоступно")
    if node.description:
        parts.append(node.description)
    return ", ".join(parts)

def dump(title):
    a = app()
    print("=== " + title)
    for depth, node in walk(a):
        role = node.getRoleName()
        if role in ("table cell", "column header", "row header", "list item") and depth > 6:
            continue
        v = value(node)
        print("  " * depth + "[%s] name=%r desc=%r states=%s%s%s" % (
            role, node.name, node.description, ",".join(states(node)),
            " labelled-by=%r" % labelled_by(node) if labelled_by(node) else "",
            " text=%r" % v if v else ""))

def find(pred):
    for depth, node in walk(app()):
        if pred(node):
            return node
    return None

def focused():
    # The object with the keyboard focus: cells and items count only inside a focused table or
    # list (Qt marks the current cell focused even when its view is not).
    def search(node):
        try:
            st = node.getState()
        except Exception:
            return None
        role = node.getRole()
        if role in (pyatspi.ROLE_TABLE, pyatspi.ROLE_LIST) and not st.contains(pyatspi.STATE_FOCUSED):
            return None
        if st.contains(pyatspi.STATE_FOCUSED) and role not in (pyatspi.ROLE_FRAME, pyatspi.ROLE_FILLER, pyatspi.ROLE_WINDOW, pyatspi.ROLE_APPLICATION):
            for child in node:
                if child is not None:
                    inner = search(child)
                    if inner is not None:
                        return inner
            return node
        for child in node:
            if child is not None:
                inner = search(child)
                if inner is not None:
                    return inner
        return None
    return search(app())

events = []
def listen(event):
    try:
        src = event.source
        events.append("%s: %s %r -> %r" % (event.type, src.getRoleName(), src.name, event.any_data))
    except Exception as e:
        events.append("%s: ? (%s)" % (event.type, e))

def pump(seconds):
    from gi.repository import GLib
    ctx = GLib.MainContext.default()
    end = time.time() + seconds
    while time.time() < end:
        ctx.iteration(False)
        time.sleep(0.01)

time.sleep(2)
dump("at start")
print("FOCUS:", say(focused()))
# Keys only: back to the name field, a name, the group, start.
key("shift+Tab", "shift+Tab")
print("FOCUS:", say(focused()))
subprocess.run(["xdotool", "type", "--delay", "80", "Ivanov Ivan"], check=True)
key("Tab")
print("FOCUS:", say(focused()))
key("Down", "Down", "Down")
print("FOCUS:", say(focused()))
key("alt+Down")
time.sleep(0.5)
print("FOCUS (list open):", say(focused()))
key("Down")
print("FOCUS (list):", say(focused()))
key("Up", "Return")
print("FOCUS (chosen):", say(focused()))
key("Tab")
print("FOCUS:", say(focused()))
key("Return")
time.sleep(0.5)
dump("after start")
print("--- what a screen reader reads of the question:")
for depth, node in walk(app()):
    if node.getRole() in (pyatspi.ROLE_STATIC, pyatspi.ROLE_LABEL) and node.description:
        print("  ", say(node))
    if node.getRole() == pyatspi.ROLE_RADIO_BUTTON:
        print("  ", say(node))
key("alt+2")
print("FOCUS after Alt+2:", say(focused()))
key("Down")
print("FOCUS after Down:", say(focused()))
key("Tab")
print("FOCUS after Tab:", say(focused()))
key("Return")
time.sleep(0.5)
print("FOCUS after Enter:", say(focused()))
grid = find(lambda n: n.getRole() == pyatspi.ROLE_TABLE and n.name)
t = grid.queryTable()
print("GRID %r: row 0:" % grid.name, [t.getAccessibleAt(0, c).name for c in range(t.nColumns)],
      "titles:", [t.getColumnHeader(c).name if t.getColumnHeader(c) else None for c in range(t.nColumns)])
pyatspi.Registry.registerEventListener(listen, "object:property-change:accessible-name",
                                       "object:state-changed:checked", "focus:",
                                       "object:state-changed:focused")
pump(0.5)
events.clear()
key("shift+Tab", "Return")
pump(1.5)
print("--- events heard on the bus for Shift+Tab, Enter (next question):")
for e in events:
    print("  ", e)
events.clear()
key("alt+3")
pump(1.0)
print("--- events heard on the bus for Alt+3:")
for e in events:
    print("  ", e)
print("--- the next question:")
for depth, node in walk(app()):
    if node.getRole() in (pyatspi.ROLE_STATIC, pyatspi.ROLE_LABEL) and node.description:
        print("  ", say(node))
    if node.getRole() == pyatspi.ROLE_RADIO_BUTTON:
        print("  ", say(node))
# The group window through the menu.
key("alt")
time.sleep(0.3)
print("FOCUS after Alt:", say(focused()))
key("Return")
time.sleep(1.5)
dump("group window")
print("FOCUS in group window:", say(focused()))
key("alt+F4")
time.sleep(0.5)
print("FOCUS after closing:", say(focused()))
