// Responder cameras on the loopback backend.
#include "node_cameras.h"

#include "orvo/camera/src/mic/camera_mic_driver.h"
#include "orvo/camera/src/mic/camera_mic_loopback.h"
#include "support/ptpsim/ptpsim_camera.h"
#include "support/ptpsim/ptpsim_canon.h"
#include "support/ptpsim/ptpsim_nikon.h"
#include "support/ptpsim/ptpsim_usb.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace lumivane_node
{
namespace
{
// FNV-1a of the serial number: the same body makes the same bytes in every run.
unsigned long long content_seed(const std::string& serial)
{
    // Starts from the 64-bit FNV offset basis. Each byte is XORed in before the multiply by the
    // FNV prime, which is the 1a order, and the product wraps modulo 2^64, so equal serials always
    // give equal seeds.
    unsigned long long hash = 14695981039346656037ull;
    for (const char c : serial)
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return hash;
}
} // namespace

// The backend is only value-initialised here. The first Plug starts it, which is why the
// destructor releases it only when m_started is set.
ResponderCameras::ResponderCameras() : m_backend()
{
}

ResponderCameras::~ResponderCameras()
{
    // Each body goes down in this order: USB device, then Nikon layer, then responder. The USB
    // device and the Nikon layer were both built over *body->camera, so they go before the camera
    // they refer to.
    for (std::unique_ptr<Body>& body : m_bodies)
    {
        body->usb.reset();
        body->nikon.reset();
        body->camera.reset();
    }
    m_bodies.clear();
    // The backend is released last, after every USB device made on it is gone, and only if Plug
    // started it.
    if (m_started)
        orvo::mic_backend_release(m_backend);
}

// Plug may be called again: bodies are appended and serials keep counting past the earlier ones.
// If the backend fails to start, nothing is made, and a later call tries again.
bool ResponderCameras::Plug(const std::vector<camera_group_t>& groups, const std::string& serial_prefix,
                            unsigned long long photo_bytes, bool plugged)
{
    if (!m_started)
    {
        if (!orvo::mic_loopback_initialise(m_backend))
            return false;
        m_started = true;
    }
    for (const camera_group_t& group : groups)
    {
        for (int i = 0; i < group.count; ++i)
        {
            std::unique_ptr<Body> body = std::make_unique<Body>();
            body->personality = group.personality;
            // Canon has its own responder class. Fujifilm uses the base responder with its
            // personality. Generic, nikon and any other name fall to the generic personality, and
            // nikon then gets a D810 layer over it.
            if (group.personality == "canon")
                body->camera = std::make_unique<ptpsim::CanonCamera>();
            else if (group.personality == "fujifilm")
                body->camera = std::make_unique<ptpsim::Camera>(ptpsim::Personality::kFujifilm);
            else
                body->camera = std::make_unique<ptpsim::Camera>(ptpsim::Personality::kGeneric);
            if (group.personality == "nikon")
                body->nikon = std::make_unique<ptpsim::NikonCamera>(*body->camera, ptpsim::nikon_model("D810"));
            char serial[64];
            // The number is the body's position across all calls, at least two digits wide. With
            // prefix "N1" the third body is "N1C03", and past 99 the number grows to three digits.
            std::snprintf(serial, sizeof(serial), "%sC%02zu", serial_prefix.c_str(), m_bodies.size() + 1);
            const std::string serial_text = serial;
            body->camera->edit_deviceinfo([&](ptpsim::DeviceInfo& info) { info.serial_number = serial_text; });
            // A Canon body names itself by its serial-number property too,
            // which the engine reads: each body gets its own, or every one
            // would be the same camera.
            if (ptpsim::CanonCamera* canon = dynamic_cast<ptpsim::CanonCamera*>(body->camera.get()))
            {
                // The property holds the serial's bytes followed by a terminating zero.
                ptpsim::Bytes serial_record(serial_text.begin(), serial_text.end());
                serial_record.push_back(0);
                canon->set_bytes(ptpsim::kCanonSerialNumber, serial_record, false);
            }
            // Each body's photos have bytes of their own: nodes whose photos
            // share names must still transfer them rather than find them
            // already present.
            body->camera->set_content_seed(content_seed(serial_text));
            // Every shot makes one JPEG; a Canon body makes its own.
            ptpsim::ObjectInfo shot;
            shot.filename = "IMG_0001.JPG";
            // A Nikon body shoots through its Nikon layer. A Canon body gets no capture list here.
            // Generic and Fujifilm bodies capture through the base responder, each shot
            // photo_bytes long.
            if (body->nikon)
                body->nikon->set_shots({shot}, photo_bytes);
            else if (group.personality != "canon")
                body->camera->set_capture({shot}, photo_bytes);
            // The product and serial are kept because SetPlugged makes a new USB device from them
            // each time this body is plugged in.
            body->product = "Responder " + group.personality + " " + serial_text;
            body->serial = serial_text;
            m_bodies.push_back(std::move(body));
        }
    }
    // This applies to every body, including those from earlier calls, so Plug with plugged false
    // also unplugs cameras that were plugged before.
    SetPlugged(plugged);
    return true;
}

void ResponderCameras::SetPlugged(bool plugged)
{
    m_plugged = plugged;
    for (std::unique_ptr<Body>& body : m_bodies)
    {
        if (!plugged)
        {
            // What the USB device saw goes with it: kept for Violations.
            if (body->usb)
                for (const std::string& line : body->usb->violations())
                    body->unplugged_violations.push_back(line);
            body->usb.reset();
            continue;
        }
        // A body that is already plugged keeps its device, so calling SetPlugged(true) twice makes
        // no duplicate.
        if (body->usb)
            continue;
        ptpsim::UsbOptions usb;
        usb.product = body->product;
        usb.serial = body->serial;
        // A fresh USB device is made each time. The responder, with its state and shots, stays
        // across a replug.
        body->usb = std::make_unique<ptpsim::UsbCamera>(*body->camera, m_backend, usb);
    }
}

orvo::CameraDriver* ResponderCameras::Driver(orvo::CameraProcessor* processor)
{
    // Each call makes a new driver and hands it to the caller. The driver is given the address of
    // this object's backend.
    return new orvo::MICDriver(processor, &m_backend);
}

bool ResponderCameras::ShootPhoto(const std::string& path)
{
    // The whole file is read as binary. A file that cannot be opened, or is empty, returns false
    // and leaves every Canon body's photo as it was.
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    auto photo = std::make_shared<const ptpsim::Bytes>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (photo->empty())
        return false;
    // One shared, immutable buffer goes to every Canon body, and other bodies are untouched. The
    // call returns true even when there is no Canon body.
    for (const std::unique_ptr<Body>& body : m_bodies)
        if (ptpsim::CanonCamera* canon = dynamic_cast<ptpsim::CanonCamera*>(body->camera.get()))
            canon->set_photo(photo);
    return true;
}

std::vector<std::string> ResponderCameras::Violations()
{
    std::vector<std::string> lines;
    for (std::unique_ptr<Body>& body : m_bodies)
    {
        // Lines are grouped by body in plug order: first the responder's own, then those of USB
        // devices already unplugged, then the current device's. Each line is prefixed with the
        // personality, as in "canon: ...". The unplugged list is never cleared, so every call
        // returns it again.
        for (const std::string& line : body->camera->violations())
            lines.push_back(body->personality + ": " + line);
        for (const std::string& line : body->unplugged_violations)
            lines.push_back(body->personality + ": " + line);
        if (body->usb)
            for (const std::string& line : body->usb->violations())
                lines.push_back(body->personality + ": " + line);
    }
    return lines;
}
} // namespace lumivane_node
