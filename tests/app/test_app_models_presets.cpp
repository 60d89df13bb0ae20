// The camera presets' table model over the real registry: Qt's model tester
// while presets come and go, rows that read the right preset from the moment
// a removal ends (the registry lets the preset go only after telling its
// observers), two models side by side, and the column table.
#include "app/app_models_presets.h"

#include "app_models_fixture.h"

#include "support/support_log_capture.h"
#include "support/support_text.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace
{
using namespace orvo;
using lumivane_app_test::ModelTesters;
using lumivane_test::S;

struct PresetsModel : ::testing::Test
{
    lumivane_test::LogCapture log;

    void SetUp() override
    {
        stringid_library_initialise();
        presets_initialise();
    }
    void TearDown() override
    {
        presets_release();
        stringid_library_release();
    }

    static camerapreset_t* Add(const char* name, const char* aperture = "")
    {
        camerapreset_t* preset = presets_find(S(name));
        if (preset)
            stringbuffer_set(preset->aperture, aperture);
        return preset;
    }
    static QStringList Names(const QAbstractItemModel& model)
    {
        QStringList names;
        for (int r = 0; r < model.rowCount(); ++r)
            names << model.index(r, 0).data().toString();
        return names;
    }
};

TEST_F(PresetsModel, RowsFollowTheRegistryThroughAdditionsAndRemovals)
{
    Add("Studio");
    CameraPresetsModel model;
    CameraPresetsModel second; // each user of presets has its own model
    ModelTesters testers({&model, &second});
    EXPECT_EQ(model.rowCount(), 1);

    Add("Outdoor");
    Add("Night");
    Add("Macro");
    ASSERT_EQ(Names(model), QStringList({"Studio", "Outdoor", "Night", "Macro"}));

    // What a view reads while the removal ends must already be the table
    // without the preset.
    QStringList seen_at_end;
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [&] { seen_at_end = Names(model); });
    const struct
    {
        const char* name;
        const char* remove;
        int row;
        QStringList after;
    } cases[] = {
        {"the second: the rows behind move up", "Outdoor", 1, {"Studio", "Night", "Macro"}},
        {"the last", "Macro", 2, {"Studio", "Night"}},
        {"the first", "Studio", 0, {"Night"}},
        {"the only one", "Night", 0, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        seen_at_end.clear();
        presets_remove(presets_find(S(c.remove)));
        ASSERT_EQ(removed.count(), 1);
        EXPECT_EQ(removed[0][1].toInt(), c.row);
        EXPECT_EQ(removed[0][2].toInt(), c.row);
        EXPECT_EQ(seen_at_end, c.after);
        EXPECT_EQ(Names(model), c.after);
        EXPECT_EQ(Names(second), c.after);
        EXPECT_EQ(model.rowCount(), static_cast<int>(presets_num()));
    }

    // A new preset after removals lands at the end and reads as itself.
    Add("Portrait", "f/2.8");
    Add("Landscape", "f/8");
    presets_remove(presets_find(S("Portrait")));
    Add("Product", "f/11");
    EXPECT_EQ(Names(model), QStringList({"Landscape", "Product"}));
    EXPECT_EQ(model.index(1, 1).data().toString(), QString("f/11"));
    EXPECT_EQ(model.index(1, 0).data(Qt::UserRole).value<camerapreset_t*>(), presets_get(1));
    // A table's cells have no children.
    EXPECT_EQ(model.rowCount(model.index(0, 0)), 0);
    EXPECT_EQ(testers.Failures(), std::vector<std::string>{});
}

TEST_F(PresetsModel, ColumnsAreTheNameAndTheElevenValuesInPresetOrder)
{
    camerapreset_t* preset = Add("Studio");
    const char* const values[11] = {"f/5.6", "1/125", "100", "+0.3", "RAW", "Spot", "Daylight",
                                    "AF-S", "Single", "Card", "Off"};
    for (int i = 0; i < 11; ++i)
        stringbuffer_set(preset->*camerapreset_values[i].member, values[i]);
    CameraPresetsModel model;
    const char* const headers[12] = {"Name",          "Aperture",     "Shutter Speed", "ISO",
                                     "Exposure +/-",  "Quality",      "Metering Mode", "White Balance",
                                     "Focus Mode",    "Drive Mode",   "Storage",       "Mirror Lockup"};
    ASSERT_EQ(model.columnCount(), 12);
    EXPECT_EQ(model.index(0, 0).data().toString(), QString("Studio"));
    for (int c = 0; c < 12; ++c)
    {
        SCOPED_TRACE(headers[c]);
        EXPECT_EQ(model.headerData(c, Qt::Horizontal).toString(), QString(headers[c]));
        if (c > 0)
        {
            EXPECT_EQ(model.index(0, c).data().toString(), QString(values[c - 1]));
        }
        EXPECT_EQ(model.index(0, c).data(Qt::TextAlignmentRole).toInt(), 129);
        EXPECT_FALSE(model.index(0, c).data(Qt::DecorationRole).isValid());
        EXPECT_FALSE(model.flags(model.index(0, c)).testFlag(Qt::ItemIsEditable));
    }
    EXPECT_FALSE(model.headerData(0, Qt::Vertical).isValid());
    EXPECT_FALSE(model.headerData(12, Qt::Horizontal).isValid());
    EXPECT_FALSE(model.index(1, 0).data().isValid());

    // The module's update announcement repaints the whole row.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.presetUpdated(preset);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex(), model.index(0, 0));
    EXPECT_EQ(changed[0][1].toModelIndex(), model.index(0, 11));
}
} // namespace
