// Message processors: the outgoing contexts that number requests and count
// the pending ones, the three senders and the dispatch of received messages.
// Contexts sit in a vector sorted by destination; a processor talks to a
// handful of destinations, so lookups are a short binary search.
#include "orvo/core/core_message_processor.h"

#include "orvo/core/core_distributor.h"
#include "orvo/core/core_location.h"
#include "orvo/core/core_log.h"
#include "orvo/core/core_message_queue.h"

namespace orvo
{
// The location id comes from Location::GetLocationId using the name and the reuse flag. The
// processor starts on no queue, and its wake pipe holds -1 until SetQueue stores a queue id.
MessageProcessor::MessageProcessor(const char* name, bool reuse)
    : m_locationId(Location::GetLocationId(name, reuse)), m_queue(nullptr), m_wakeRequested(false), m_wakePipe(-1)
{
    vector_initialise(m_contexts, 0, true);
}

void MessageProcessor::SetQueue(MessageQueue* queue)
{
    m_queue = queue;
    // The wake pipe is an atomic copy of the queue id. It is published with release order, so a
    // RequestWake on another thread, which loads it with acquire, sees either -1 or the id of the
    // queue just set. Passing a null queue stores -1 again.
    m_wakePipe.store(queue ? queue->GetId() : -1, std::memory_order_release);
}

void MessageProcessor::RequestWake()
{
    // The flag is stored before the pipe is signalled, so any reader that loads it with acquire
    // after the wake sees the request.
    m_wakeRequested.store(true, std::memory_order_release);
    internal::DistributorWakePipe(m_wakePipe.load(std::memory_order_acquire));
}

void MessageProcessor::ProcessorWake() {}

MessageProcessor::~MessageProcessor()
{
    // Unregistering here means the queue no longer refers to this processor once it is destroyed.
    if (m_queue)
        m_queue->Unregister(this);
    vector_release(m_contexts);
}

bool MessageProcessor::ProcessorInitialise()
{
    return true;
}

void MessageProcessor::ProcessorRelease() {}

void MessageProcessor::ProcessorUpdate() {}

void MessageProcessor::Receive(const Message& message)
{
    // Null messages are dropped with no log line.
    if (message.IsNull())
        return;
    const MessageHeader& header = *message.GetHeader();
    switch (header.messageType)
    {
    case MESSAGETYPE_REQUEST:
        ReceiveRequest(message);
        break;
    case MESSAGETYPE_RESPONSE:
        // A response is counted against the context keyed by its sender, because SendRequest keyed
        // the context by the destination that is now answering. The count is decremented before
        // the handler runs.
        if (OutgoingContext* context = FindContext(header.srcId, true))
            --context->pending;
        ReceiveResponse(message);
        break;
    case MESSAGETYPE_EVENT:
        ReceiveEvent(message);
        break;
    // Unknown message types are ignored.
    default:
        break;
    }
}

void MessageProcessor::ReceiveRequest(const Message& message)
{
    // The default request handler only reports the request. It does so only when warnings are
    // enabled for the message module, so otherwise nothing is formatted.
    if (!log_is_enabled(LOGLEVEL_WARNING, LOGMODULE_MESSAGE))
        return;
    // Printed before the log lock: printing takes the location registry's lock.
    stringbuffer_t text;
    stringbuffer_initialise(text);
    message.Print(text, 2);
    // If log_lock refuses, the formatted text is released without being printed.
    if (log_lock(LOGLEVEL_WARNING, LOGMODULE_MESSAGE))
    {
        log_print("Request not handled:\n");
        log_print_lines(text);
        log_unlock();
    }
    stringbuffer_release(text);
}

void MessageProcessor::ReceiveResponse(const Message&) {}

void MessageProcessor::ReceiveEvent(const Message&) {}

// --- contexts -----------------------------------------------------------------------

OutgoingContext* MessageProcessor::FindContext(u16 destination, bool create)
{
    u64 index = 0;
    // vector_search finds the destination in the sorted vector and, on a match, sets index to its
    // slot.
    if (vector_search(m_contexts, destination, index))
        return &m_contexts.data[index].context;
    if (!create)
        return nullptr;
    // A new destination starts at lastRefNum 0 and pending 0, so its first request is numbered 1.
    processorcontext_t entry{destination, OutgoingContext{0, 0}};
    if (!vector_insert(m_contexts, entry))
        return nullptr; // heap_realloc has logged the size
    // The search is repeated because the insert keeps the vector sorted and does not report the
    // new slot. An insert may also reallocate, so a returned pointer stays valid only until the
    // next new destination.
    vector_search(m_contexts, destination, index);
    return &m_contexts.data[index].context;
}

OutgoingContext MessageProcessor::GetContext(u16 destination) const
{
    // Never creates a context and returns a copy; an unknown destination reads as {0, 0}.
    u64 index = 0;
    if (vector_search(m_contexts, destination, index))
        return m_contexts.data[index].context;
    return OutgoingContext{0, 0};
}

// --- sending ------------------------------------------------------------------------

bool MessageProcessor::Route(Message& message)
{
    // Sends from this processor's own queue id. Every sender reaches this only after can_send has
    // confirmed there is a queue.
    return internal::DistributorSendFromPipe(m_queue->GetId(), message);
}

namespace
{
// What every sender checks before touching a context.
bool can_send(const MessageProcessor& processor, const Message& message, const char* what)
{
    if (message.IsNull())
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_MESSAGE, "Failed to send %s from %s: no message", what,
                   Location::GetLocationName(processor.GetLocationId()));
        return false;
    }
    if (!processor.GetQueue())
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_MESSAGE, "Failed to send %s from %s: not on a message queue", what,
                   Location::GetLocationName(processor.GetLocationId()));
        return false;
    }
    return true;
}
} // namespace

bool MessageProcessor::SendRequest(Message& message, u16 destination)
{
    if (!can_send(*this, message, "request"))
        return false;
    OutgoingContext* context = FindContext(destination, true);
    if (!context)
        return false;
    // The number is incremented before it is copied, so requests to one destination run 1, 2, 3
    // and so on. pending counts requests still awaiting a response, and Receive takes one back for
    // each response.
    ++context->lastRefNum;
    ++context->pending;
    // Whatever the caller put in these header fields is overwritten.
    MessageHeader& header = *message.GetHeader();
    header.srcId = m_locationId;
    header.refNum = static_cast<u32>(context->lastRefNum);
    header.dstId = destination;
    header.messageType = MESSAGETYPE_REQUEST;
    if (Route(message))
        return true;
    // Found again: a callback during the own-queue delivery may have sent
    // requests to new destinations and moved the contexts.
    if (OutgoingContext* again = FindContext(destination, false))
        --again->pending;
    // Only pending is undone on failure. lastRefNum keeps its increment, so the failed number is
    // never handed out again.
    return false;
}

// Events share the reference numbering of any requests to the same id, because channels and
// destinations are keys in the same vector. Events leave pending alone, since no response is
// counted for them.
bool MessageProcessor::CompleteEvent(Message& message, u16 channel)
{
    if (!can_send(*this, message, "event"))
        return false;
    OutgoingContext* context = FindContext(channel, true);
    if (!context)
        return false;
    ++context->lastRefNum;
    MessageHeader& header = *message.GetHeader();
    header.srcId = m_locationId;
    header.refNum = static_cast<u32>(context->lastRefNum);
    header.dstId = channel;
    header.messageType = MESSAGETYPE_EVENT;
    // This only stamps the header; the callers route the message.
    return true;
}

bool MessageProcessor::SendEvent(Message& message, u16 channel)
{
    // Nothing is sent if stamping fails. An event that fails to route has still used up its
    // number.
    return CompleteEvent(message, channel) && Route(message);
}

bool MessageProcessor::SendStreamEvent(Message& message, u16 channel, u32 stream)
{
    // Same stamping as SendEvent, but delivered through the stream path with the given stream
    // number.
    return CompleteEvent(message, channel) &&
           internal::DistributorSendStreamFromPipe(m_queue->GetId(), message, stream);
}

bool MessageProcessor::SendResponse(Message& message, const MessageHeader& request)
{
    if (!can_send(*this, message, "response"))
        return false;
    // Read before writing: the request header may lie in the same buffer.
    u32 refNum = request.refNum;
    // The response goes back to the request's source and carries the request's refNum, so it is
    // not numbered from any context.
    u16 destination = request.srcId;
    MessageHeader& header = *message.GetHeader();
    header.srcId = m_locationId;
    header.refNum = refNum;
    header.dstId = destination;
    header.messageType = MESSAGETYPE_RESPONSE;
    return Route(message);
}

bool MessageProcessor::Subscribe(const char* name)
{
    if (!m_queue)
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_MESSAGE, "Failed to subscribe %s to %s: not on a message queue",
                   Location::GetLocationName(m_locationId), name ? name : "(null)");
        return false;
    }
    u16 id = Location::GetSubscriptionId(name);
    // An id of 0 means the name gave no subscription.
    if (id == 0)
        return false; // GetLocationId has logged why
    return m_queue->Register(this, id);
}
} // namespace orvo
