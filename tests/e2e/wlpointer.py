"""A pointer for a wlroots compositor (sway): a Wayland client of the
compositor's virtual-pointer protocol (zwlr_virtual_pointer_v1), speaking the
Wayland wire protocol itself, so that a test can move the pointer and click
anywhere on the output, on a bar's tray icon included.

    with VirtualPointer(runtime_dir, "wayland-1", width=1280, height=800) as pointer:
        pointer.click(1268, 11, button=RIGHT)
"""

import os
import socket
import struct
import time

LEFT, RIGHT = 0x110, 0x111  # the kernel's BTN_LEFT and BTN_RIGHT

_DISPLAY = 1
_MANAGER = "zwlr_virtual_pointer_manager_v1"


def _string(text):
    data = text.encode() + b"\0"
    return struct.pack("=I", len(data)) + data + b"\0" * (-len(data) % 4)


class VirtualPointer:
    def __init__(self, runtime_dir, display, width, height):
        self.path = os.path.join(runtime_dir, display)
        self.width, self.height = width, height
        self.sock = None
        self.next_id = 2
        self.buffer = b""

    # -------------------------------------------------------------- wire
    def _new_id(self):
        self.next_id += 1
        return self.next_id - 1

    def _send(self, obj, opcode, payload=b""):
        self.sock.sendall(struct.pack("=II", obj, (8 + len(payload)) << 16 | opcode) + payload)

    def _events(self):
        """The events that have arrived: (object, opcode, payload) each."""
        while True:
            try:
                chunk = self.sock.recv(65536, socket.MSG_DONTWAIT)
            except BlockingIOError:
                break
            if not chunk:
                raise ConnectionError("the compositor closed the connection")
            self.buffer += chunk
        while len(self.buffer) >= 8:
            obj, word = struct.unpack_from("=II", self.buffer)
            size = word >> 16
            if len(self.buffer) < size:
                break
            yield obj, word & 0xFFFF, self.buffer[8:size]
            self.buffer = self.buffer[size:]

    def _roundtrip(self, timeout=5):
        """Waits until the compositor has handled everything sent so far;
        returns the events that came meanwhile."""
        callback = self._new_id()
        self._send(_DISPLAY, 0, struct.pack("=I", callback))  # wl_display.sync
        seen = []
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for event in self._events():
                obj, opcode, payload = event
                if obj == _DISPLAY and opcode == 0:  # wl_display.error
                    raise RuntimeError(f"Wayland protocol error: {payload!r}")
                if obj == callback:
                    return seen
                seen.append(event)
            time.sleep(0.005)
        raise TimeoutError("the compositor did not answer")

    # --------------------------------------------------------------- api
    def open(self):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(self.path)
        registry = self._new_id()
        self._send(_DISPLAY, 1, struct.pack("=I", registry))  # wl_display.get_registry
        globals_ = {}
        for obj, opcode, payload in self._roundtrip():
            if obj == registry and opcode == 0:  # wl_registry.global
                name, length = struct.unpack_from("=II", payload)
                interface = payload[8:8 + length - 1].decode()
                globals_[interface] = name
        if _MANAGER not in globals_:
            raise RuntimeError(f"the compositor has no {_MANAGER}")
        manager = self._new_id()
        # wl_registry.bind(name, interface, version, id)
        self._send(registry, 0, struct.pack("=I", globals_[_MANAGER]) + _string(_MANAGER)
                   + struct.pack("=II", 1, manager))
        self.pointer = self._new_id()
        # create_virtual_pointer(seat: none, the default seat; id)
        self._send(manager, 0, struct.pack("=II", 0, self.pointer))
        self._roundtrip()
        return self

    def close(self):
        if self.sock:
            self._send(self.pointer, 8)  # destroy
            self.sock.close()
            self.sock = None

    def _time(self):
        return int(time.monotonic() * 1000) & 0xFFFFFFFF

    def move(self, x, y):
        # motion_absolute(time, x, y, x_extent, y_extent), then frame
        self._send(self.pointer, 1, struct.pack("=IIIII", self._time(), x, y, self.width,
                                                self.height))
        self._send(self.pointer, 4)
        self._roundtrip()

    def click(self, x, y, button=LEFT):
        self.move(x, y)
        time.sleep(0.1)  # a user's hand too rests before it presses
        for state in (1, 0):  # pressed, released
            self._send(self.pointer, 2, struct.pack("=III", self._time(), button, state))
            self._send(self.pointer, 4)
            self._roundtrip()
            time.sleep(0.05)

    def __enter__(self):
        return self.open()

    def __exit__(self, *exc):
        self.close()
