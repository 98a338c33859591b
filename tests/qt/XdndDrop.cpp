// xdnd-drop: drops files on the window under a point of the screen as a
// file manager does, through the X server's drag-and-drop protocol (XDND 5):
// enter, position, the target's status, drop, the file list handed over on
// request, the target's finish. Drives the Qt window and Wine's alike.
//
//   xdnd-drop [-o FILE] X Y PATH...
//
// Prints "accepted MS" (how long after the drop the target said it was done)
// or "refused", and with -o writes the same line to FILE once it is over (for
// a caller under Wine, which cannot wait for a Linux process); exits 0 when
// the target took the drop, 1 when it refused it, 2 when no target answered.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/select.h>
#include <sys/time.h>

static Display* display;
static const char* resultFile;
static Atom aware, proxy, enter, position, status, leave, drop, finished, selection, uriList, copy;

// The outcome, on stdout and, with -o, in its file, which appears whole.
static int Say(int exitStatus, const char* format, double ms) {
  char line[64];
  snprintf(line, sizeof line, format, ms);
  fputs(line, exitStatus == 2 ? stderr : stdout);
  if (resultFile) {
    char part[4096];
    snprintf(part, sizeof part, "%s.part", resultFile);
    FILE* out = fopen(part, "w");
    if (out) {
      fputs(line, out);
      fclose(out);
      rename(part, resultFile);
    }
  }
  return exitStatus;
}

static double Now(void) {
  struct timeval now;
  gettimeofday(&now, NULL);
  return now.tv_sec * 1000.0 + now.tv_usec / 1000.0;
}

// Windows come and go while the target is looked for (the last box of a
// drop before closing): a request about one that is gone fails, as the
// functions below say, rather than ending the program as Xlib's own handler
// would.
static int IgnoreError(Display*, XErrorEvent*) {
  return 0;
}

static int HasProperty(Window window, Atom name, Window* value) {
  Atom type;
  int format;
  unsigned long count, left;
  unsigned char* data = NULL;
  if (XGetWindowProperty(display, window, name, 0, 1, False, AnyPropertyType, &type, &format, &count, &left, &data) !=
          Success ||
      type == None) {
    return 0;
  }
  if (value && count > 0) *value = *(Window*)data;
  XFree(data);
  return 1;
}

// The XDND-aware window under (x, y), from the root down through the frames
// a window manager puts around its windows.
static Window TargetAt(int x, int y) {
  Window root = DefaultRootWindow(display), at = root, child;
  int wx, wy;
  for (;;) {
    if (at != root && HasProperty(at, aware, NULL)) return at;
    if (!XTranslateCoordinates(display, root, at, x, y, &wx, &wy, &child) || child == None) return None;
    at = child;
  }
}

static void Send(Window target, Atom type, long l0, long l1, long l2, long l3, long l4) {
  XEvent event;
  memset(&event, 0, sizeof event);
  event.xclient.type = ClientMessage;
  event.xclient.display = display;
  event.xclient.window = target;
  event.xclient.message_type = type;
  event.xclient.format = 32;
  event.xclient.data.l[0] = l0;
  event.xclient.data.l[1] = l1;
  event.xclient.data.l[2] = l2;
  event.xclient.data.l[3] = l3;
  event.xclient.data.l[4] = l4;
  XSendEvent(display, target, False, NoEventMask, &event);
  XFlush(display);
}

// "file://" and the path, its bytes percent-escaped where a URI needs it.
static void AppendUri(char** list, size_t* length, const char* path) {
  char* absolute = realpath(path, NULL);
  const char* name = absolute ? absolute : path;
  *list = static_cast<char*>(realloc(*list, *length + 8 + 3 * strlen(name) + 3));
  *length += (size_t)sprintf(*list + *length, "file://");
  for (const unsigned char* c = (const unsigned char*)name; *c; ++c) {
    if ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || strchr("/-_.~", *c)) {
      (*list)[(*length)++] = (char)*c;
    } else {
      *length += (size_t)sprintf(*list + *length, "%%%02X", *c);
    }
  }
  *length += (size_t)sprintf(*list + *length, "\r\n");
  free(absolute);
}

int main(int argc, char** argv) {
  if (argc > 2 && strcmp(argv[1], "-o") == 0) {
    resultFile = argv[2];
    argv += 2;
    argc -= 2;
  }
  if (argc < 4) {
    fprintf(stderr, "usage: xdnd-drop [-o FILE] X Y PATH...\n");
    return 64;
  }
  display = XOpenDisplay(NULL);
  if (!display) return Say(2, "xdnd-drop: no display\n", 0);
  aware = XInternAtom(display, "XdndAware", False);
  proxy = XInternAtom(display, "XdndProxy", False);
  enter = XInternAtom(display, "XdndEnter", False);
  position = XInternAtom(display, "XdndPosition", False);
  status = XInternAtom(display, "XdndStatus", False);
  leave = XInternAtom(display, "XdndLeave", False);
  drop = XInternAtom(display, "XdndDrop", False);
  finished = XInternAtom(display, "XdndFinished", False);
  selection = XInternAtom(display, "XdndSelection", False);
  uriList = XInternAtom(display, "text/uri-list", False);
  copy = XInternAtom(display, "XdndActionCopy", False);

  const int x = atoi(argv[1]), y = atoi(argv[2]);
  char* list = NULL;
  size_t length = 0;
  for (int i = 3; i < argc; ++i) AppendUri(&list, &length, argv[i]);

  const Window source = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(display, selection, source, CurrentTime);
  XSetErrorHandler(IgnoreError);
  // Looked for again where a window on the way went while it was looked at.
  Window target = TargetAt(x, y);
  for (const double until = Now() + 5000; target == None && Now() < until; target = TargetAt(x, y)) {
    struct timeval wait = {0, 20000};
    select(0, NULL, NULL, NULL, &wait);
  }
  if (target == None) return Say(2, "xdnd-drop: no XDND-aware window there\n", 0);
  Window messages = target;  // where the messages go: the target's proxy, if it has one
  HasProperty(target, proxy, &messages);

  // The pointer goes where the drop is, as it would in a real drag.
  XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, x, y);
  Send(messages, enter, (long)source, 5L << 24, (long)uriList, 0, 0);
  Send(messages, position, (long)source, 0, ((long)x << 16) | y, CurrentTime, (long)copy);

  // The state of the exchange: waiting for the status, then for the finish.
  int accepted = -1;
  double dropped = 0;
  const double deadline = Now() + 20000;
  while (Now() < deadline) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == SelectionRequest) {
        // The target asks for the file list, at enter or at the drop.
        XSelectionRequestEvent* request = &event.xselectionrequest;
        XEvent reply;
        memset(&reply, 0, sizeof reply);
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = request->requestor;
        reply.xselection.selection = request->selection;
        reply.xselection.target = request->target;
        reply.xselection.time = request->time;
        reply.xselection.property = None;
        if (request->target == uriList) {
          const Atom into = request->property != None ? request->property : request->target;
          XChangeProperty(display, request->requestor, into, uriList, 8, PropModeReplace, (unsigned char*)list,
                          (int)length);
          reply.xselection.property = into;
        }
        XSendEvent(display, request->requestor, False, NoEventMask, &reply);
        XFlush(display);
      } else if (event.type == ClientMessage && event.xclient.message_type == status && accepted < 0) {
        accepted = event.xclient.data.l[1] & 1;
        if (!accepted) {
          Send(messages, leave, (long)source, 0, 0, 0, 0);
          return Say(1, "refused\n", 0);
        }
        dropped = Now();
        Send(messages, drop, (long)source, 0, CurrentTime, 0, 0);
      } else if (event.type == ClientMessage && event.xclient.message_type == finished) {
        return Say(0, "accepted %.0f\n", Now() - dropped);
      }
    }
    struct timeval wait = {0, 5000};
    select(0, NULL, NULL, NULL, &wait);
  }
  return Say(2, accepted < 0 ? "xdnd-drop: no status from the target\n" : "xdnd-drop: no finish from the target\n", 0);
}
