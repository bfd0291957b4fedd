"""The form description ui/uFormKWEL.ui as the end-to-end tests read it: the
one place the window's title, client size and control geometry are set."""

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
    controls = {}
    for w in client.findall("widget"):
        rect = w.find("property[@name='geometry']/rect")
        controls[w.get("name")] = _numbers(rect, ("x", "y", "width", "height"))
    return title, position, size, controls


# TITLE: the window's caption; WINDOW_LEFT, WINDOW_TOP: its designed place on
# the screen (of the frame's outer corner); CLIENT_WIDTH, CLIENT_HEIGHT: the
# client area; CONTROLS: (left, top, width, height) of every control in the
# client area.
TITLE, (WINDOW_LEFT, WINDOW_TOP), (CLIENT_WIDTH, CLIENT_HEIGHT), CONTROLS = _read()
