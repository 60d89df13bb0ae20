// Events on the interrupt endpoint when the stream breaks:
// - the parser alone: containers over packets of 8, 16 and 64 bytes, noise
//   between and before events (dropped a byte at a time up to the next
//   plausible header, told once per run), containers cut short by a short or
//   zero-length packet, and each field of a header that is not an event's;
// - the transport over the loopback backend: a failed transfer at every
//   packet of one event and of a burst loses no event, noise is logged once
//   per run and only so often, and a stream that ends inside an event;
// - the camera layer: a photo whose events follow noise and a failed transfer
//   is announced and downloaded, for every vendor's body (generic and
//   Fujifilm bodies announce photos on the interrupt endpoint; Canon EOS and
//   Nikon bodies through their GetEvent operation, beside a noisy endpoint).
#include "camera_mic_layer.h"
#include "camera_test_files.h"
#include "orvo/camera/src/mic/camera_mic_container.h"
#include "orvo/camera/src/mic/camera_mic_loopback.h"
#include "orvo/camera/src/mic/camera_mic_transport.h"
#include "support/ptpsim/ptpsim_encoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace orvo;
using camera_test::Body;
using camera_test::BodyName;
using camera_test::MicCameraLayer;
using camera_test::ReadFile;
using ptpsim::Bytes;

namespace
{
struct Event
{
    u16 code;
    std::vector<u32> parameters;

    bool operator==(const Event& other) const { return code == other.code && parameters == other.parameters; }
};

std::ostream& operator<<(std::ostream& out, const Event& event)
{
    out << std::hex << "0x" << event.code;
    for (u32 parameter : event.parameters)
        out << " 0x" << parameter;
    return out << std::dec;
}

// An event container as a camera sends it; `length` other than 0 is written
// in place of the true length (the bytes stay those of the parameters).
Bytes Container(const Event& event, u32 length = 0, u16 type = 4)
{
    ptpsim::Encoder encoder;
    encoder.u32(length ? length : u32(12 + 4 * event.parameters.size())).u16(type).u16(event.code).u32(0);
    for (u32 parameter : event.parameters)
        encoder.u32(parameter);
    return encoder.take();
}

// The first n bytes.
Bytes Head(const Bytes& bytes, size_t n)
{
    return Bytes(bytes.begin(), bytes.begin() + n);
}

Bytes Cat(std::initializer_list<Bytes> pieces)
{
    Bytes all;
    for (const Bytes& piece : pieces)
        all.insert(all.end(), piece.begin(), piece.end());
    return all;
}

const Event kAdded = {0x4002, {0x1234}};
const Event kComplete = {0x400D, {}};
const Event kThree = {0x4002, {0x22, 5, 6}};
const Event kVendor = {0xC101, {0x33}};
const Event kLongest = {0x4006, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}};
const Bytes kNoise = {0xde, 0xad, 0xbe, 0xef, 0x01};
const Bytes kFortyFF(40, 0xff);
// ObjectAdded whose header promises a parameter that never comes.
const Bytes kCut = Container({0x4002, {}}, 16);

u64 PacketsOf(const Bytes& transfer, u64 packet)
{
    return (transfer.size() + packet - 1) / packet;
}

// --- the parser ----------------------------------------------------------------------------

struct Parsed
{
    std::vector<Event> events;
    std::vector<u64> drops;
    std::vector<Bytes> prefixes;
    u64 event_bytes = 0;
};

void OnEvent(const mic_event_t& event, void* user)
{
    Parsed& parsed = *static_cast<Parsed*>(user);
    parsed.events.push_back(
        Event{event.code, std::vector<u32>(event.parameters, event.parameters + event.num_parameters)});
    parsed.event_bytes += 12 + 4 * event.num_parameters;
}

void OnDropped(u64 count, const u8* prefix, u32 prefix_length, void* user)
{
    Parsed& parsed = *static_cast<Parsed*>(user);
    parsed.drops.push_back(count);
    parsed.prefixes.push_back(Bytes(prefix, prefix + prefix_length));
}

// Feeds each transfer cut into packets of the endpoint's size (an empty one
// is a zero-length packet), then ends the stream.
Parsed Parse(u32 packet, const std::vector<Bytes>& transfers)
{
    mic_eventparser_t parser;
    mic_eventparser_initialise(parser, packet);
    Parsed parsed;
    const mic_eventparser_hooks_t hooks = {OnEvent, OnDropped, &parsed};
    u64 total = 0;
    for (const Bytes& transfer : transfers)
    {
        total += transfer.size();
        for (u64 offset = 0; offset < transfer.size() || transfer.empty(); offset += packet)
        {
            const u64 n = std::min<u64>(packet, transfer.size() - offset);
            mic_eventparser_feed(parser, transfer.data() + offset, n, hooks);
            if (transfer.empty())
                break;
        }
    }
    mic_eventparser_finish(parser, hooks);
    // Every byte is in an event or in a run that was told.
    u64 told = 0;
    for (u64 drop : parsed.drops)
        told += drop;
    EXPECT_EQ(parser.dropped, told);
    EXPECT_EQ(parsed.event_bytes + told, total);
    return parsed;
}

TEST(MicEventParser, FindsEveryEventAndDropsWhatMakesNone)
{
    struct Case
    {
        const char* name;
        std::vector<Bytes> transfers;
        std::vector<Event> events;
        std::vector<u64> drops; // one per run, in order
        Bytes first_prefix;     // of the first run, when given
    };
    const Case cases[] = {
        {"one event", {Container(kAdded)}, {kAdded}, {}, {}},
        {"events of every size, up to 13 parameters",
         {Container(kComplete), Container(kThree), Container(kLongest)},
         {kComplete, kThree, kLongest},
         {},
         {}},
        {"two events in one transfer", {Cat({Container(kComplete), Container(kAdded)})}, {kComplete, kAdded}, {}, {}},
        {"noise in a transfer of its own, told with its bytes",
         {Container(kAdded), kNoise, Container(kVendor)},
         {kAdded, kVendor},
         {5},
         kNoise},
        {"noise before an event in the same transfer",
         {Cat({kNoise, Container(kAdded)})},
         {kAdded},
         {5},
         kNoise},
        // Dropped a byte at a time: dropping the packet would lose the event.
        {"noise shaped like the start of a header",
         {Cat({Bytes{0x10, 0, 0, 0, 4, 0}, Container(kAdded)})},
         {kAdded},
         {6},
         {}},
        {"a long run over several packets is told once, with its first 16 bytes",
         {Container(kAdded), kFortyFF, Container(kComplete)},
         {kAdded, kComplete},
         {40},
         Bytes(16, 0xff)},
        {"an event cut short by a short packet, then a good one", {kCut, Container(kAdded)}, {kAdded}, {12}, {}},
        {"an event cut short by a zero-length packet, then a good one",
         {Container({0x4002, {0x77}}, 20), Bytes(), Container(kAdded)},
         {kAdded},
         {16},
         {}},
        // A whole plausible header ends a run, a short packet too.
        {"noise, then an event cut short after its header: two runs",
         {Cat({kNoise, kCut}), Container(kAdded)},
         {kAdded},
         {5, 12},
         {}},
        {"noise, then an event cut short inside its header: one run",
         {Cat({kNoise, Head(kCut, 7)}), Container(kAdded)},
         {kAdded},
         {12},
         {}},
        {"a stream that ends inside an event", {Container(kAdded), Head(Container(kAdded), 7)}, {kAdded}, {7}, {}},
        {"length below a header's", {Container(kComplete, 8), Container(kAdded)}, {kAdded}, {12}, {}},
        {"length past the longest event", {Container({0x4002, std::vector<u32>(14, 0)}), Container(kAdded)}, {kAdded}, {68}, {}},
        {"length in no whole parameters", {Cat({Container(kAdded, 14), Bytes{0, 0}}), Container(kAdded)}, {kAdded}, {18}, {}},
        {"a response container, not an event", {Container({0x2001, {}}, 0, 3), Container(kAdded)}, {kAdded}, {12}, {}},
        {"a code outside the event ranges", {Container({0x2001, {}}), Container(kAdded)}, {kAdded}, {12}, {}},
        {"codes at the ends of the event ranges",
         {Container({0x4000, {}}), Container({0x4FFF, {}}), Container({0xC000, {}}), Container({0xCFFF, {}})},
         {{0x4000, {}}, {0x4FFF, {}}, {0xC000, {}}, {0xCFFF, {}}},
         {},
         {}},
    };
    for (const Case& c : cases)
    {
        // Whatever the endpoint's packet size, the same events and runs.
        for (u32 packet : {8u, 16u, 64u})
        {
            SCOPED_TRACE(std::string(c.name) + ", packets of " + std::to_string(packet));
            const Parsed parsed = Parse(packet, c.transfers);
            EXPECT_EQ(parsed.events, c.events);
            EXPECT_EQ(parsed.drops, c.drops);
            for (size_t i = 0; i < parsed.drops.size(); ++i)
                EXPECT_EQ(parsed.prefixes[i].size(), std::min<u64>(parsed.drops[i], MIC_EVENT_DROP_PREFIX));
            if (!c.first_prefix.empty() && !parsed.prefixes.empty())
            {
                EXPECT_EQ(parsed.prefixes[0], c.first_prefix);
            }
        }
    }
}

// --- the transport -------------------------------------------------------------------------

// A responder's USB device with an interrupt endpoint of the packet size
// given, and a transport passing its events to a device record.
struct EventRig
{
    explicit EventRig(u16 packet)
    {
        mic_loopback_initialise(backend);
        ptpsim::UsbOptions options;
        options.interrupt_packet = packet;
        usb = std::make_unique<ptpsim::UsbCamera>(camera, backend, options);
        mic_transport_options_t o = {};
        o.timeout_ms = 150;
        o.short_timeout_ms = 5;
        ready = mic_transport_initialise(transport, backend, usb->info(), &o) &&
                mtp_device_initialise(device, nullptr, {}) && mic_transport_start_events(transport, &device);
    }

    ~EventRig()
    {
        mic_transport_release(transport);
        mtp_device_release(device);
        usb.reset();
        mic_backend_release(backend);
    }

    u64 Id() const { return usb->info().id; }
    // One interrupt transfer of the device.
    void Send(const Bytes& transfer) { mic_loopback_interrupt(backend, Id(), transfer.data(), transfer.size()); }
    bool Drain() { return mic_loopback_wait_interrupts(backend, Id(), 5000); }

    // The events that reached the device record since the last call: code
    // and first parameter, as the record keeps them.
    std::vector<Event> Take()
    {
        std::vector<Event> events;
        mutex_lock(*device.event_lock);
        for (u64 i = 0; i < device.event_queue.count; ++i)
        {
            const mtp_device_event_t& e = device.event_queue.data[i];
            events.push_back(Event{u16(e.code), {e.parameter}});
        }
        device.event_queue.count = 0;
        mutex_unlock(*device.event_lock);
        return events;
    }

    mic_backend_t backend = {};
    ptpsim::Camera camera;
    std::unique_ptr<ptpsim::UsbCamera> usb;
    mic_transport_t transport = {};
    mtp_device_t device = {};
    bool ready = false;
};

// The record keeps an event's first parameter (0 without one).
Event AsKept(const Event& event)
{
    return Event{event.code, {event.parameters.empty() ? 0u : event.parameters[0]}};
}

// The bus sends again a packet whose transfer failed: wherever that falls,
// inside an event spread over packets or between two, every event arrives
// once and in order, and the stream goes on for the next ones.
TEST(MicEventStream, AFailedTransferAtAnyPacketLosesNoEvent)
{
    struct Case
    {
        const char* name;
        std::vector<Event> events; // each a transfer of its own
        int failures;              // failed transfers in a row at the packet
    };
    const Case cases[] = {
        {"one event", {kAdded}, 1},
        {"one event, the same packet failing twice", {kAdded}, 2},
        {"a burst of events of three sizes", {kAdded, kComplete, kThree, kVendor}, 1},
    };
    for (const Case& c : cases)
    {
        for (u16 packet : {u16(8), u16(16), u16(64)})
        {
            SCOPED_TRACE(std::string(c.name) + ", packets of " + std::to_string(packet));
            lumivane_test::LogCapture log;
            EventRig rig(packet);
            ASSERT_TRUE(rig.ready);
            std::vector<Event> kept;
            u64 packets = 0;
            for (const Event& event : c.events)
            {
                kept.push_back(AsKept(event));
                packets += PacketsOf(Container(event), packet);
            }
            for (u64 at = 0; at < packets; ++at)
            {
                SCOPED_TRACE("failing at packet " + std::to_string(at));
                for (int i = 0; i < c.failures; ++i)
                    mic_loopback_fail_interrupt_packet(rig.backend, rig.Id(), at, MIC_STATUS_ERROR);
                for (const Event& event : c.events)
                    rig.Send(Container(event));
                ASSERT_TRUE(rig.Drain());
                EXPECT_EQ(rig.Take(), kept);
            }
            EXPECT_EQ(log.Count("Event transfer of USB camera failed, listening again: Responder Camera - error (1 of "),
                      packets);
            EXPECT_EQ(log.Count("Event transfer of USB camera failed, listening again: Responder Camera - error (2 of "),
                      c.failures == 2 ? packets : 0u);
            EXPECT_FALSE(log.Contains("Dropped"));
        }
    }
}

// A failed transfer queued between events (the bus error before a packet
// rather than instead of it) costs nothing either.
TEST(MicEventStream, AFailedTransferBetweenEventsLosesNoEvent)
{
    lumivane_test::LogCapture log;
    EventRig rig(8);
    ASSERT_TRUE(rig.ready);
    rig.Send(Container(kAdded));
    mic_loopback_interrupt_error(rig.backend, rig.Id(), MIC_STATUS_ERROR);
    rig.Send(Container(kThree));
    ASSERT_TRUE(rig.Drain());
    EXPECT_EQ(rig.Take(), (std::vector<Event>{AsKept(kAdded), AsKept(kThree)}));
    EXPECT_TRUE(log.Contains("Event transfer of USB camera failed, listening again: Responder Camera - error (1 of 16)"));
}

// Noise finds the stream again at the next event, with one line per run of
// dropped bytes naming the first of them; a device that keeps sending it
// gets MIC_MAX_EVENT_DROP_LOGS lines and a summary when its events stop.
TEST(MicEventStream, NoiseIsDroppedWithOneBoundedLinePerRun)
{
    lumivane_test::LogCapture log;
    EventRig rig(8);
    ASSERT_TRUE(rig.ready);
    const std::string line = "Dropped 5 bytes of the event stream of USB camera that make no whole event: "
                             "Responder Camera - de ad be ef 01";
    rig.Send(Container(kAdded));
    rig.Send(kNoise);
    rig.Send(Cat({kFortyFF, Container(kComplete)}));
    rig.Send(kCut);
    rig.Send(Container(kThree));
    ASSERT_TRUE(rig.Drain());
    EXPECT_EQ(rig.Take(), (std::vector<Event>{AsKept(kAdded), AsKept(kComplete), AsKept(kThree)}));
    EXPECT_EQ(log.Count(line), 1u);
    EXPECT_EQ(log.Count("Dropped 40 bytes of the event stream of USB camera that make no whole event: Responder "
                        "Camera - ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff .."),
              1u);
    EXPECT_EQ(log.Count("Dropped 12 bytes of the event stream of USB camera that make no whole event: Responder "
                        "Camera - 10 00 00 00 04 00 02 40 00 00 00 00"),
              1u);

    // 3 runs logged so far; the rest up to the bound, then three more.
    const u32 more = MIC_MAX_EVENT_DROP_LOGS - 3 + 3;
    for (u32 i = 0; i < more; ++i)
        rig.Send(kNoise);
    rig.Send(Container(kVendor));
    ASSERT_TRUE(rig.Drain());
    EXPECT_EQ(rig.Take(), std::vector<Event>{AsKept(kVendor)});
    EXPECT_EQ(log.Count("Dropped "), MIC_MAX_EVENT_DROP_LOGS);
    EXPECT_EQ(log.Count(line + " (further drops are counted, not logged)"), 1u);
    mic_transport_stop_events(rig.transport);
    EXPECT_EQ(log.Count("USB camera's event stream had 3 more runs of dropped bytes (15 bytes): Responder Camera"),
              1u);
}

// A stream that ends inside an event delivers nothing of it: the device
// leaving is a removal (its half event is not worth a line), events stopped
// by the host drop the half event with a line.
TEST(MicEventStream, AStreamThatEndsInsideAnEventDeliversNothingOfIt)
{
    struct Case
    {
        const char* name;
        bool unplug;
    };
    const Case cases[] = {{"the camera is unplugged", true}, {"the host stops its events", false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        lumivane_test::LogCapture log;
        EventRig rig(8);
        ASSERT_TRUE(rig.ready);
        rig.Send(Head(Container(kAdded), 8));
        ASSERT_TRUE(rig.Drain());
        if (c.unplug)
        {
            rig.usb->unplug();
            ASSERT_TRUE(rig.Drain());
        }
        mic_transport_stop_events(rig.transport);
        EXPECT_TRUE(rig.Take().empty());
        EXPECT_EQ(rig.transport.events_delivered.load(), 0u);
        EXPECT_EQ(mic_transport_is_removed(rig.transport), c.unplug);
        EXPECT_EQ(log.Count("USB camera removed: Responder Camera"), c.unplug ? 1u : 0u);
        EXPECT_EQ(log.Count("Dropped 8 bytes of the event stream of USB camera that make no whole event: Responder "
                            "Camera - 10 00 00 00 04 00 02 40"),
                  c.unplug ? 0u : 1u);
    }
}

// --- the camera layer ----------------------------------------------------------------------

class MicEventBodies : public MicCameraLayer, public ::testing::WithParamInterface<Body>
{
};

// Before each shot the body's 8-byte interrupt endpoint carries a cut event
// and noise, and one transfer fails: for a generic or Fujifilm body at each
// packet of the photo's own events in turn (ObjectAdded and CaptureComplete,
// four packets), for Canon and Nikon bodies, whose photos come through
// GetEvent, inside the noise. Every photo is announced and downloaded.
TEST_P(MicEventBodies, APhotoAfterABrokenEventStreamIsAnnouncedAndDownloaded)
{
    interrupt_packet = 8;
    ptpsim::UsbCamera& plugged = Plug(GetParam());
    processor->DetectCameras();
    ASSERT_NE(Only(), nullptr);
    ASSERT_TRUE(Request(Builder(Only()).Connect()).Bool(CAMERAFIELD_RESULT));
    CameraDevice* device = Only();
    ASSERT_NE(device, nullptr);
    const bool by_interrupt = body == Body::kGeneric || body == Body::kFujifilm;
    const u64 noise_packets = PacketsOf(kCut, 8) + PacketsOf(kNoise, 8);
    const u64 shots = 4;
    for (u64 shot = 0; shot < shots; ++shot)
    {
        SCOPED_TRACE("shot " + std::to_string(shot));
        mic_loopback_fail_interrupt_packet(backend, plugged.info().id,
                                           by_interrupt ? noise_packets + shot : shot % noise_packets,
                                           MIC_STATUS_ERROR);
        mic_loopback_interrupt(backend, plugged.info().id, kCut.data(), kCut.size());
        mic_loopback_interrupt(backend, plugged.info().id, kNoise.data(), kNoise.size());
        ScriptShot(100000 + shot);
        EXPECT_TRUE(Request(Builder(device).TakePhoto(0.0f)).Bool(CAMERAFIELD_RESULT));
        ASSERT_EQ(processor->GetPhotos().count, shot + 1);
        CameraPhoto* photo = processor->GetPhotos().data[shot];
        ASSERT_TRUE(PassUntilSaved([&] { return photo->downloaded; }));
        EXPECT_EQ(static_cast<i64>(ReadFile(photo->path.str).size()), photo->size);
    }
    EXPECT_EQ(device->photos_failed, 0);
    EXPECT_EQ(log.Count("Event transfer of USB camera failed, listening again: Responder Camera - error (1 of 16)"),
              shots);
    EXPECT_EQ(log.Count("Dropped 12 bytes of the event stream of USB camera"), shots);
    EXPECT_EQ(log.Count("Dropped 5 bytes of the event stream of USB camera"), shots);
    EXPECT_TRUE(plugged.violations().empty()) << plugged.violations().front();
}

INSTANTIATE_TEST_SUITE_P(Bodies, MicEventBodies,
                         ::testing::Values(Body::kGeneric, Body::kFujifilm, Body::kCanon, Body::kNikon),
                         [](const ::testing::TestParamInfo<Body>& info) { return BodyName(info.param); });
} // namespace
