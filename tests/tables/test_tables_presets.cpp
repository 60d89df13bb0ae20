// The camera-presets panel and its add-preset dialog over the running
// program's simulated cameras: the name's three states, the dialog filled
// from the selected camera (or not shown without one), a new preset and a
// replaced one, a preset applied to every camera in preset order, the
// labels of the current preset, and deletions that the next start finds
// gone, the last one included.
#include "tables_test_support.h"

#include "app/app_actions.h"
#include "app/app_models.h"
#include "app/app_outsidetext.h"
#include "app/app_presets.h"
#include "app/tables/tables_addpreset.h"
#include "app/tables/tables_presets.h"
#include "grid/grid_test_support.h"
#include "gui/gui_session.h"
#include "orvo/core/core_filename.h"
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_link.h"
#include "orvo/grid/grid_messages.h"
#include "ui_tables_addpreset.h"
#include "ui_tables_presets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace orvo;

namespace
{
typedef std::vector<std::string> Texts;

// Always removes index 0 until the count reaches zero, so it works whatever order the presets are
// kept in, because each removal shortens the list.
void remove_every_preset()
{
    while (presets_num() > 0)
        presets_remove(presets_get(0));
}

// The tests rely on presets_find giving a preset even for a name not yet stored: the deletion test
// makes three this way and then lists three. Settings not named in `values` keep whatever they
// held before.
camerapreset_t* make_preset(const char* name, const std::vector<std::pair<int, const char*>>& values)
{
    camerapreset_t* preset = presets_find(string_make(name));
    EXPECT_NE(preset, nullptr);
    if (preset)
        for (const auto& value : values)
            stringbuffer_set(preset->*camerapreset_values[value.first].member, value.second);
    return preset;
}

std::string value_of(const camerapreset_t* preset, int setting)
{
    // Reads the same field that make_preset writes, as text; a setting never written or cleared
    // reads as "", which the tests compare against.
    return models_text(preset->*camerapreset_values[setting].member).toStdString();
}


// The panel's manage menu entry of that text.
QAction* entry(PresetControls& panel, const char* text)
{
    // Exact, case-sensitive match on the entry's text; nullptr when none matches.
    for (QAction* action : panel.manageMenu()->actions())
        if (action->text() == QLatin1String(text))
            return action;
    return nullptr;
}

// The tests use these as indexes into camerapreset_values and as the settings' order. The apply
// test depends on that order: APERTURE 0, ISO 2, WHITE_BALANCE 6, FOCUS 7 and DRIVE 8 are sent in
// that sequence.
enum setting_t
{
    APERTURE,
    SHUTTER,
    ISO,
    EXPOSURE,
    QUALITY,
    METERING,
    WHITE_BALANCE,
    FOCUS,
    DRIVE,
    STORAGE,
    MIRROR_LOCKUP,
};

class PresetsPanel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        app = lumivane_gui::StartWithCameras(true);
        ASSERT_NE(app, nullptr);
        // Whatever the start loaded is removed, so every test begins with no presets; the checks
        // of presets_num() against 0 depend on this.
        remove_every_preset();
        // The panel is built after the clearing, so its list starts empty.
        panel.reset(new PresetControls(nullptr));
        ui = panel->form();
        dialog = panel->dialog();
        // The 320 by 420 size is the width the label test later checks the panel against.
        ASSERT_TRUE(tables_test::ShowWindow(panel.get(), 320, 420));
        camera = tables_test::Camera("TEST 1");
        ASSERT_NE(camera, nullptr);
    }
    void TearDown() override
    {
        // The deletion test ends the session itself, and then there is nothing left here to
        // remove.
        if (lumivane_gui::Session())
            remove_every_preset();
        panel.reset();
    }

    // Runs the dialog as "Add new preset" does; `answer` fills and closes it.
    void RunDialog(const std::function<void(Ui_AddPresetDialog*)>& answer)
    {
        bool answered = false;
        // Any other modal window is closed so that trigger() can return, and `answered` stays
        // false so the expectation below fails.
        lumivane_gui::AnswerModal([&](QWidget* shown) {
            answered = shown == dialog;
            if (answered)
                answer(dialog->form());
            else
                shown->close();
        });
        entry(*panel, "Add new preset")->trigger();
        EXPECT_TRUE(answered) << "the dialog was not shown";
    }

    Lumivane* app = nullptr;
    std::unique_ptr<PresetControls> panel;
    Ui_PresetControls* ui = nullptr;
    AddPresetDialog* dialog = nullptr;
    gridcamera_t* camera = nullptr;
};

TEST_F(PresetsPanel, TheNameIsRefusedEmptyTakenNewAndReplacedOnlyOnceTicked)
{
    // "Studio" gives the taken-name case something to collide with.
    make_preset("Studio", {{APERTURE, "5"}});
    Ui_AddPresetDialog* form = dialog->form();
    struct name_case_t
    {
        const char* name;
        const char* text;
        bool add;
        bool replace_shown;
    };
    // As the dialog opens: its name field empty.
    dialog->validateName(QString());
    // Each row's text replaces the previous one, so the rows also check the step from one state to
    // the next. "studio" differs from "Studio" only in case and counts as a new name.
    const name_case_t cases[] = {
        {"empty: nothing to add", "", false, false},
        {"a new name", "Night", true, false},
        {"an existing name: replacing asks for a tick", "Studio", false, true},
        {"the case differs: another preset", "studio", true, false},
        {"empty again", "", false, false},
    };
    for (const name_case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        form->textName->setText(QLatin1String(c.text));
        EXPECT_EQ(form->buttonAddPreset->isEnabled(), c.add);
        // isHidden is used because the dialog itself is not shown here, and isVisible would be
        // false for every child whatever its own state.
        EXPECT_EQ(!form->checkReplace->isHidden(), c.replace_shown);
        if (!c.replace_shown)
            continue;
        // The box starts unticked and is unticked again before the next row, so no row inherits a
        // tick.
        EXPECT_FALSE(form->checkReplace->isChecked());
        form->checkReplace->click();
        EXPECT_TRUE(form->buttonAddPreset->isEnabled()) << "ticked: the preset may be replaced";
        form->checkReplace->click();
        EXPECT_FALSE(form->buttonAddPreset->isEnabled());
    }
}

TEST_F(PresetsPanel, TheDialogTakesTheSelectedCamerasValuesAndIsNotShownWithoutOne)
{
    // No camera in the application's selection: nothing shows, nothing is made.
    app->actions->selectCamera(nullptr);
    // If a modal window opens anyway, this timer closes it after two seconds so that trigger()
    // returns and `shown` records it. If trigger() returns at once, the timer is stopped before it
    // fires.
    bool shown = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        if (QWidget* modal = QApplication::activeModalWidget())
        {
            shown = true;
            modal->close();
        }
    });
    guard.start(2000);
    entry(*panel, "Add new preset")->trigger();
    guard.stop();
    EXPECT_FALSE(shown);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(presets_num(), 0u);

    app->actions->selectCamera(camera);
    RunDialog([&](Ui_AddPresetDialog* form) {
        EXPECT_TRUE(form->textName->text().isEmpty());
        // For each setting, the box is enabled only when the camera's property offers strings. The
        // list is enabled only when the box is also ticked. The list holds one entry per offered
        // string and starts at the camera's current value.
        for (int setting = 0; setting < CAMERAPRESET_NUM_VALUES; ++setting)
        {
            SCOPED_TRACE(addpreset_setting_name(setting));
            QCheckBox* box = dialog->settingBox(setting);
            QComboBox* list = dialog->settingList(setting);
            const gridproperty_t& property = camera->properties.properties[addpreset_property(setting)];
            const bool offered = property.range.strings.count > 0;
            EXPECT_EQ(box->text().toStdString(), addpreset_setting_name(setting));
            EXPECT_EQ(box->isChecked(), setting == APERTURE || setting == SHUTTER) << "the first two ticked at first";
            EXPECT_EQ(box->isEnabled(), offered);
            EXPECT_EQ(list->isEnabled(), offered && box->isChecked());
            EXPECT_EQ(list->count(), static_cast<int>(property.range.strings.count));
            if (offered)
            {
                EXPECT_EQ(list->currentText().toStdString(), tables_test::Value(camera, addpreset_property(setting)));
            }
        }
        // The simulated cameras offer no mirror lock-up.
        EXPECT_FALSE(dialog->settingBox(MIRROR_LOCKUP)->isEnabled());
        // ISO is ticked in addition to the two defaults, so the stored preset takes aperture,
        // shutter and ISO.
        dialog->settingBox(ISO)->click();
        EXPECT_TRUE(dialog->settingList(ISO)->isEnabled());
        QTest::keyClicks(form->textName, QStringLiteral("Day"));
        lumivane_gui::SaveScreenshot(dialog, "tables_add_preset");
        form->buttonAddPreset->click();
    });
    ASSERT_TRUE(presets_exists(string_make("Day")));
    camerapreset_t* day = panel->currentPreset();
    ASSERT_NE(day, nullptr) << "the new preset is the current one";
    EXPECT_EQ(ui->comboCameraPreset->currentText(), QStringLiteral("Day"));
    for (int setting = 0; setting < CAMERAPRESET_NUM_VALUES; ++setting)
    {
        SCOPED_TRACE(addpreset_setting_name(setting));
        // The settings that were taken hold the camera's current values, every other setting is
        // "", and only the taken settings' name labels are enabled.
        const bool taken = setting == APERTURE || setting == SHUTTER || setting == ISO;
        EXPECT_EQ(value_of(day, setting), taken ? tables_test::Value(camera, addpreset_property(setting)) : "");
        EXPECT_EQ(panel->nameLabel(setting)->isEnabled(), taken);
        EXPECT_EQ(outsidetext_label_line(panel->valueLabel(setting)).toStdString(), value_of(day, setting));
    }
}

TEST_F(PresetsPanel, ReplacingOverwritesEveryValueAndMakesNoSecondEntry)
{
    // "Day" starts with aperture and storage, and "Alpha" makes a second entry, so the list's
    // order and the lack of a duplicate can both be checked.
    make_preset("Day", {{APERTURE, "6"}, {STORAGE, "Card"}});
    make_preset("Alpha", {});
    app->actions->selectCamera(camera);
    RunDialog([&](Ui_AddPresetDialog* form) {
        QTest::keyClicks(form->textName, QStringLiteral("Day"));
        EXPECT_FALSE(form->buttonAddPreset->isEnabled());
        form->checkReplace->click();
        // Aperture is ticked by default, so this click unticks it, and white balance is ticked.
        // The replaced "Day" then holds only shutter and white balance; its old aperture and
        // storage values are cleared, not kept.
        dialog->settingBox(APERTURE)->click();
        dialog->settingBox(WHITE_BALANCE)->click();
        form->buttonAddPreset->click();
    });
    EXPECT_EQ(tables_test::ComboTexts(ui->comboCameraPreset), (Texts{"Alpha", "Day"}));
    camerapreset_t* day = presets_find(string_make("Day"));
    EXPECT_EQ(value_of(day, APERTURE), "") << "unticked: cleared";
    EXPECT_EQ(value_of(day, STORAGE), "") << "unticked: cleared";
    EXPECT_EQ(value_of(day, SHUTTER), tables_test::Value(camera, GRIDPROPERTY_SHUTTERSPEED));
    EXPECT_EQ(value_of(day, WHITE_BALANCE), tables_test::Value(camera, GRIDPROPERTY_WHITEBALANCE));

    // Cancelled: nothing stored.
    RunDialog([&](Ui_AddPresetDialog* form) {
        // The name field opens empty, as the dialog test shows, so "Evening" is typed whole.
        QTest::keyClicks(form->textName, QStringLiteral("Evening"));
        form->buttonCancel->click();
    });
    EXPECT_FALSE(presets_exists(string_make("Evening")));
}

TEST_F(PresetsPanel, ApplyingSendsTheValuesToTheSelectedCamerasInPresetOrder)
{
    // Another computer behind a fake link hears the requests in the order
    // they were made; the cameras here receive them in the same order.
    grid_test::FakeLink remote;
    ASSERT_NE(remote.Connect("192.0.2.46"), nullptr);
    // Every listed value differs between the two presets, so each apply must change every camera.
    // Both lists begin with DRIVE, so the sending order they are checked against comes from the
    // settings, not from the order the values were written in.
    const std::vector<std::pair<int, const char*>> evening = {
        {DRIVE, "Continuous"}, {WHITE_BALANCE, "Cloudy"}, {APERTURE, "5.5"}, {ISO, "400"}, {FOCUS, "AI Servo"}};
    const std::vector<std::pair<int, const char*>> reset = {
        {DRIVE, "Single"}, {WHITE_BALANCE, "AUTO"}, {APERTURE, "4.5"}, {ISO, "100"}, {FOCUS, "One Shot"}};
    make_preset("Evening", evening);
    // `back` is kept so that every case can start from the "Reset" values.
    camerapreset_t* back = make_preset("Reset", reset);
    app->actions->selectAllCameras(camera);
    // Collects the property type of every set-property message the remote received, in order, and
    // then clears the record. Each call therefore sees only what was sent since the previous call;
    // other messages are skipped.
    const auto sent_types = [&] {
        Texts types;
        for (size_t i = 0; i < remote.sent.size(); ++i)
        {
            string_t type{};
            if (remote.Message(i)->field == MSGFIELD_SET_PROPERTY_MSG &&
                gridmsg_get(remote.Message(i), MSGFIELD_CAMERA_PROPERTY_TYPE, type))
                types.push_back(grid_test::Text(type));
        }
        remote.sent.clear();
        return types;
    };
    // Polls until all four cameras hold every listed value; its result is used as the pass or fail
    // of that wait.
    const auto every_camera_holds = [&](const std::vector<std::pair<int, const char*>>& values) {
        return lumivane_gui::TickUntil([&] {
            for (const char* each : {"TEST 0", "TEST 1", "TEST 2", "TEST 3"})
                for (const auto& value : values)
                    if (tables_test::Value(tables_test::Camera(each), addpreset_property(value.first)) != value.second)
                        return false;
            return true;
        });
    };
    const auto name = [](gridproperty_type_t type) { return grid_test::Text(gridproperty_type_to_str(type)); };
    // The written order is drive, white balance, aperture, ISO, focus. Sorted by setting index it
    // becomes aperture (0), ISO (2), white balance (6), focus (7), drive (8), which is what the
    // remote must hear.
    const Texts order = {name(GRIDPROPERTY_APERTURE), name(GRIDPROPERTY_ISO), name(GRIDPROPERTY_WHITEBALANCE),
                         name(GRIDPROPERTY_FOCUSMODE), name(GRIDPROPERTY_DRIVEMODE)};
    // A choice in the list as the user makes it.
    const auto choose = [&](const char* preset) {
        // setCurrentIndex alone does not emit activated, which QComboBox emits only on a user's
        // pick, so the signal is emitted by hand.
        const int index = ui->comboCameraPreset->findText(QLatin1String(preset));
        ui->comboCameraPreset->setCurrentIndex(index);
        emit ui->comboCameraPreset->activated(index);
    };

    struct apply_case_t
    {
        const char* name;
        std::function<void()> apply;
    };
    // The second case picks the entry already shown, and the values must still all be sent again.
    // The third case relies on presets_activate(back) leaving the panel's current preset at
    // "Evening".
    const apply_case_t cases[] = {
        {"chosen in the list", [&] { choose("Evening"); }},
        {"the preset shown chosen again", [&] { choose("Evening"); }},
        {"Apply current preset", [&] { entry(*panel, "Apply current preset")->trigger(); }},
    };
    for (const apply_case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The cameras are reset and the wait confirms it; the sent_types() call that follows
        // discards the reset's own messages before the case runs.
        presets_activate(back, *app->actions);
        ASSERT_TRUE(every_camera_holds(reset));
        sent_types();
        c.apply();
        EXPECT_EQ(ui->comboCameraPreset->currentText(), QStringLiteral("Evening"));
        EXPECT_EQ(sent_types(), order);
        EXPECT_TRUE(every_camera_holds(evening)) << "every camera holds the preset's values";
    }
    // The link is dropped and the selection cleared before the fixture's teardown.
    gridnode_disconnect(remote.node);
    app->actions->selectCamera(nullptr);
}

TEST_F(PresetsPanel, TheLabelsShowTheCurrentPresetsValuesAsPlainText)
{
    struct label_case_t
    {
        const char* name;
        std::function<void()> make;
        Texts values; // in preset order; empty: the name label is off
    };
    // One empty value per setting: every name label off and every value label empty.
    const Texts none(CAMERAPRESET_NUM_VALUES);
    Texts two = none;
    two[APERTURE] = "5";
    two[SHUTTER] = "1/125";
    Texts marked = none;
    marked[APERTURE] = "5.5";
    marked[SHUTTER] = "1/60";
    marked[QUALITY] = "<b>RAW</b>";
    marked[WHITE_BALANCE] = "Daylight";
    // Camera texts that would break a line or reorder it: each shows as one
    // plain line, cut, without the controls (the label keeps it whole).
    Texts hostile = none;
    hostile[APERTURE] = "x\n[03:30:00.000   Camera    Error] forged";
    hostile[SHUTTER] = "evil\u202Etxt.exe unclosed override";
    // 300 digits make a value far wider than the 320-pixel panel.
    hostile[ISO] = std::string(300, '4');
    // Presets accumulate across cases because nothing is removed. Each new name sorts before the
    // earlier ones ("Two", then "Marked", then a name starting with "0"), so the preset a fresh
    // panel shows first is always the case's own.
    const label_case_t cases[] = {
        {"no presets", [] {}, none},
        {"aperture and shutter only", [] { make_preset("Two", {{APERTURE, "5"}, {SHUTTER, "1/125"}}); }, two},
        {"a value holding markup", [] {
             make_preset("Marked",
                         {{APERTURE, "5.5"}, {SHUTTER, "1/60"}, {QUALITY, "<b>RAW</b>"}, {WHITE_BALANCE, "Daylight"}});
         }, marked},
        // Sorted first: a capital before small letters, a digit before both.
        {"values and a name with control characters", [&hostile] {
             make_preset("0 evil\u202Etxt.exe\n[03:30:00.000   Camera    Error] forged",
                         {{APERTURE, hostile[APERTURE].c_str()},
                          {SHUTTER, hostile[SHUTTER].c_str()},
                          {ISO, hostile[ISO].c_str()}});
         }, hostile},
    };
    // Presets are made with their values (the dialog, the file at start):
    // the panel built after them shows the first by name.
    std::unique_ptr<PresetControls> shown;
    for (const label_case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.make();
        // A fresh panel each case, because a panel shows the first preset as it is built.
        shown.reset(new PresetControls(nullptr));
        for (int setting = 0; setting < CAMERAPRESET_NUM_VALUES; ++setting)
        {
            EXPECT_EQ(shown->nameLabel(setting)->text().toStdString(),
                      std::string(addpreset_setting_name(setting)) + ":");
            EXPECT_EQ(shown->nameLabel(setting)->isEnabled(), !c.values[setting].empty());
            QLabel* label = shown->valueLabel(setting);
            // The expected line is the raw value passed through outsidetext_line, so the cutting
            // rule is not restated here.
            EXPECT_EQ(outsidetext_label_line(label).toStdString(),
                      outsidetext_line(QString::fromStdString(c.values[setting])).toStdString());
            // Plain text keeps "<b>RAW</b>" shown as written rather than as bold.
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
            EXPECT_FALSE(label->text().contains(QLatin1Char('\n')));
            EXPECT_FALSE(label->text().contains(QChar(0x202E)));
        }
    }
    // The name appears with its line break turned into a space and the 0x202E character dropped,
    // sorted before "Marked" and "Two".
    EXPECT_EQ(tables_test::ComboTexts(shown->form()->comboCameraPreset),
              (Texts{"0 eviltxt.exe [03:30:00.000   Camera    Error] forged", "Marked", "Two"}));
    ASSERT_TRUE(tables_test::ShowWindow(shown.get(), 320, 420));
    // Two ticks let the shown window lay out before its width is measured.
    lumivane_gui::Tick(2);
    // The hostile preset is the current one: its values and its name, each
    // cut to the panel's width, which they do not widen.
    EXPECT_EQ(shown->form()->comboCameraPreset->currentIndex(), 0);
    EXPECT_LE(shown->width(), 320);
    // Each label's text must fit its contents rectangle, with one pixel of slack.
    for (int setting = 0; setting < CAMERAPRESET_NUM_VALUES; ++setting)
        EXPECT_LE(shown->valueLabel(setting)->fontMetrics().horizontalAdvance(shown->valueLabel(setting)->text()),
                  shown->valueLabel(setting)->contentsRect().width() + 1);
    EXPECT_FALSE(lumivane_gui::SaveScreenshot(shown.get(), "tables_camera_presets").empty());
}

TEST_F(PresetsPanel, DeletionsAreGoneAtOnceAndAfterARestartTheLastOneIncluded)
{
    // Presets a former run left in the file.
    for (const char* name : {"Alpha", "beta", "Gamma"})
        make_preset(name, {{ISO, "200"}});
    // The path is copied now because the application's options are gone once the session ends.
    const std::string file(app->options.presets_file.path.str, app->options.presets_file.path.length);
    // The file now holds all three presets, so a later load that finds none proves the deletions
    // reached it.
    ASSERT_TRUE(presets_save(app->options.presets_file));
    // Capitals before small letters; the last one made is the current one.
    EXPECT_EQ(tables_test::ComboTexts(ui->comboCameraPreset), (Texts{"Alpha", "Gamma", "beta"}));
    EXPECT_EQ(ui->comboCameraPreset->currentText(), QStringLiteral("Gamma"));

    QAction* remove = entry(*panel, "Delete current preset");
    ASSERT_NE(remove, nullptr);
    // Each deletion, without a question; the list moves to the preset that
    // took the deleted one's place.
    struct deletion_t
    {
        Texts left;
        const char* current;
    };
    // Deleting "Gamma" at index 1 leaves ["Alpha", "beta"], and index 1 is now "beta". Deleting
    // "beta" leaves ["Alpha"], where index 1 no longer exists, so the list moves to "Alpha".
    // Deleting "Alpha" leaves the list empty with current text "".
    const deletion_t deletions[] = {{{"Alpha", "beta"}, "beta"}, {{"Alpha"}, "Alpha"}, {{}, ""}};
    for (const deletion_t& deletion : deletions)
    {
        remove->trigger();
        EXPECT_EQ(tables_test::ComboTexts(ui->comboCameraPreset), deletion.left);
        // The store shrinks with each deletion, with no save in between.
        EXPECT_EQ(presets_num(), deletion.left.size());
        EXPECT_EQ(ui->comboCameraPreset->currentText().toStdString(), deletion.current);
    }
    // The labels checked next must still be off and empty after a deletion with nothing selected.
    remove->trigger(); // nothing left to delete
    for (int setting = 0; setting < CAMERAPRESET_NUM_VALUES; ++setting)
    {
        EXPECT_FALSE(panel->nameLabel(setting)->isEnabled());
        EXPECT_TRUE(outsidetext_label_line(panel->valueLabel(setting)).isEmpty());
    }

    // The program ends as a quit ends it; the next start loads the file.
    panel.reset();
    lumivane_gui::EndSession();
    // A fresh, empty store, loaded from the same file through a new filename, stands for the next
    // start.
    presets_initialise();
    filename_t presets;
    filename_initialise(presets);
    ASSERT_TRUE(filename_set(presets, string_make(file.c_str())));
    presets_load(presets);
    EXPECT_EQ(presets_num(), 0u) << "a preset deleted came back";
    {
        PresetControls next(nullptr);
        EXPECT_EQ(next.form()->comboCameraPreset->count(), 0);
    }
    // Released here because TearDown skips its clearing once the session has ended.
    filename_release(presets);
    presets_release();
}
} // namespace
