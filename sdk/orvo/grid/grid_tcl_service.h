// The script service: the server (a msgserver_t of node type 5 on the "TCL"
// message thread) that owns one interpreter and runs the scripts queued by
// run requests one at a time, and its client tcl_client_t on the interface
// thread, which starts and stops scripts, registers native commands and
// hears every script's status. The two meet only through msg_t messages,
// except that a client bound to the server cancels a running script at once.
#pragma once

#include "orvo/core/core_msghub.h"
#include "orvo/grid/grid_tcl.h"

namespace orvo
{
// Request types of the service's messages (field RequestType).
enum tcl_request_t : i32
{
    TCL_REQUEST_RUN = 0,
    TCL_REQUEST_STOP = 1,
    TCL_REQUEST_REGISTER = 2,
    TCL_REQUEST_UNREGISTER = 3,
};

// One queued run; the texts are owned.
struct tcl_run_t
{
    i32 session; // the run request's reference number
    stringbuffer_t argv;
    stringbuffer_t script;
};

struct tcl_server_t
{
    msgserver_t server; // first: the thread knows the server by this member
    tcl_interpreter_t interpreter;
    vector_t<tcl_run_t> queue; // in arrival order
};

typedef void (*tcl_run_callback_t)(void* user, int session, tcl_status_t status);
typedef void (*tcl_stop_callback_t)(void* user, int session);
typedef void (*tcl_status_callback_t)(void* user, int session, tcl_status_t status, const string_t& result);

struct tcl_client_t
{
    msgclient_t client; // node type 8, asking server type 5
    msgnode_t events;   // node type 2: the server's status events
    void* user;
    tcl_run_callback_t run;       // the answer to a run request; null skips
    tcl_stop_callback_t stop;     // the answer to a stop request; null skips
    tcl_status_callback_t status; // every status event; null skips
    // The server that tcl_client_stop cancels at once; null: stops travel
    // only as messages and reach a running script at its next script-command
    // call.
    msgserver_t* server;
};

// --- server ---------------------------------------------------------------------------------------
// A new server on the heap, to be added to the "TCL" message thread before it
// starts; the thread opens it (the interpreter is made there), runs it and
// destroys it. Null (logged) when it cannot be allocated.
msgserver_t* tcl_server_create();
// The server's interpreter; for the owner thread only (and for tests once
// the thread has stopped).
tcl_interpreter_t& tcl_server_interpreter(msgserver_t* server);
// Any thread: runs of the sessions below before_session will not start, and
// the one under way, if it is one of them, is cancelled (tcl_interpreter_cancel).
void tcl_server_cancel(msgserver_t* server, int before_session);

// --- client (on the thread whose hub it joins) --------------------------------------------------------
// Registers the request node and the event node on the calling thread's hub.
// False (logged) when the thread has no hub.
bool tcl_client_initialise(tcl_client_t& client, void* user, tcl_run_callback_t run, tcl_stop_callback_t stop,
                           tcl_status_callback_t status);
// Lets tcl_client_stop cancel the server's running script at once. The server
// must outlive the client's stops (the application stops before it stops the
// "TCL" thread). Null unbinds.
void tcl_client_set_server(tcl_client_t& client, msgserver_t* server);
// Waits for the answers still outstanding (msgclient_release) and leaves the
// hub. Safe twice and on a zeroed record.
void tcl_client_release(tcl_client_t& client);
// Each sends one request and returns its reference number, or -1 when it
// could not be built or sent. The reference number of a run is its session.
int tcl_client_run(tcl_client_t& client, const string_t& argv, const string_t& script);
// Stops every run sent before it: the queued ones are dropped (status 4 each)
// and the running one ends at its next script-command call, or at once when
// the client is bound to the server.
int tcl_client_stop(tcl_client_t& client);
// -1 for a null factory.
int tcl_client_register(tcl_client_t& client, tcl_command_factory_t factory);
int tcl_client_unregister(tcl_client_t& client, tcl_command_factory_t factory);
} // namespace orvo
