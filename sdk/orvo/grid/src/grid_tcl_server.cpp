// The script server on the "TCL" thread: requests queue runs, stop them and
// register commands; each pass of the thread runs the queued scripts one
// after the other and reports every script's status as an event to node 2.
// A stop drops the runs still queued at once and stays in force for the one
// that runs; each run leaves the queue before it starts, so runs queued
// while a script runs (its script commands pump the hub) are simply taken
// next in the same pass.
#include "orvo/grid/grid_tcl_service.h"

#include "grid_tcl_fields.h"

#include "orvo/core/core_distributor.h"
#include "orvo/core/core_log.h"

#include <new>

namespace orvo
{
namespace
{
const u64 QUEUE_CAPACITY = 4;

tcl_server_t& server_of(void* user)
{
    return *static_cast<tcl_server_t*>(user);
}

void run_release(tcl_run_t& run)
{
    stringbuffer_release(run.argv);
    stringbuffer_release(run.script);
}

void queue_release(tcl_server_t& self)
{
    for (u64 i = 0; i < self.queue.count; ++i)
        run_release(self.queue.data[i]);
    vector_release(self.queue);
}

// Sends the status of a session to the clients' event node.
void send_status(tcl_server_t& self, int session, tcl_status_t status, const string_t& result)
{
    msgbuilder_t& builder = self.server.builder;
    msgbuilder_reset(builder);
    bool ok = msgbuilder_begin(builder, MSGFIELD_TCL_SERVER_MSG) &&
              msgbuilder_add(builder, MSGFIELD_TCL_SESSION, session) &&
              msgbuilder_add(builder, MSGFIELD_TCL_STATUS, static_cast<int>(status));
    if (ok && result.length)
        ok = msgbuilder_add(builder, MSGFIELD_TCL_RESULT, result);
    msg_t* msg = ok ? msgbuilder_end(builder) : nullptr;
    if (!msg || !msgnode_send_event(self.server.node, MSGNODE_TYPE_TCL_EVENT, msg))
        log_writef(LOGLEVEL_ERROR, LOGMODULE_SCRIPT, "Failed to send TCL status %d of script %d", static_cast<int>(status),
                   session);
}

// {RequestType, Result true} plus, for a run, its status and session.
msg_t* build_reply(tcl_server_t& self, i32 request, const msg_t* msg)
{
    msgbuilder_t& builder = self.server.builder;
    msgbuilder_reset(builder);
    bool ok = msgbuilder_begin(builder, MSGFIELD_TCL_SERVER_MSG) &&
              msgbuilder_add(builder, MSGFIELD_REQUEST_TYPE, static_cast<int>(request)) &&
              msgbuilder_add(builder, MSGFIELD_RESULT, true);
    if (ok && request == TCL_REQUEST_RUN)
        ok = msgbuilder_add(builder, MSGFIELD_TCL_STATUS, static_cast<int>(TCL_STATUS_QUEUED)) &&
             msgbuilder_add(builder, MSGFIELD_TCL_SESSION, static_cast<int>(msg->ref_num));
    return ok ? msgbuilder_end(builder) : nullptr;
}

msg_t* handle_run(tcl_server_t& self, const msg_t* msg)
{
    string_t script = empty_str;
    string_t argv = empty_str;
    if (!tcl_read_text(msg, MSGFIELD_TCL_SCRIPT, script))
        return nullptr;
    tcl_read_text(msg, MSGFIELD_TCL_ARGV, argv);
    tcl_run_t run;
    run.session = static_cast<i32>(msg->ref_num);
    stringbuffer_initialise(run.argv);
    stringbuffer_initialise(run.script);
    // A run that could not be queued is answered as refused, never as queued.
    if (!stringbuffer_set(run.argv, argv) || !stringbuffer_set(run.script, script) || !vector_insert(self.queue, run))
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_SCRIPT, "Failed to queue TCL script %d", run.session);
        run_release(run);
        return nullptr;
    }
    return build_reply(self, TCL_REQUEST_RUN, msg);
}

msg_t* handle_stop(tcl_server_t& self, const msg_t* msg)
{
    tcl_interpreter_t& interpreter = self.interpreter;
    const bool busy = self.queue.count > 0 || interpreter.evaluating_here;
    send_status(self, -1, busy ? TCL_STATUS_STOPPING : TCL_STATUS_FINISHED, empty_str);
    // Everything queued was sent before the stop: none of it runs.
    for (u64 i = 0; i < self.queue.count; ++i)
    {
        send_status(self, self.queue.data[i].session, TCL_STATUS_FINISHED, empty_str);
        run_release(self.queue.data[i]);
    }
    self.queue.count = 0;
    tcl_interpreter_stop(interpreter);
    return build_reply(self, TCL_REQUEST_STOP, msg);
}

msg_t* handle_registration(tcl_server_t& self, i32 request, const msg_t* msg)
{
    void* pointer = nullptr;
    if (!tcl_read_factory(msg, MSGFIELD_FUNCTION_PTR, pointer))
        return nullptr;
    tcl_command_factory_t factory = reinterpret_cast<tcl_command_factory_t>(pointer);
    if (request == TCL_REQUEST_REGISTER)
    {
        if (!tcl_interpreter_register(self.interpreter, factory))
            return nullptr;
    }
    else
        tcl_interpreter_unregister(self.interpreter, factory);
    return build_reply(self, request, msg);
}

// The reply to one request, or null for the error reply.
msg_t* handle(tcl_server_t& self, const msg_t* msg)
{
    i32 request = -1;
    if (msg->type != MSG_TYPE_REQUEST || !tcl_message_sound(msg) || !tcl_read_int(msg, MSGFIELD_REQUEST_TYPE, request))
        return nullptr;
    switch (request)
    {
    case TCL_REQUEST_RUN:
        return handle_run(self, msg);
    case TCL_REQUEST_STOP:
        return handle_stop(self, msg);
    case TCL_REQUEST_REGISTER:
    case TCL_REQUEST_UNREGISTER:
        return handle_registration(self, request, msg);
    default:
        return nullptr;
    }
}

void server_receive(void* user, const msg_t* msg)
{
    tcl_server_t& self = server_of(user);
    msgserver_send_response(self.server, msg, handle(self, msg));
}

bool server_open(void* user)
{
    tcl_server_t& self = server_of(user);
    vector_initialise(self.queue, QUEUE_CAPACITY, false);
    // Without an interpreter the server still answers: runs fail, registrations are refused.
    tcl_interpreter_initialise(self.interpreter);
    return true;
}

void server_close(void* user)
{
    tcl_server_t& self = server_of(user);
    tcl_interpreter_release(self.interpreter);
    queue_release(self);
    // What Tcl keeps for this thread goes with it.
    Tcl_FinalizeThread();
}

void server_destroy(void* user)
{
    tcl_server_t* self = static_cast<tcl_server_t*>(user);
    tcl_interpreter_release(self->interpreter);
    queue_release(*self);
    msgserver_release(self->server);
    delete self;
}

void run_one(tcl_server_t& self, tcl_run_t& run)
{
    tcl_interpreter_t& interpreter = self.interpreter;
    if (tcl_interpreter_is_cancelled(interpreter, run.session))
    {
        send_status(self, run.session, TCL_STATUS_FINISHED, empty_str);
        return;
    }
    send_status(self, run.session, TCL_STATUS_RUNNING, empty_str);
    stringbuffer_t result;
    stringbuffer_initialise(result);
    const tcl_outcome_t outcome = tcl_interpreter_evaluate(interpreter, run.session, run.argv, run.script, result);
    const bool failed = outcome == TCL_OUTCOME_FAILED;
    send_status(self, run.session, failed ? TCL_STATUS_FAILED : TCL_STATUS_FINISHED, result);
    stringbuffer_release(result);
}

void server_update(void* user)
{
    tcl_server_t& self = server_of(user);
    // Camera answers and events for the script command's queue, between scripts.
    Distributor::Pump();
    while (self.queue.count > 0)
    {
        tcl_run_t run = self.queue.data[0];
        vector_remove(self.queue, 0);
        run_one(self, run);
        run_release(run);
    }
}
} // namespace

msgserver_t* tcl_server_create()
{
    tcl_server_t* self = new (std::nothrow) tcl_server_t();
    if (!self)
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_GENERAL, "FATAL ERROR failed to allocate %d bytes",
                   static_cast<int>(sizeof(tcl_server_t)));
        return nullptr;
    }
    msgserver_initialise(self->server, MSGNODE_TYPE_TCL_SERVER, self, server_open, server_close, server_destroy,
                         server_receive, server_update);
    return &self->server;
}

tcl_interpreter_t& tcl_server_interpreter(msgserver_t* server)
{
    return server_of(server->node.user).interpreter;
}

void tcl_server_cancel(msgserver_t* server, int before_session)
{
    if (server)
        tcl_interpreter_cancel(server_of(server->node.user).interpreter, before_session);
}
} // namespace orvo
