// The tables' share of the 30 ms tick, inside the running program on a
// display: each tick the grid tells the item models of its changes and the
// shown views catch up and repaint (Qt's events processed once).
// - Photos: 64 photos appended and 64 updated per tick of the program (a
//   shot of a 64-camera rig arriving, announced inside the tick as the grid's
//   update announces it) with 1k, 10k and 50k photos already known, into the photo
//   table and the recent-photos list side by side in one window, beside a
//   bare QTableView over the same photo model in a window of the same size;
//   and the time to open the table and the list over them.
// - Cameras: 64 cameras each changing their state and a setting on every
//   tick, in the camera table, beside a bare QTableView over the camera model.
// Each row prints the median and largest tick of ours and of the bare view
// (rounds of ticks in turns, alternating which side goes first; medians of
// the rounds), their ratio and the period. Goal: at 64 cameras and 10k
// photos a tick stays within the 30 ms period and within 1.5 times the bare
// view. LUMIVANE_BENCH_QUICK=1 runs 1k photos and two short rounds a side.
// - A give-back: another computer's half of 20k, 50k, 100k and 200k photos
//   (quick: 2k, 5k) turned Deleted and given back past a budget
//   (bench_giveback.h), in three layouts of the table, with the photo table
//   and the recent-photos list shown side by side, Deleted photos hidden
//   (as the table starts) or shown (its "Show hidden photos" checked: the
//   rows that go are the table's own), the views opened once the photos are
//   Deleted. Printed: the longest program tick that gave records back
//   (longest_tick_ms; all of them: total_ms, ticks, at most 400; the
//   records given back, the Deleted ones still there and whether it
//   finished) beside the longest tick of the same window with nothing to
//   do (quiet_tick_ms) and the same records taken out of a std::vector
//   (vector_remove_ms); the tick of the Deleted words, before the views
//   opened (deleted_tick_ms); and whether every view then holds exactly the
//   grid's rows (views_match). Goal: every tick of a give-back within the
//   30 ms period, at any number of photos.
#include "bench_giveback.h"
#include "bench_interleaved.h"

#include "app/app_application.h"
#include "app/app_lumivane.h"
#include "app/app_models.h"
#include "app/tables/tables_camera.h"
#include "app/tables/tables_photo.h"
#include "app/tables/tables_photolist.h"
#include "gui/gui_session.h"
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_client.h"
#include "orvo/grid/grid_photo.h"
#include "orvo/grid/grid_property.h"
#include "orvo/grid/grid_state.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QSortFilterProxyModel>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace orvo;
using clock_type = std::chrono::steady_clock;

namespace
{
const int PER_TICK = 64; // photos a tick brings, cameras that change each tick
const int WIDTH = 1100;
const int HEIGHT = 600;

bool quick()
{
    const char* value = std::getenv("LUMIVANE_BENCH_QUICK");
    return value && *value && *value != '0';
}

using bench_reference::median;

double largest(const std::vector<double>& values)
{
    return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
}

// The views catch up and repaint: what the program's tick leaves to Qt.
void settle()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// One window holding the views side by side, as the main window holds a
// tab and a dock.
std::unique_ptr<QWidget> window_of(std::initializer_list<QWidget*> views)
{
    std::unique_ptr<QWidget> window(new QWidget);
    QHBoxLayout* layout = new QHBoxLayout(window.get());
    for (QWidget* view : views)
        layout->addWidget(view, view == *views.begin() ? 4 : 1);
    return window;
}

bool show(QWidget* widget)
{
    widget->resize(WIDTH, HEIGHT);
    widget->show();
    const bool shown = QTest::qWaitForWindowExposed(widget, 5000);
    settle();
    return shown;
}

// Runs `ticks` ticks of `work` followed by the views' catching up, each
// timed whole; milliseconds per tick.
std::vector<double> time_ticks(int ticks, const std::function<void()>& work)
{
    std::vector<double> times;
    for (int i = 0; i < ticks; ++i)
    {
        const auto start = clock_type::now();
        work();
        settle();
        times.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - start).count());
    }
    return times;
}

// The ticks timed with our views and with the reference, in rounds that
// alternate which side goes first.
struct rounds_t
{
    std::vector<double> ours; // every tick, milliseconds
    std::vector<double> bare;
    bench_reference::interleaved_t medians; // of the rounds' median ticks
    double open_ms = 0.0; // our views opened and shown, the last time
    bool shown = true;    // every window showed
};

// One round: the window made, shown, `ticks` ticks timed, and gone; the
// median tick of the round, every tick appended to `into`.
double round_of(int ticks, const std::function<std::unique_ptr<QWidget>()>& make, const std::function<void()>& tick,
                std::vector<double>& into, double* open_ms, bool& shown)
{
    const auto opening = clock_type::now();
    std::unique_ptr<QWidget> window = make();
    shown = show(window.get()) && shown;
    if (open_ms)
        *open_ms = std::chrono::duration<double, std::milli>(clock_type::now() - opening).count();
    const std::vector<double> times = time_ticks(ticks, tick);
    into.insert(into.end(), times.begin(), times.end());
    window.reset();
    settle();
    return median(times);
}

// Rounds of ours and of the reference in turns.
rounds_t compare(const std::function<std::unique_ptr<QWidget>()>& ours,
                 const std::function<std::unique_ptr<QWidget>()>& bare, const std::function<void()>& tick)
{
    rounds_t rounds;
    // Few ticks a round: every photo tick adds 64 photos for good (a grid
    // never forgets a photo), and the count should stay near the one asked for.
    const int ticks = quick() ? 4 : 6;
    rounds.medians = bench_reference::interleave(
        quick() ? 2 : 4, [&] { return round_of(ticks, ours, tick, rounds.ours, &rounds.open_ms, rounds.shown); },
        [&] { return round_of(ticks, bare, tick, rounds.bare, nullptr, rounds.shown); });
    return rounds;
}

// A bare table over the model, in a window of the same size as ours.
std::unique_ptr<QWidget> bare_table(QAbstractItemModel* model)
{
    QTableView* table = new QTableView;
    table->setModel(model);
    return window_of({table});
}

// Our median and largest tick beside the reference's, and the period.
void report(benchmark::State& state, const rounds_t& rounds)
{
    if (!rounds.shown)
        state.SkipWithError("a window was not shown");
    state.counters["tick_ms"] = rounds.medians.ours;
    state.counters["tick_max_ms"] = largest(rounds.ours);
    state.counters["bare_tick_ms"] = rounds.medians.reference;
    state.counters["bare_tick_max_ms"] = largest(rounds.bare);
    state.counters["of_bare_x"] = rounds.medians.ratio;
    state.counters["period_ms"] = APP_TICK_MILLISECONDS;
}

// --- photos --------------------------------------------------------------------------------------------
u64 photo_serial = 0;
std::vector<gridphoto_t*> recent; // the photos of the last tick, updated in the next

gridphoto_t* new_photo()
{
    const std::string key = "bench-photo-" + std::to_string(photo_serial++);
    gridphoto_t* photo = grid_find_photo(string_make(key.data(), key.size()));
    if (!photo)
        return nullptr;
    stringbuffer_set(photo->computed_name, ("LVP_" + std::to_string(photo_serial) + ".JPG").c_str());
    photo->location = GRIDPHOTO_LOCATION_CAMERA;
    photo->is_image = true;
    return photo;
}

// A shot of the rig: 64 photos known, and last tick's 64 saved.
void photo_tick()
{
    for (gridphoto_t* photo : recent)
    {
        photo->location = GRIDPHOTO_LOCATION_LOCAL_DISK;
        photo->is_local = true;
        photo->width = 6000;
        photo->height = 4000;
        photo->filesize = 24u << 20;
        grid_notify_photo_updated(photo);
    }
    recent.clear();
    for (int i = 0; i < PER_TICK; ++i)
        if (gridphoto_t* photo = new_photo())
        {
            grid_notify_photo_updated(photo);
            recent.push_back(photo);
        }
}

// The shot inside a tick of the program, where the grid's update announces
// photos: the photo model turns a tick's photos into rows at its end.
void photo_program_tick(Application* application)
{
    const QMetaObject::Connection shot = QObject::connect(application, &Application::tickBegin, photo_tick);
    application->handleUpdate();
    QObject::disconnect(shot);
}

void fill_photos(u64 count)
{
    while (grid_num_photos() < count)
        if (!new_photo())
            break;
    recent.clear();
    settle();
}

void BM_PhotoTick(benchmark::State& state)
{
    Lumivane* app = lumivane_gui::Session();
    if (!app || !app->photoModel)
    {
        state.SkipWithError("no program");
        return;
    }
    const u64 known = static_cast<u64>(state.range(0));
    rounds_t rounds;
    u64 first = 0;
    for (auto _ : state)
    {
        fill_photos(known);
        first = grid_num_photos();
        // The table and the list opened over the photos already known.
        const bool behind = state.range(1) != 0;
        rounds = compare(
            [behind] {
                QWidget* table = new PhotoDBWidget(nullptr);
                if (behind)
                {
                    QTabWidget* tabs = new QTabWidget;
                    tabs->addTab(new QWidget, QStringLiteral("Display"));
                    tabs->addTab(table, QStringLiteral("Photos"));
                    table = tabs;
                }
                return window_of({table, new PhotoList(nullptr)});
            },
            [app] { return bare_table(app->photoModel); }, [app] { photo_program_tick(app); });
    }
    report(state, rounds);
    // Known when the rounds began and when they ended: each tick adds 64.
    state.counters["photos_first"] = static_cast<double>(first);
    state.counters["photos_last"] = static_cast<double>(grid_num_photos());
    state.counters["table_behind_a_tab"] = static_cast<double>(state.range(1));
    state.counters["open_ms"] = rounds.open_ms;
}

// --- cameras -------------------------------------------------------------------------------------------
std::vector<gridcamera_t*> cameras;
int camera_round = 0;

bool make_cameras()
{
    const char* const values[] = {"4.5", "5", "5.6", "6.3", "8"};
    while (cameras.size() < static_cast<size_t>(PER_TICK))
    {
        const std::string key = "Bench|Rig|" + std::to_string(cameras.size());
        gridcamera_t* camera = grid_find_camera(string_make(key.data(), key.size()));
        if (!camera)
            return false;
        stringbuffer_set(camera->name, ("RIG " + std::to_string(cameras.size())).c_str());
        stringbuffer_set(camera->make, "Bench");
        stringbuffer_set(camera->model, "Rig");
        camera->status = GRIDCAMERA_STATUS_READY;
        for (gridproperty_t& property : camera->properties.properties)
        {
            for (const char* value : values)
                stringarray_append(property.range, string_make(value));
            property.is_writeable = true;
            gridproperty_update_value(property);
        }
        cameras.push_back(camera);
    }
    return true;
}

// Every camera changes its battery, batch number and two settings.
void camera_tick()
{
    ++camera_round;
    for (gridcamera_t* camera : cameras)
    {
        camera->battery_level = 100 - camera_round % 100;
        camera->powersource = GRIDCAMERA_POWERSOURCE_BATTERY;
        gridcamera_compute_power_description(camera);
        camera->batch_num = camera_round;
        u32 mask = 0;
        for (gridproperty_type_t type : {GRIDPROPERTY_APERTURE, GRIDPROPERTY_ISO})
        {
            gridproperty_t& property = camera->properties.properties[type];
            property.value_index = static_cast<u64>(camera_round) % property.range.strings.count;
            gridproperty_update_value(property);
            mask |= gridproperty_value_bit(type);
        }
        grid_notify_camera_updated(camera);
        grid_notify_property_updated(camera, mask);
    }
}

void BM_CameraTick(benchmark::State& state)
{
    Lumivane* app = lumivane_gui::Session();
    if (!app || !app->cameraModel || !make_cameras())
    {
        state.SkipWithError("no program or no cameras");
        return;
    }
    settle();
    rounds_t rounds;
    for (auto _ : state)
        rounds = compare([] { return window_of({new CameraDBWidget(nullptr)}); },
                         [app] { return bare_table(app->cameraModel); }, camera_tick);
    report(state, rounds);
    state.counters["cameras"] = static_cast<double>(cameras.size());
}

// --- a give-back ----------------------------------------------------------------------------------------
// Whether the proxy holds exactly the model's rows that its filter passes,
// each once.
bool proxy_matches(QSortFilterProxyModel* proxy, bool hidden_shown)
{
    QAbstractItemModel* source = proxy->sourceModel();
    int passing = 0;
    for (int r = 0; r < source->rowCount(); ++r)
    {
        const QString location = source->index(r, 0).data().toString();
        passing += hidden_shown || !(location.startsWith('D') || location.startsWith('H'));
    }
    if (proxy->rowCount() != passing)
        return false;
    std::vector<bool> seen(static_cast<size_t>(source->rowCount()), false);
    for (int r = 0; r < proxy->rowCount(); ++r)
    {
        const QModelIndex mapped = proxy->mapToSource(proxy->index(r, 0));
        if (!mapped.isValid() || seen[static_cast<size_t>(mapped.row())])
            return false;
        seen[static_cast<size_t>(mapped.row())] = true;
    }
    return true;
}

// Every photo of the table taken out (untimed): the photos the rows before
// left would stand among the rows timed.
void empty_table()
{
    std::vector<gridphoto_t*> photos;
    for (u64 i = 0; i < grid_num_photos(); ++i)
        photos.push_back(grid_get_photo(i));
    recent.clear();
    grid_remove_photos(photos.data(), photos.size());
    settle();
}

void BM_GiveBackTick(benchmark::State& state)
{
    Lumivane* app = lumivane_gui::Session();
    if (!app || !app->photoModel)
    {
        state.SkipWithError("no program");
        return;
    }
    const u64 photos = static_cast<u64>(state.range(0));
    const bench_giveback::layout_t layout = static_cast<bench_giveback::layout_t>(state.range(1));
    const bool hidden_shown = state.range(2) != 0;
    state.SetLabel(bench_giveback::layout_name(layout));
    const auto tick = [app] {
        app->handleUpdate();
        settle();
    };
    bench_giveback::giveback_t result;
    bool matches = false;
    bool shown = false;
    for (auto _ : state)
    {
        empty_table();
        bench_giveback::rig_t rig;
        if (!bench_giveback::fill(rig, photos, layout, tick))
        {
            state.SkipWithError("the photos were not all taken");
            return;
        }
        // Opened once the photos are Deleted: each Deleted word a view
        // shows costs its filters a pass over all of their rows, which at
        // 200k photos would take the benchmark hours.
        PhotoDBWidget* table = nullptr;
        PhotoList* list = nullptr;
        std::unique_ptr<QWidget> window;
        result = bench_giveback::give_back(rig, tick, [&] {
            table = new PhotoDBWidget(nullptr);
            list = new PhotoList(nullptr);
            table->showHiddenPhotos(hidden_shown);
            window = window_of({table, list});
            shown = show(window.get());
        });
        matches = app->photoModel->rowCount() == static_cast<int>(grid_num_photos()) &&
                  proxy_matches(table->proxy(), hidden_shown) && proxy_matches(list->proxy(), false);
        window.reset();
        settle();
        bench_giveback::clear(rig, tick);
    }
    if (!shown)
        state.SkipWithError("a window was not shown");
    bench_giveback::report(state, result);
    state.counters["views_match"] = matches ? 1 : 0;
}

// The photos in the table, the layout, and the Deleted rows hidden (0) or
// shown (1).
void giveback_sizes(benchmark::internal::Benchmark* bench)
{
    bench->ArgNames({"photos", "layout", "hidden_shown"});
    for (i64 count : bench_giveback::photo_counts(quick()))
        for (i64 layout : {bench_giveback::LAYOUT_CONTIGUOUS, bench_giveback::LAYOUT_SHOTS,
                           bench_giveback::LAYOUT_ALTERNATE})
            for (i64 hidden_shown : {0, 1})
                bench->Args({count, layout, hidden_shown});
}

// The photos known first, and the table shown (0) or behind a tab (1). The
// count only grows, by a few thousand a row: the table behind a tab is
// measured after the shown one at 10k and 50k photos.
void photo_sizes(benchmark::internal::Benchmark* bench)
{
    bench->ArgNames({"photos", "behind"});
    if (quick())
    {
        bench->Args({1000, 0})->Args({1000, 1});
        return;
    }
    bench->Args({1000, 0})->Args({10000, 0})->Args({10000, 1})->Args({50000, 0})->Args({50000, 1});
}

BENCHMARK(BM_CameraTick)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhotoTick)->Apply(photo_sizes)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GiveBackTick)->Apply(giveback_sizes)->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // The program without cameras: the grid's records are the benchmark's.
    lumivane_gui::SessionSettings settings;
    settings.simulated = false;
    if (!lumivane_gui::StartSession(settings))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    lumivane_gui::EndSession();
    benchmark::Shutdown();
    return 0;
}
