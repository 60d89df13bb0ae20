// Camera requests through the grid's data surface.
#include "orvo/grid/grid_request.h"

#include "orvo/camera/camera_datasurface.h"
#include "orvo/core/core_message_queue.h"
#include "orvo/grid/grid_state.h"

namespace orvo
{
bool gridrequest_available()
{
    return grid.datasurface && grid.datasurface->GetQueue();
}

CameraMessageBuilder gridrequest_builder_defaults()
{
    CameraDataSurface& surface = *grid.datasurface;
    return CameraMessageBuilder(surface.GetQueue()->GetEncoder(), surface.GetActivePhoto().index,
                                surface.GetActiveCamera().id, surface.GetName(), surface.m_allCameras);
}

CameraMessageBuilder gridrequest_builder(const cameraid_t& camera, bool all_cameras, photoid_t photo)
{
    CameraDataSurface& surface = *grid.datasurface;
    return CameraMessageBuilder(surface.GetQueue()->GetEncoder(), photo, camera, surface.GetName(), all_cameras);
}

CameraMessageSender gridrequest_sender()
{
    CameraDataSurface& surface = *grid.datasurface;
    return CameraMessageSender(surface.GetQueue()->GetEncoder(), surface.GetActivePhoto().index,
                               surface.GetActiveCamera().id, surface.GetName(), surface.m_allCameras, &surface,
                               &surface);
}

bool gridrequest_send(Message message)
{
    if (!gridrequest_available() || message.IsNull())
        return false;
    return grid.datasurface->SendRequest(message, grid.datasurface->GetProcessorLocation());
}
} // namespace orvo
