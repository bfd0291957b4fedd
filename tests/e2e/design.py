"""The form description ui/uFormKWEL.ui as the end-to-end tests read it: the
one place the window's title, client size, control geometry and classes and
the tray menu are set."""

import os
import xml.etree.ElementTree as ET

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FORM_FILE = os.path.join(REPO, "ui", "uFormKWEL.ui")


def _numbers(element, names):
    return tuple(int(element.find(n).text) for n in names)


def _read():
    form = ET.parse(FORM_FILE).getroot().find("widget")
    title = form.find("property[@name='windowTitle']/string").text
    position = _numbers(form.find("property[@name='geometry']/rect"), ("x", "y"))
    client = form.find("widget[@name='ClientArea']")
    size = _numbers(client.find("property[@name='maximumSize']/size"), ("width", "height"))
    controls, classes = {}, {}
    for w in client.findall("widget"):
        rect = w.find("property[@name='geometry']/rect")
        controls[w.get("name")] = _numbers(rect, ("x", "y", "width", "height"))
        classes[w.get("name")] = w.get("class")
    actions = {}
    for a in form.findall("action"):
        prop = {p.get("name"): p[0].text for p in a.findall("property")}
        actions[a.get("name")] = (prop.get("text"), prop.get("checkable") == "true",
                                  prop.get("checked") == "true")
    tray = form.find(".//widget[@name='PopupMenuTray']")
    tray_menu = [(name,) + actions[name] for name in
                 (e.get("name") for e in tray.findall("addaction"))]
    return title, position, size, controls, classes, tray_menu


# TITLE: the window's caption; WINDOW_LEFT, WINDOW_TOP: its designed place on
# the screen (of the frame's outer corner); CLIENT_WIDTH, CLIENT_HEIGHT: the
# client area; CONTROLS: (left, top, width, height) of every control in the
# client area; CLASSES: the Qt class of each (QLabel, QLineEdit, QCheckBox,
# QPushButton); TRAY_MENU: the tray menu's rows, (name, text, checkable,
# checked) each, the text without access keys.
(TITLE, (WINDOW_LEFT, WINDOW_TOP), (CLIENT_WIDTH, CLIENT_HEIGHT), CONTROLS, CLASSES,
 TRAY_MENU) = _read()


def tray_labels():
    """The tray menu's rows as a host shows their labels, the access keys'
    marks left out."""
    return [text for _, text, _, _ in TRAY_MENU]


def tray_states(checked=None):
    """The tray menu's check states as DBusMenu gives them (1, 0, or None for a
    row without a check mark): as designed, or with only the row named
    `checked` checked."""
    return [None if not checkable else int(name == checked if checked else on)
            for name, _, checkable, on in TRAY_MENU]


def tray_row(name):
    """The row's place in the tray menu, from 0."""
    return [row[0] for row in TRAY_MENU].index(name)
