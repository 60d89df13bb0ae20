// The node program's responder cameras: PTP responders of the chosen
// personalities plugged into the USB layer's loopback backend, each with a
// serial of its own, every shot making one JPEG of the chosen size. The
// camera processor reaches them through its USB driver over that backend.
// They can be unplugged and plugged in again (a cable pulled and put back,
// or the cameras carried to another computer): the responders stay.
#pragma once

#include "node_options.h"

#include "orvo/camera/src/mic/camera_mic_backend.h"

#include <memory>
#include <string>
#include <vector>

namespace orvo
{
class CameraDriver;
class CameraProcessor;
} // namespace orvo

namespace ptpsim
{
class Camera;
class NikonCamera;
class UsbCamera;
} // namespace ptpsim

namespace lumivane_node
{
class ResponderCameras
{
public:
    ResponderCameras();
    ~ResponderCameras(); // unplugs every camera, then ends the backend
    ResponderCameras(const ResponderCameras&) = delete;
    ResponderCameras& operator=(const ResponderCameras&) = delete;

    // Starts the backend and makes the cameras, serials "<prefix>C01",
    // "<prefix>C02", ..., plugged in unless asked not to be. False when the
    // backend cannot start.
    bool Plug(const std::vector<camera_group_t>& groups, const std::string& serial_prefix,
              unsigned long long photo_bytes, bool plugged = true);
    // Plugs every camera in, or unplugs every one (its USB device goes).
    void SetPlugged(bool plugged);
    bool Plugged() const { return m_plugged; }
    // The USB driver over the backend, for the camera processor (which owns
    // it from then on).
    orvo::CameraDriver* Driver(orvo::CameraProcessor* processor);
    size_t Count() const { return m_bodies.size(); }
    // The responder of camera i (plug order), to shape what it shoots and
    // shows; null past the last.
    ptpsim::Camera* Responder(size_t i) const { return i < m_bodies.size() ? m_bodies[i]->camera.get() : nullptr; }
    // The Canon bodies shoot this JPEG file from now on (a real picture, where
    // the other bodies make bytes of the chosen size). False when it cannot
    // be read.
    bool ShootPhoto(const std::string& path);
    // Every rule of the protocol the engine broke, one line each.
    std::vector<std::string> Violations();

private:
    struct Body
    {
        std::string personality;
        std::unique_ptr<ptpsim::Camera> camera;
        std::unique_ptr<ptpsim::NikonCamera> nikon;
        std::unique_ptr<ptpsim::UsbCamera> usb; // null while unplugged
        std::string product;
        std::string serial;
        std::vector<std::string> unplugged_violations; // of the USB devices unplugged so far
    };
    orvo::mic_backend_t m_backend;
    bool m_started = false;
    bool m_plugged = false;
    std::vector<std::unique_ptr<Body>> m_bodies;
};
} // namespace lumivane_node
