// The grid as the application's models see it: the four simulated cameras
// on a real "CAMERA" thread, mirrored by the grid's own local scan from the
// test queue's data surface (every camera event merged at once, as the
// controller does), one remote node behind a fake link, and a Qt
// application on the offscreen platform for the pixmaps. Also Qt's model
// tester with its complaints collected, a wall clock fixed at a chosen
// moment, and an icon source that tells entries apart by pixmap width.
#pragma once

// The camera layer has a member named "slots", which Qt (precompiled for
// these tests) defines as a keyword.
#pragma push_macro("slots")
#undef slots
#include "app/app_models.h"
#include "app_offscreen.h"

#include "camera/camera_simulated_fixture.h"
#include "grid/grid_test_support.h"
#include "orvo/core/core_time.h"
#include "orvo/grid/grid_update.h"
#include "support/support_model_testers.h"
#pragma pop_macro("slots")

#include <QApplication>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

// Failures print texts, not their bytes.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace lumivane_app_test
{
using namespace orvo;

inline QString Q(const string_t& text)
{
    return models_text(text);
}

inline std::string Text(const string_t& text)
{
    return text.str ? std::string(text.str, text.length) : std::string();
}

// Entry i of the test icon table is a pixmap i + 1 pixels wide.
inline QPixmap TestIcon(int entry)
{
    QPixmap pixmap(entry + 1, 1);
    pixmap.fill(Qt::red);
    return pixmap;
}

// The icon-table entry a decoration shows, or -1 for none.
inline int EntryOf(const QVariant& value)
{
    if (!value.isValid())
        return -1;
    return value.value<QPixmap>().width() - 1;
}

using lumivane_test::ModelTesters;

// The wall clock stands at a moment given in UTC (the tests run with
// TZ=UTC, so local time reads the same) while this lives.
class FixedWallclock
{
public:
    FixedWallclock(int year, int month, int day, int hour, int minute, int second)
    {
        setenv("TZ", "UTC", 1);
        tzset();
        std::tm fields = {};
        fields.tm_year = year - 1900;
        fields.tm_mon = month - 1;
        fields.tm_mday = day;
        fields.tm_hour = hour;
        fields.tm_min = minute;
        fields.tm_sec = second;
        m_microseconds = static_cast<i64>(timegm(&fields)) * 1000000;
        m_hooks = clock_hooks_t{nullptr, Wallclock, this};
        time_set_clock(&m_hooks);
    }
    ~FixedWallclock() { time_set_clock(nullptr); }
    FixedWallclock(const FixedWallclock&) = delete;
    FixedWallclock& operator=(const FixedWallclock&) = delete;

private:
    static i64 Wallclock(void* user) { return static_cast<FixedWallclock*>(user)->m_microseconds; }
    i64 m_microseconds = 0;
    clock_hooks_t m_hooks = {};
};

struct ModelsOnCameras : simulated_test::SimulatedCameras
{
    OffscreenApplication application;
    grid_test::FakeLink remote; // "198.51.100.9"

    void SetUp() override
    {
        SimulatedCameras::SetUp();
        ASSERT_TRUE(grid_initialise());
        models_set_icon_source(TestIcon);
    }
    void TearDown() override
    {
        models_set_icon_source(nullptr);
        grid_release();
        SimulatedCameras::TearDown();
    }

    // The four cameras connected and mirrored, the remote node linked.
    bool StartGrid()
    {
        if (!StartConnected())
            return false;
        grid_set_datasurface(*surface);
        if (!surface->AddRoute(this, Route))
            return false;
        if (!remote.Connect("198.51.100.9"))
            return false;
        return TickUntil([&] { return grid_num_cameras() == 4; });
    }
    static bool Route(void* self, const CameraEvent& event)
    {
        CameraDataSurface& surface = *static_cast<ModelsOnCameras*>(self)->surface;
        if (event.photo >= 0 && static_cast<u64>(event.photo) < surface.GetPhotos().count)
            grid_scan_local_photo(surface.GetPhotos().data[event.photo]);
        if (event.camera.index >= 0 && static_cast<u64>(event.camera.index) < surface.GetCameras().count)
            grid_scan_local_camera(surface.GetCameras().data[event.camera.index]);
        return false;
    }
    // Pumps, running the grid's tick as the application does, until done.
    bool TickUntil(const std::function<bool()>& done)
    {
        return PumpUntil([&] {
            grid_update();
            return done();
        });
    }

    gridnode_t* RemoteNode() const { return remote.node; }
    gridcamera_t* GridCamera(u64 index) { return grid_find_camera(Camera(index)); }
    bool AllDownloaded(u64 count)
    {
        if (NumPhotos() < count)
            return false;
        for (u64 i = 0; i < NumPhotos(); ++i)
            if (!Photo(i).downloaded)
                return false;
        return true;
    }
    std::vector<std::string> RangeOf(u64 camera, CameraProperty::Type type)
    {
        std::vector<std::string> names;
        const camerarange_t& range = surface->GetSettings().data[camera]->GetRange(type);
        for (u64 i = 0; i < range.names.count; ++i)
            names.push_back(Text(range.names.data[i]));
        return names;
    }
};
} // namespace lumivane_app_test
