/* Prints the window that owns an X selection, by default the system tray
 * selection of the default screen (_NET_SYSTEM_TRAY_S<screen>).
 * Exit status: 0 owned, 1 not owned, 2 no display. */
#include <stdio.h>

#include <X11/Xlib.h>

int main(int argc, char** argv) {
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "xselowner: cannot open display\n");
    return 2;
  }
  char name[64];
  const char* selection = argc > 1 ? argv[1] : name;
  snprintf(name, sizeof name, "_NET_SYSTEM_TRAY_S%d", DefaultScreen(display));
  Window owner = XGetSelectionOwner(display, XInternAtom(display, selection, False));
  XCloseDisplay(display);
  if (owner == None) return 1;
  printf("0x%lx\n", (unsigned long)owner);
  return 0;
}
