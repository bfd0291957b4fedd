"""One large DBusMenu call to a program, as any program of the same user on the
session bus could send it, and what came back.

    buscall.py DEST PATH METHOD COUNT [ENTRY]

  GetGroupProperties  COUNT ids, each ENTRY (duplicates), all properties
  GetLayout           the whole menu, with COUNT property names of which
                      almost none exist
  EventGroup          COUNT "clicked" events on entry ENTRY

It builds the message first, then sends it and waits up to 60 s for the
answer. Prints "sent BYTES", then "reply BYTES" or "error NAME", and
"seconds S" (from the send to the answer). Exit status 0 when an answer came.
Run it in the session (Session.run), whose bus it uses."""

import sys
import time

from gi.repository import Gio, GLib

IFACE = "com.canonical.dbusmenu"


def body(method, count, entry):
    if method == "GetGroupProperties":
        return GLib.Variant("(aias)", ([entry] * count, []))
    if method == "GetLayout":
        return GLib.Variant("(iias)", (0, -1, [f"no-such-property-{i}" for i in range(count)]))
    if method == "EventGroup":
        event = (entry, "clicked", GLib.Variant("i", 0), 0)
        return GLib.Variant("(a(isvu))", ([event] * count,))
    raise SystemExit(f"unknown method {method}")


def main(argv):
    dest, path, method, count = argv[1], argv[2], argv[3], int(argv[4])
    entry = int(argv[5]) if len(argv) > 5 else 0
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    message = Gio.DBusMessage.new_method_call(dest, path, IFACE, method)
    message.set_body(body(method, count, entry))
    print("sent", len(message.to_blob(Gio.DBusCapabilityFlags.NONE)), flush=True)
    started = time.monotonic()
    try:
        reply = bus.send_message_with_reply_sync(message, Gio.DBusSendMessageFlags.NONE,
                                                 60000, None)[0]
    except GLib.Error as e:
        print("error", e.message, flush=True)
        print(f"seconds {time.monotonic() - started:.3f}", flush=True)
        return 1
    seconds = time.monotonic() - started
    if reply.get_message_type() == Gio.DBusMessageType.ERROR:
        print("error", reply.get_error_name())
    else:
        print("reply", len(reply.to_blob(Gio.DBusCapabilityFlags.NONE)))
    print(f"seconds {seconds:.3f}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
