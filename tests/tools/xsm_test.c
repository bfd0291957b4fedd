/* A small X session manager for the end-to-end tests, on libSM and libICE.
 *
 * It listens on a local ICE socket and prints "listening <network ids>" (the
 * value for SESSION_MANAGER). Then it reads commands, one per line, from its
 * standard input and applies them to every registered client:
 *
 *   checkpoint       SaveYourself without shutdown (the session goes on)
 *   shutdown         SaveYourself with shutdown; when every client is done,
 *                    Die if none cancelled, else ShutdownCancelled
 *   shutdown-cancel  the same, but ShutdownCancelled whatever the clients
 *                    answer (as when another program refused)
 *   cancel           ShutdownCancelled at once, to every client, while they
 *                    may still be saving or asking (as when the user cancels
 *                    the log-off in the desktop's own dialog)
 *
 * Interaction is allowed of any kind and granted at once. Every message it
 * receives is printed as one line on standard output:
 *
 *   registered <id>, interact-request, interact-done cancel=<0|1>,
 *   save-yourself-done success=<0|1>, sent die, sent shutdown-cancelled,
 *   properties <names...>, closed
 *
 * Any connection is accepted without authentication; the socket lives in
 * the ICE directory of the caller's environment. It ends at end of input.
 */
#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define MAX_CLIENTS 8
#define MAX_FDS 32

/* A slot is free when sms is NULL. The slots start zeroed, and both ways a client can leave clear
   the whole slot again. */
typedef struct {
  SmsConn sms;
  IceConn ice;
  int saving;    /* a SaveYourself is outstanding */
  int cancelled; /* the client cancelled the shutdown */
} Client;

static Client clients[MAX_CLIENTS];
static int shutdownPending; /* 0 none, 1 shutdown, 2 shutdown-cancel */

/* Open ICE connections, kept up to date by watchConnection. Removal moves the last entry into the
   gap, so an index is not stable across calls that may close a connection. */
static IceConn conns[MAX_FDS];
static int connCount;

/* The flush lets a test reading through a pipe see each line at once. The format must take exactly
   one string, hence the "%s" for fixed texts. */
static void say(const char* format, const char* arg) {
  printf(format, arg);
  putchar('\n');
  fflush(stdout);
}

/* With NULL this returns the first free slot, which onNewClient relies on. */
static Client* find(SmsConn sms) {
  for (int i = 0; i < MAX_CLIENTS; ++i)
    if (clients[i].sms == sms) return &clients[i];
  return NULL;
}

/* Ends a shutdown once no client has a SaveYourself outstanding. It is called after each save that
   finishes and each client that leaves, and returns without effect while one is still saving. One
   refusal decides for all: with cancelled flags 0 and 1, both clients get ShutdownCancelled. */
static void finishShutdownIfDone(void) {
  if (!shutdownPending) return;
  /* State 2 starts with the verdict already cancelled, so the clients' answers can't turn it into
     Die. */
  int anyCancelled = shutdownPending == 2;
  for (int i = 0; i < MAX_CLIENTS; ++i) {
    if (!clients[i].sms) continue;
    if (clients[i].saving) return;
    anyCancelled |= clients[i].cancelled;
  }
  for (int i = 0; i < MAX_CLIENTS; ++i) {
    if (!clients[i].sms) continue;
    if (anyCancelled)
      SmsShutdownCancelled(clients[i].sms);
    else
      SmsDie(clients[i].sms);
    clients[i].cancelled = 0;
  }
  say("sent %s", anyCancelled ? "shutdown-cancelled" : "die");
  shutdownPending = 0;
}

/* SMlib hands over previousId, which has to be freed here. Its value isn't looked at: a client
   gets a fresh id even if it asks to resume an old session. */
static Status onRegister(SmsConn sms, SmPointer data, char* previousId) {
  (void)data;
  free(previousId);
  char* id = SmsGenerateClientID(sms);
  if (!id) return 0;
  SmsRegisterClientReply(sms, id);
  say("registered %s", id);
  free(id);
  return 1;
}

static void onInteractRequest(SmsConn sms, SmPointer data, int dialogType) {
  (void)data;
  (void)dialogType;
  say("%s", "interact-request");
  SmsInteract(sms);
}

/* Only notes the refusal. The verdict waits for save-yourself-done, because the client's save is
   still outstanding at this point. */
static void onInteractDone(SmsConn sms, SmPointer data, Bool cancelShutdown) {
  (void)data;
  Client* c = find(sms);
  if (c && cancelShutdown) c->cancelled = 1;
  say("interact-done cancel=%s", cancelShutdown ? "1" : "0");
}

/* Requests from clients to start a save are dropped without a line of output; only the commands on
   standard input start one. */
static void onSaveYourselfRequest(SmsConn sms, SmPointer data, int saveType, Bool shutdown,
                                  int interactStyle, Bool fast, Bool global) {
  (void)sms;
  (void)data;
  (void)saveType;
  (void)shutdown;
  (void)interactStyle;
  (void)fast;
  (void)global;
}

/* Phase 2 is granted at once, without waiting for other clients to finish phase 1. The client
   still counts as saving until it reports done. */
static void onPhase2Request(SmsConn sms, SmPointer data) {
  (void)data;
  SmsSaveYourselfPhase2(sms);
}

static void onSaveYourselfDone(SmsConn sms, SmPointer data, Bool success) {
  (void)data;
  Client* c = find(sms);
  if (c) c->saving = 0;
  say("save-yourself-done success=%s", success ? "1" : "0");
  /* SaveComplete is for a checkpoint only; in a shutdown the client is answered by Die or
     ShutdownCancelled. The test must come before finishShutdownIfDone, which resets
     shutdownPending and would make the last client get SaveComplete as well. */
  if (!shutdownPending) SmsSaveComplete(sms);
  finishShutdownIfDone();
}

static void onClose(SmsConn sms, SmPointer data, int count, char** reasons) {
  (void)data;
  SmFreeReasons(count, reasons);
  Client* c = find(sms);
  if (c) {
    IceConn ice = c->ice;
    memset(c, 0, sizeof *c);
    SmsCleanUp(sms);
    IceSetShutdownNegotiation(ice, False);
    IceCloseConnection(ice);
  }
  say("%s", "closed");
  /* A client that leaves in the middle of a shutdown no longer holds it up. */
  finishShutdownIfDone();
}

static void onSetProperties(SmsConn sms, SmPointer data, int count, SmProp** props) {
  (void)sms;
  (void)data;
  char names[512] = "";
  for (int i = 0; i < count; ++i) {
    /* The 2 covers the separating space and the final zero byte. A name that doesn't fit is left
       out, but its property is still freed. */
    if (strlen(names) + strlen(props[i]->name) + 2 < sizeof names) {
      strcat(names, " ");
      strcat(names, props[i]->name);
    }
    SmFreeProperty(props[i]);
  }
  free(props);
  say("properties%s", names);
}

static void onDeleteProperties(SmsConn sms, SmPointer data, int count, char** names) {
  (void)sms;
  (void)data;
  for (int i = 0; i < count; ++i) free(names[i]);
  free(names);
}

static void onGetProperties(SmsConn sms, SmPointer data) {
  (void)data;
  /* Properties that clients set are printed and not stored, so the answer is an empty list. */
  SmsReturnProperties(sms, 0, NULL);
}

static Status onNewClient(SmsConn sms, SmPointer data, unsigned long* mask, SmsCallbacks* cb,
                          char** failure) {
  (void)data;
  Client* slot = find(NULL);
  if (!slot) {
    *failure = strdup("too many clients");
    return 0;
  }
  slot->sms = sms;
  slot->ice = SmsGetIceConnection(sms);
  memset(cb, 0, sizeof *cb);
  cb->register_client.callback = onRegister;
  cb->interact_request.callback = onInteractRequest;
  cb->interact_done.callback = onInteractDone;
  cb->save_yourself_request.callback = onSaveYourselfRequest;
  cb->save_yourself_phase2_request.callback = onPhase2Request;
  cb->save_yourself_done.callback = onSaveYourselfDone;
  cb->close_connection.callback = onClose;
  cb->set_properties.callback = onSetProperties;
  cb->delete_properties.callback = onDeleteProperties;
  cb->get_properties.callback = onGetProperties;
  *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask |
          SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask |
          SmsSaveYourselfDoneProcMask | SmsCloseConnectionProcMask | SmsSetPropertiesProcMask |
          SmsDeletePropertiesProcMask | SmsGetPropertiesProcMask;
  return 1;
}

static Bool acceptAnyHost(char* hostName) {
  (void)hostName;
  return True;
}

static void watchConnection(IceConn ice, IcePointer data, Bool opening, IcePointer* watchData) {
  (void)data;
  (void)watchData;
  if (opening) {
    if (connCount < MAX_FDS) conns[connCount++] = ice;
    return;
  }
  for (int i = 0; i < connCount; ++i)
    if (conns[i] == ice) conns[i] = conns[--connCount];
}

/* Returning normally lets IceProcessMessages report the I/O error to the main loop, which then
   frees the client's slot. */
static void ignoreIoError(IceConn ice) { (void)ice; }

static void saveYourselfAll(Bool shutdown) {
  for (int i = 0; i < MAX_CLIENTS; ++i) {
    if (!clients[i].sms) continue;
    /* Both flags are reset for every round, so a refusal from an earlier one can't count in this
       one. */
    clients[i].saving = 1;
    clients[i].cancelled = 0;
    SmsSaveYourself(clients[i].sms, shutdown ? SmSaveBoth : SmSaveLocal, shutdown,
                    SmInteractStyleAny, False);
  }
}

static int command(const char* line) {
  if (strcmp(line, "checkpoint") == 0) {
    saveYourselfAll(False);
  } else if (strcmp(line, "cancel") == 0) {
    for (int i = 0; i < MAX_CLIENTS; ++i)
      if (clients[i].sms) SmsShutdownCancelled(clients[i].sms);
    shutdownPending = 0;
    say("sent %s", "shutdown-cancelled");
  } else if (strcmp(line, "shutdown") == 0 || strcmp(line, "shutdown-cancel") == 0) {
    shutdownPending = strcmp(line, "shutdown") == 0 ? 1 : 2;
    saveYourselfAll(True);
  } else {
    say("unknown command %s", line);
    return 0;
  }
  return 1;
}

int main(void) {
  char error[256] = "";
  if (!SmsInitialize("KWEL tests", "1.0", onNewClient, NULL, acceptAnyHost, sizeof error, error)) {
    fprintf(stderr, "xsm_test: %s\n", error);
    return 1;
  }
  IceSetIOErrorHandler(ignoreIoError);
  IceAddConnectionWatch(watchConnection, NULL);

  int listenCount = 0;
  IceListenObj* listeners = NULL;
  if (!IceListenForConnections(&listenCount, &listeners, sizeof error, error)) {
    fprintf(stderr, "xsm_test: %s\n", error);
    return 1;
  }
  /* Only the local socket is offered to clients. */
  IceListenObj local[MAX_FDS];
  int localCount = 0;
  for (int i = 0; i < listenCount; ++i) {
    IceSetHostBasedAuthProc(listeners[i], acceptAnyHost);
    char* id = IceGetListenConnectionString(listeners[i]);
    if (id && strncmp(id, "local/", 6) == 0 && localCount < MAX_FDS)
      local[localCount++] = listeners[i];
    free(id);
  }
  if (localCount == 0) {
    fprintf(stderr, "xsm_test: no local ICE socket\n");
    return 1;
  }
  char* ids = IceComposeNetworkIdList(localCount, local);
  say("listening %s", ids);
  free(ids);

  char line[256];
  size_t used = 0;
  for (;;) {
    /* Index 0 is standard input, then come the listeners, then the connections: with 2 listeners,
       the first connection is at index 3. */
    struct pollfd fds[2 * MAX_FDS + 1];
    int n = 0;
    fds[n].fd = 0;
    fds[n++].events = POLLIN;
    for (int i = 0; i < listenCount; ++i) {
      fds[n].fd = IceGetListenConnectionNumber(listeners[i]);
      fds[n++].events = POLLIN;
    }
    /* Handling one event can change conns, so the results are matched against this copy, in the
       order in which it was polled. Connections accepted in this round wait for the next. */
    IceConn polled[MAX_FDS];
    const int polledCount = connCount;
    for (int i = 0; i < polledCount; ++i) {
      polled[i] = conns[i];
      fds[n].fd = IceConnectionNumber(conns[i]);
      fds[n++].events = POLLIN;
    }
    if (poll(fds, (nfds_t)n, -1) < 0) continue;

    if (fds[0].revents) {
      ssize_t got = read(0, line + used, sizeof line - 1 - used);
      if (got <= 0) break;
      used += (size_t)got;
      line[used] = '\0';
      char* end;
      /* Runs each complete line and keeps the rest: after "checkpoint\nshut" the checkpoint runs,
         and "shut" stays with used at 4 until more input comes. */
      while ((end = strchr(line, '\n'))) {
        *end = '\0';
        if (*line) command(line);
        memmove(line, end + 1, strlen(end + 1) + 1);
        used = strlen(line);
      }
    }
    for (int i = 0; i < listenCount; ++i) {
      if (!fds[1 + i].revents) continue;
      IceAcceptStatus status;
      IceConn ice = IceAcceptConnection(listeners[i], &status);
      if (!ice) continue;
      IceConnectStatus cs;
      while ((cs = IceConnectionStatus(ice)) == IceConnectPending)
        if (IceProcessMessages(ice, NULL, NULL) == IceProcessMessagesIOError) break;
      if (cs != IceConnectAccepted && IceConnectionStatus(ice) != IceConnectAccepted)
        IceCloseConnection(ice);
    }
    for (int i = 0; i < polledCount; ++i) {
      if (!fds[1 + listenCount + i].revents) continue;
      if (IceProcessMessages(polled[i], NULL, NULL) == IceProcessMessagesIOError) {
        /* A broken connection sends no close message, so onClose isn't called and its cleanup is
           done here. SmsCleanUp comes before the slot is cleared because it needs the sms stored
           there. */
        for (int c = 0; c < MAX_CLIENTS; ++c) {
          if (clients[c].ice != polled[i]) continue;
          SmsCleanUp(clients[c].sms);
          memset(&clients[c], 0, sizeof clients[c]);
          say("%s", "closed");
        }
        IceSetShutdownNegotiation(polled[i], False);
        IceCloseConnection(polled[i]);
        finishShutdownIfDone();
      }
    }
  }
  return 0;
}
