#!/usr/bin/python3
# Drives the real wizard from the keyboard and reads it as a screen reader
# does, through the accessibility bus (AT-SPI, pyatspi).
#
# usage: wizard_accessibility.py SCENARIO
#
# Run from a distribution's directory, on an X server and a D-Bus session of
# the test's own (tests/WizardAccessibility_test.cpp starts them inside the
# sandbox). Starts ./dravik-setup, walks the pages of SCENARIO and checks at
# each state of the table below what a screen reader finds: the focused
# control, its role, the texts reachable from it, and the events on the way.
# Prints one line per failed check and ends with status 1 when any failed.

import os
import subprocess
import sys
import time

import pyatspi
from gi.repository import Gio, GLib

failures = []
passed = []


def check(condition, what):
    passed.append(what)
    if not condition:
        failures.append(what)
        print("FAIL: " + what, flush=True)
    return condition


# ---------------------------------------------------------------- texts

def gui_texts(path):
    """The wizard texts of a language file, by index."""
    texts = {}
    index = None
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            line = line.rstrip("\n")
            if line == "[LToG]":
                index = 0
                continue
            if index is None or line.startswith("#"):
                continue
            index += 1
            texts[index] = line
    return texts


def console_texts(path):
    texts = {}
    index = None
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            line = line.rstrip("\n")
            if line == "[LToC]":
                index = 0
                continue
            if line == "[LToG]":
                break
            if index is None or line.startswith("#"):
                continue
            index += 1
            texts[index] = line
    return texts


G = gui_texts("english.lng")
C = console_texts("english.lng")

# ---------------------------------------------------------------- events

events = []


def on_event(event):
    try:
        name = event.source.name
        role = event.source.getRoleName()
    except Exception:
        name, role = "", ""
    events.append((event.type, role, name, event.detail1, event.any_data))


for kind in ("object:text-caret-moved", "object:state-changed:focused",
             "object:state-changed:busy", "object:text-changed:insert",
             "window:create", "object:state-changed:showing"):
    pyatspi.Registry.registerEventListener(on_event, kind)


def pump(seconds):
    """Lets events arrive for `seconds`."""
    context = GLib.MainContext.default()
    end = time.time() + seconds
    while time.time() < end:
        while context.pending():
            context.iteration(False)
        time.sleep(0.02)


def wait_for(condition, seconds=20.0):
    end = time.time() + seconds
    while time.time() < end:
        pump(0.05)
        try:
            value = condition()
        except Exception:
            value = None
        if value:
            return value
    return None


# ---------------------------------------------------------------- the tree

def children(node):
    return [child for child in node if child is not None]


def walk(node):
    yield node
    for child in children(node):
        yield from walk(child)


def has_state(node, state):
    return node.getState().contains(state)


def related(node, relation):
    for rel in node.getRelationSet():
        if rel.getRelationType() == relation:
            return [rel.getTarget(i) for i in range(rel.getNTargets())]
    return []


def text_of(node):
    try:
        text = node.queryText()
        return text.getText(0, text.characterCount)
    except NotImplementedError:
        return ""


def heard(node):
    """What a screen reader can say of `node`: its name, description and
    text, the names and texts of what labels and describes it."""
    said = [node.name, node.description, text_of(node)]
    for relation in (pyatspi.RELATION_LABELLED_BY, pyatspi.RELATION_DESCRIBED_BY):
        for target in related(node, relation):
            said += [target.name, text_of(target)]
    return said


def reachable(node):
    """Everything heard from the focused `node` and from its ancestors."""
    said = []
    while node is not None:
        said += heard(node)
        node = node.parent
    return " | ".join(s for s in said if s)


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in children(desktop):
        if app.name in ("dravik-setup", "dravik-wizard"):
            return app
    return None


def frames(app):
    return [w for w in children(app) if has_state(w, pyatspi.STATE_SHOWING)]


def wizard_frame(app):
    for window in children(app):
        if window.getRole() == pyatspi.ROLE_FRAME:
            return window
    return None


def focused(app):
    for window in frames(app):
        for node in walk(window):
            if has_state(node, pyatspi.STATE_FOCUSED):
                return node
    return None


def find(app, role, name=None):
    for window in children(app):
        for node in walk(window):
            if node.getRole() == role and has_state(node, pyatspi.STATE_SHOWING) and \
                    (name is None or node.name == name):
                return node
    return None


def key_binding(node):
    try:
        action = node.queryAction()
    except NotImplementedError:
        return ""
    return action.getKeyBinding(0) if action.nActions else ""


# ---------------------------------------------------------------- keys

MODIFIERS = {"Control": pyatspi.MODIFIER_CONTROL, "Alt": pyatspi.MODIFIER_ALT}


# X key symbols of the keys pressed.
KEYSYMS = {"Return": 0xFF0D, "Tab": 0xFF09, "space": 0x20, "Escape": 0xFF1B, "Home": 0xFF50,
           "Right": 0xFF53, "Down": 0xFF54, "Page_Down": 0xFF56, "End": 0xFF57, "f": 0x66}


def press(name, modifiers=()):
    """Presses the key `name` (a key symbol), with `modifiers` held."""
    mask = 0
    for modifier in modifiers:
        mask |= 1 << int(MODIFIERS[modifier])
    if mask:
        pyatspi.Registry.generateKeyboardEvent(mask, None, pyatspi.KEY_LOCKMODIFIERS)
    pyatspi.Registry.generateKeyboardEvent(KEYSYMS[name], None, pyatspi.KEY_SYM)
    if mask:
        pyatspi.Registry.generateKeyboardEvent(mask, None, pyatspi.KEY_UNLOCKMODIFIERS)
    pump(0.3)


# ---------------------------------------------------------------- the table

SETUID_EXPLANATION = 30
IPSCRIPTS_EXPLANATION = 32


def expect_state(app, state):
    """Checks one row of the table: `state` names the page state and what
    must hold there."""
    name = state["name"]
    # The state is reached once the commands that lead to it are over.
    def reached():
        if has_state(wizard_frame(app), pyatspi.STATE_BUSY):
            return None
        node = focused(app)
        return node if node is not None and state["focus"](node) else None
    node = wait_for(reached, 90)
    focus = focused(app)
    if node is None and "DEBUG" in __import__("os").environ:
        for n in walk(wizard_frame(app)):
            if has_state(n, pyatspi.STATE_SHOWING) or has_state(n, pyatspi.STATE_FOCUSED):
                print("  ", n.getRoleName(), repr(n.name[:50]), [pyatspi.stateToString(x) for x in n.getState().getStates()])
    if not check(node is not None, f"{name}: focus on {state['focus_what']}, found "
                 f"{focus.getRoleName() + ' ' + repr(focus.name) if focus else 'nothing'}"):
        return None
    said = reachable(node)
    for text in state.get("hear", []):
        check(text in said, f"{name}: {text!r} is not reachable from the focused "
                            f"{node.getRoleName()} (heard: {said})")
    return node


def accessibility_bus_address():
    """The accessibility bus, as the session bus names it."""
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    reply = bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                          GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, -1, None)
    return reply.unpack()[0]


def wizard_process(arguments=()):
    # Run as root, the wizard leaves the session bus behind (it is the
    # user's); it joins the accessibility bus, which every user may join,
    # by the address a desktop gives it.
    environment = dict(os.environ, AT_SPI_BUS_ADDRESS=accessibility_bus_address())
    # The test may ask for more options (a report file) for every start.
    extra = os.environ.get("WIZARD_EXTRA_ARGUMENTS", "").split()
    return subprocess.Popen(["./dravik-setup", *arguments, *extra], env=environment)


def start():
    process = wizard_process()
    app = wait_for(application, 30)
    if app is None:
        print("FAIL: the wizard never showed on the accessibility bus", flush=True)
        process.kill()
        sys.exit(1)
    wait_for(lambda: wizard_frame(app) and focused(app), 20)
    pump(0.5)
    return process, app


def role_is(role, text=None):
    def test(node):
        return node.getRole() == role and (text is None or text in (node.name + text_of(node)))
    return test


def welcome_and_licence(app):
    frame = wizard_frame(app)
    check(frame.name == G[1], f"the frame is named {frame.name!r}")
    logo = find(app, pyatspi.ROLE_ICON)
    check(logo is not None and logo.name == "dravik logo", "the logo has a name")
    next_button = expect_state(app, {
        "name": "welcome", "focus": role_is(pyatspi.ROLE_PUSH_BUTTON, "Next"),
        "focus_what": "Next", "hear": [G[2], G[5]]})
    if next_button is not None:
        check(key_binding(next_button) == "<Alt>n", f"Next's key is {key_binding(next_button)!r}")
    press("Return")
    view = expect_state(app, {
        "name": "licence", "focus": role_is(pyatspi.ROLE_TEXT), "focus_what": "the licence",
        "hear": [G[6], G[7]]})
    if view is None:
        return
    check(view.name == G[6], f"the licence is named {view.name!r}")
    check(not has_state(view, pyatspi.STATE_EDITABLE), "the licence is read-only")
    text = view.queryText()
    check(text.caretOffset == 0, f"the licence's caret starts at {text.caretOffset}")
    # Each key moves the caret and tells the screen reader so.
    for key, modifiers in (("Down", ()), ("Page_Down", ()), ("Right", ()),
                           ("End", ("Control",)), ("Home", ("Control",))):
        before = text.caretOffset
        del events[:]
        press(key, modifiers)
        moved = [e for e in events if e[0] == "object:text-caret-moved" and e[1] == "text"]
        after = text.caretOffset
        check(moved and after != before,
              f"{'+'.join(modifiers + (key,))} on the licence: caret {before} -> {after}, "
              f"{len(moved)} caret events")
    check(text.caretOffset == 0, "Ctrl+Home brings the caret back to the start")
    box = find(app, pyatspi.ROLE_CHECK_BOX, G[8])
    check(box is not None and key_binding(box) == "<Alt>i",
          f"the licence box's key is {key_binding(box) if box else None!r}")


def accept_licence():
    press("Tab")
    press("space")
    press("Return")


def options_page(app):
    first = expect_state(app, {
        "name": "options", "focus": role_is(pyatspi.ROLE_CHECK_BOX, G[31]),
        "focus_what": "the first option", "hear": [G[28], G[29], G[SETUID_EXPLANATION]]})
    if first is None:
        return
    check(G[SETUID_EXPLANATION] in [t.name for t in
                                    related(first, pyatspi.RELATION_DESCRIBED_BY)],
          "the first option is described by its explanation")
    check(key_binding(first) == "<Alt>m", f"the first option's key is {key_binding(first)!r}")
    press("Tab")
    expect_state(app, {
        "name": "second option", "focus": role_is(pyatspi.ROLE_CHECK_BOX, G[33]),
        "focus_what": "the second option", "hear": [G[IPSCRIPTS_EXPLANATION]]})


def install(app, expected_commands):
    """Presses Next on the options page and follows the installation: the
    busy window, the focused live progress line and each command it reads."""
    del events[:]
    press("Return")
    wait_for(lambda: find(app, pyatspi.ROLE_TABLE, G[11]) and
             not has_state(wizard_frame(app), pyatspi.STATE_BUSY), 90)
    pump(0.5)
    busy = [e[3] for e in events if e[0] == "object:state-changed:busy" and e[1] == "frame"]
    check(busy[:1] == [1] and busy[-1:] == [0], f"the window's busy state went {busy}")
    progress_focus = [e for e in events if e[0] == "object:state-changed:focused" and e[3] == 1
                      and e[1] == "label"]
    check(bool(progress_focus), "the progress line took the focus while commands ran")
    announced = [e[4] for e in events if e[0] == "object:text-changed:insert" and e[1] == "label"]
    for command in expected_commands:
        check(command in announced, f"{command!r} was read from the progress line "
                                    f"(read: {announced})")
    check(not any(" 2> ./stdout" in a for a in announced),
          "the progress line never shows the capture suffix")


def live_region_attributes(app):
    for node in walk(wizard_frame(app)):
        attributes = dict(a.split(":", 1) for a in node.getAttributes())
        if attributes.get("container-live") == "polite" and node.getRole() == pyatspi.ROLE_LABEL:
            return True
    return False


def scenario_success():
    process, app = start()
    welcome_and_licence(app)
    accept_licence()
    expect_state(app, {"name": "prerequisites", "focus": role_is(pyatspi.ROLE_TABLE),
                       "focus_what": "the prerequisite list", "hear": [G[9], G[10]]})
    check(live_region_attributes(app), "the progress line is a polite live region")
    press("Return")
    options_page(app)
    press("space")  # the second box: the ip-up and ip-down scripts
    install(app, ["sleep 1"])
    summary = expect_state(app, {
        "name": "result after success",
        "focus": role_is(pyatspi.ROLE_LABEL, "dravik 1.0 is installed."),
        "focus_what": "the summary", "hear": ["dravik 1.0 is installed.", G[11]]})
    table = find(app, pyatspi.ROLE_TABLE, G[11])
    check(table is not None and summary is not None and
          summary.name in [t.name for t in related(table, pyatspi.RELATION_DESCRIBED_BY)],
          "the result list is described by the summary")
    finish = find(app, pyatspi.ROLE_PUSH_BUTTON)
    check(finish is not None and key_binding(finish) == "<Alt>f",
          f"Finish's key is {key_binding(finish) if finish else None!r}")
    press("f", ("Alt",))
    check(wait_for(lambda: process.poll() is not None, 10) is not None and process.returncode == 0,
          f"Alt+F finishes: status {process.returncode}")


def scenario_failed():
    process, app = start()
    welcome_and_licence(app)
    accept_licence()
    expect_state(app, {"name": "prerequisites", "focus": role_is(pyatspi.ROLE_TABLE),
                       "focus_what": "the prerequisite list", "hear": [G[9]]})
    press("Return")
    options_page(app)
    install(app, ["sleep 1", "sh -c 'echo cannot write >&2; false'"])
    summary = expect_state(app, {
        "name": "result after a failed command",
        "focus": role_is(pyatspi.ROLE_LABEL, "The installation failed at:"),
        "focus_what": "the summary",
        "hear": [f"{G[40]} sh -c 'echo cannot write >&2; false'. {G[47]}"]})
    table = find(app, pyatspi.ROLE_TABLE, G[11])
    if check(table is not None, "the result list is there") and summary is not None:
        cells = table.queryTable()
        rows = [[text_of(cells.getAccessibleAt(r, c)) or cells.getAccessibleAt(r, c).name
                 for c in range(cells.nColumns)] for r in range(cells.nRows)]
        output = [r for r in rows if r[0] == "    cannot write"]
        check(output and "sh -c 'echo cannot write >&2; false'" in output[0][1] and
              "error output of" in output[0][1],
              f"the error-output row names its command: {rows}")
    press("Escape")
    process.wait(10)
    check(process.returncode == 1, f"a failed installation ends with status 1, not {process.returncode}")


def scenario_missing():
    process, app = start()
    welcome_and_licence(app)
    accept_licence()
    line = expect_state(app, {
        "name": "prerequisites with wget missing", "focus": role_is(pyatspi.ROLE_LABEL, C[33]),
        "focus_what": "the missing prerequisite's line", "hear": [C[33], C[35], G[9]]})
    check(line is not None and find(app, pyatspi.ROLE_PUSH_BUTTON, "Next >") is None,
          "no Next with a prerequisite missing")
    press("Escape")
    process.wait(10)


def scenario_message():
    process, app = start()
    welcome_and_licence(app)
    del events[:]
    press("Return")  # the licence is not accepted
    alert = wait_for(lambda: [w for w in frames(app) if w.getRole() in
                              (pyatspi.ROLE_ALERT, pyatspi.ROLE_DIALOG)], 10)
    if check(alert, "a dialog or alert opens"):
        window = alert[0]
        check(has_state(window, pyatspi.STATE_MODAL), "the message window is modal")
        check(G[26] in reachable(window), "the message window's text is read from the window")
        expect_state(app, {"name": "message window", "focus": role_is(pyatspi.ROLE_PUSH_BUTTON,
                                                                      G[17]),
                           "focus_what": "its close button", "hear": [G[26]]})
        press("Escape")
        check(wait_for(lambda: not [w for w in frames(app) if w.getRole() in
                                    (pyatspi.ROLE_ALERT, pyatspi.ROLE_DIALOG)], 5),
              "Escape closes the message window")
        expect_state(app, {"name": "licence again", "focus": role_is(pyatspi.ROLE_TEXT),
                           "focus_what": "the licence", "hear": [G[6]]})
    process.terminate()
    process.wait(10)


def scenario_ordinary_user():
    process, app = start()
    expect_state(app, {"name": "welcome as an ordinary user",
                       "focus": role_is(pyatspi.ROLE_PUSH_BUTTON, "Cancel"),
                       "focus_what": "Cancel", "hear": [G[2], G[4]]})
    warning = find(app, pyatspi.ROLE_ALERT)
    check(warning is not None and G[4] in warning.name and "Warning:" in warning.name,
          f"the root warning is an alert with its word: {warning.name if warning else None!r}")
    press("Escape")
    process.wait(10)


SCENARIOS = {
    "success": scenario_success,
    "failed": scenario_failed,
    "missing": scenario_missing,
    "message": scenario_message,
    "ordinary-user": scenario_ordinary_user,
}

if __name__ == "__main__":
    SCENARIOS[sys.argv[1]]()
    print(f"{sys.argv[1]}: {len(passed)} checks, {len(failures)} failed", flush=True)
    sys.exit(1 if failures else 0)
