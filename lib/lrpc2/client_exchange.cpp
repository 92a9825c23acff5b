// The client-context exchange: a minimum time-out and no SIGPIPE while the daemon is talked to.
#include <signal.h>

#include "lrpc2/client_context.h"
#include "lrpc2/lrpc2_connection.h"
#include "lrpc2/lrpc2_message.h"

Lrpc2Message* Lrpc2ClientExchange(Lrpc2Connection* conn, Lrpc2Message* request, uint32_t timeout,
                                  int* code) {
    int ignored;
    if (code == nullptr) code = &ignored;
    struct sigaction ignore = {};
    struct sigaction previous = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    const bool swapped = sigaction(SIGPIPE, &ignore, &previous) == 0;
    // A client-context exchange never waits without limit.
    Lrpc2Message* reply = Lrpc2Exchange(conn, request, timeout == 0 ? 1 : timeout, code);
    if (swapped) sigaction(SIGPIPE, &previous, nullptr);
    if (*code != LRPC2_OK) {
        Lrpc2MsgFree(reply);
        return nullptr;
    }
    return reply;
}
