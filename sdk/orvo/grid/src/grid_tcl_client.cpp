// The script service's client on the interface thread: it sends run, stop
// and registration requests to the server and hands replies and status
// events to its callbacks when its hub is pumped; see grid_tcl_service.h.
#include "orvo/grid/grid_tcl_service.h"

#include "grid_tcl_fields.h"

#include <cstring>

namespace orvo
{
namespace
{
void client_receive(void* user, const msg_t* msg)
{
    tcl_client_t& client = *static_cast<tcl_client_t*>(user);
    if (!tcl_message_sound(msg))
        return;
    i32 status = TCL_STATUS_IDLE;
    tcl_read_int(msg, MSGFIELD_TCL_STATUS, status);
    if (msg->type == MSG_TYPE_EVENT)
    {
        i32 session = -1;
        string_t result = empty_str;
        tcl_read_int(msg, MSGFIELD_TCL_SESSION, session);
        tcl_read_text(msg, MSGFIELD_TCL_RESULT, result);
        if (client.status)
            client.status(client.user, session, static_cast<tcl_status_t>(status), result);
        return;
    }
    if (msg->type != MSG_TYPE_RESPONSE)
        return;
    i32 request = -1;
    bool result = false;
    if (!tcl_read_int(msg, MSGFIELD_REQUEST_TYPE, request) || !tcl_read_bool(msg, MSGFIELD_RESULT, result))
        return;
    const int reference = static_cast<int>(msg->ref_num);
    if (request == TCL_REQUEST_RUN && client.run)
        client.run(client.user, reference, static_cast<tcl_status_t>(status));
    else if (request == TCL_REQUEST_STOP && client.stop)
        client.stop(client.user, reference);
}

// Begins a request of the type in the client's builder.
bool request_begin(tcl_client_t& client, tcl_request_t request)
{
    msgbuilder_t& builder = client.client.builder;
    msgbuilder_reset(builder);
    return msgbuilder_begin(builder, MSGFIELD_TCL_CLIENT_MSG) &&
           msgbuilder_add(builder, MSGFIELD_REQUEST_TYPE, static_cast<int>(request));
}

int request_send(tcl_client_t& client, bool ok)
{
    msg_t* msg = ok ? msgbuilder_end(client.client.builder) : nullptr;
    return msg ? msgclient_send(client.client, msg) : -1;
}

int registration_send(tcl_client_t& client, tcl_request_t request, tcl_command_factory_t factory)
{
    if (!factory)
        return -1;
    void* pointer = reinterpret_cast<void*>(factory);
    const bool ok = request_begin(client, request) &&
                    msgbuilder_add(client.client.builder, MSGFIELD_FUNCTION_PTR, &pointer, sizeof(pointer));
    return request_send(client, ok);
}
} // namespace

bool tcl_client_initialise(tcl_client_t& client, void* user, tcl_run_callback_t run, tcl_stop_callback_t stop,
                           tcl_status_callback_t status)
{
    std::memset(&client, 0, sizeof(client));
    if (!msgclient_initialise(client.client, MSGNODE_TYPE_TCL_CLIENT, MSGNODE_TYPE_TCL_SERVER, &client,
                              client_receive))
        return false;
    msgnode_initialise(client.events, MSGNODE_TYPE_TCL_EVENT, &client, client_receive);
    if (!distributor_add_node(nullptr, &client.events))
    {
        msgclient_release(client.client);
        return false;
    }
    client.user = user;
    client.run = run;
    client.stop = stop;
    client.status = status;
    return true;
}

void tcl_client_set_server(tcl_client_t& client, msgserver_t* server)
{
    client.server = server;
}

void tcl_client_release(tcl_client_t& client)
{
    msgclient_release(client.client);
    msgnode_release(client.events);
    client.server = nullptr;
}

int tcl_client_run(tcl_client_t& client, const string_t& argv, const string_t& script)
{
    msgbuilder_t& builder = client.client.builder;
    const bool ok = request_begin(client, TCL_REQUEST_RUN) && msgbuilder_add(builder, MSGFIELD_TCL_ARGV, argv) &&
                    msgbuilder_add(builder, MSGFIELD_TCL_SCRIPT, script);
    return request_send(client, ok);
}

int tcl_client_stop(tcl_client_t& client)
{
    // Every run this client sent so far has a smaller reference number than
    // the stop: those are the runs it stops. A run already taken from the
    // queue (or a pure Tcl loop that never pumps the hub) is cancelled here
    // rather than when the message arrives.
    const int stop_reference = static_cast<int>(client.client.node.next_ref_num);
    tcl_server_cancel(client.server, stop_reference);
    return request_send(client, request_begin(client, TCL_REQUEST_STOP));
}

int tcl_client_register(tcl_client_t& client, tcl_command_factory_t factory)
{
    return registration_send(client, TCL_REQUEST_REGISTER, factory);
}

int tcl_client_unregister(tcl_client_t& client, tcl_command_factory_t factory)
{
    return registration_send(client, TCL_REQUEST_UNREGISTER, factory);
}
} // namespace orvo
