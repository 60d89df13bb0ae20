// Extra display windows in the running program: the title taken when the
// window is made, F2 and Esc, two windows with displays of their own, a
// full-screen screenshot, and fifty opened and closed leaving nothing of
// theirs behind (views and their contexts, display widgets, grid observers,
// image and font clients).
#include "display_test_support.h"

#include "app/app_logic.h"
#include "app/display/display_dialog.h"
#include "app/display/display_glwidget.h"
#include "app/display/display_widget.h"
#include "gui/gui_session.h"
#include "orvo/core/core_msghub.h"
#include "orvo/core/core_string_qt.h"
#include "orvo/grid/grid_state.h"
#include "ui_display_dialog.h"
#include "ui_display_widget.h"

#include <QApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

namespace
{
using namespace orvo;

// What every display keeps while it lives.
struct Held
{
    // Counts taken from the whole program, not from one dialog. Two snapshots are equal only if
    // everything a display made has been released again.
    int views = 0;
    int contexts = 0;
    int displays = 0;
    int observers = 0;
    u32 image_clients = 0;
    u32 font_clients = 0;

    // Walks every live widget, counting each GLWidget and those whose context is valid, plus each
    // DisplayWidget. It then counts the filled slots of the grid's client array and asks the
    // distributor how many image and font client nodes exist.
    static Held Now()
    {
        Held held;
        for (QWidget* widget : QApplication::allWidgets())
        {
            if (GLWidget* view = qobject_cast<GLWidget*>(widget))
            {
                ++held.views;
                held.contexts += view->context() && view->context()->isValid() ? 1 : 0;
            }
            held.displays += qobject_cast<DisplayWidget*>(widget) ? 1 : 0;
        }
        for (u64 i = 0; i < grid.clients.count; ++i)
            held.observers += grid.clients.data[i] ? 1 : 0;
        held.image_clients = distributor_count_nodes(nullptr, MSGNODE_TYPE_IMAGE_CLIENT);
        held.font_clients = distributor_count_nodes(nullptr, MSGNODE_TYPE_FONT_CLIENT);
        return held;
    }
    // All six counts go into one string, so a single comparison checks them together and a failure
    // prints every count side by side.
    std::string Text() const
    {
        return std::to_string(views) + " views, " + std::to_string(contexts) + " contexts, " +
               std::to_string(displays) + " displays, " + std::to_string(observers) + " observers, " +
               std::to_string(image_clients) + " image clients, " + std::to_string(font_clients) + " font clients";
    }
};

// Deletions a close posted.
void Settle()
{
    // A close under Qt::WA_DeleteOnClose only posts the deletion, and such events are otherwise
    // delivered only when control returns to the event loop. Running them here first means the
    // tick after them sees the windows already gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    lumivane_gui::Tick();
}

class ExtraWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        app = display_test::Start(false);
        // A fatal failure in SetUp stops the test body from running, so the tests never use a null
        // app.
        ASSERT_NE(app, nullptr);
        parent.reset(new QWidget);
        parent->resize(200, 100);
    }
    // Resetting parent deletes any dialog still its child, so a test that fails before its own
    // delete leaves no window to the next one.
    void TearDown() override { parent.reset(); }

    DisplayDialog* Open()
    {
        DisplayDialog* dialog = new DisplayDialog(parent.get());
        dialog->show();
        // EXPECT rather than ASSERT, because gtest's ASSERT macros cannot be used in a function
        // that returns a value. Exposure is awaited for up to 5000 ms.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog, 5000));
        return dialog;
    }

    Lumivane* app = nullptr;
    std::unique_ptr<QWidget> parent; // the main window's place
};

TEST_F(ExtraWindow, TheTitleIsTheProductNameAtCreation)
{
    stringbuffer_set(app->options.product_name, QStringLiteral("Studio <b>9</b>"));
    // QPointer clears itself if the dialog is deleted, so the later delete stays valid even if
    // something destroyed the window first.
    QPointer<DisplayDialog> dialog = new DisplayDialog(parent.get());
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Studio <b>9</b> Display"));
    EXPECT_FALSE(dialog->isModal());
    EXPECT_TRUE(dialog->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_TRUE(dialog->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(dialog->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(dialog->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(dialog->layout()->contentsMargins(), QMargins(0, 0, 0, 0));
    EXPECT_EQ(dialog->layout()->spacing(), 0);
    EXPECT_EQ(dialog->layout()->itemAt(0)->widget(), dialog->displayWidget());
    EXPECT_TRUE(dialog->actions().contains(dialog->form()->actionFullScreen));
    EXPECT_TRUE(dialog->actions().contains(dialog->form()->actionExitFullScreen));
    // The name changes only after construction, so an unchanged title shows it is read once, when
    // the window is made.
    stringbuffer_set(app->options.product_name, QStringLiteral("Lumivane"));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Studio <b>9</b> Display")) << "kept";
    delete dialog;
}

TEST_F(ExtraWindow, F2TogglesFullScreenAndEscAlwaysReturnsWithoutClosing)
{
    QPointer<DisplayDialog> dialog = Open();
    ASSERT_TRUE(lumivane_gui::Activate(dialog));
    QAction* full = dialog->form()->actionFullScreen;
    // Counts statusMessage signals. Entering full screen must emit exactly one, and leaving must
    // emit none.
    QSignalSpy messages(app->logic, &Logic::statusMessage);

    QTest::keyClick(dialog, Qt::Key_F2);
    EXPECT_TRUE(full->isChecked());
    EXPECT_EQ(full->text(), QStringLiteral("Exit Full Screen"));
    EXPECT_TRUE(dialog->windowState() & Qt::WindowFullScreen);
    ASSERT_EQ(messages.count(), 1);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog, 5000));
    // Two ticks let the full-screen frame draw before the screenshot is taken.
    lumivane_gui::Tick(2);
    EXPECT_FALSE(lumivane_gui::SaveScreenshot(dialog, "display_dialog_full_screen").empty());

    QTest::keyClick(dialog, Qt::Key_F2);
    EXPECT_FALSE(full->isChecked());
    EXPECT_EQ(full->text(), QStringLiteral("Full Screen"));
    EXPECT_FALSE(dialog->windowState() & Qt::WindowFullScreen);
    EXPECT_EQ(messages.count(), 1) << "no message on the way back";

    // Esc from full screen: normal, unchecked, so the next F2 goes full
    // screen again.
    QTest::keyClick(dialog, Qt::Key_F2);
    ASSERT_TRUE(lumivane_gui::Activate(dialog));
    QTest::keyClick(dialog, Qt::Key_Escape);
    // ASSERT stops here before dereferencing, because a null QPointer means Esc destroyed the
    // window.
    ASSERT_FALSE(dialog.isNull()) << "Esc closed the window";
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(full->isChecked());
    EXPECT_EQ(full->text(), QStringLiteral("Full Screen"));
    EXPECT_FALSE(dialog->windowState() & Qt::WindowFullScreen);
    QTest::keyClick(dialog, Qt::Key_F2);
    EXPECT_TRUE(full->isChecked());
    EXPECT_TRUE(dialog->windowState() & Qt::WindowFullScreen);

    // Esc in a normal window leaves it open too.
    dialog->exitFullScreen();
    QTest::keyClick(dialog, Qt::Key_Escape);
    // If Esc had closed the window, its deletion would still be posted. Running it makes the
    // isNull check below meaningful.
    Settle();
    ASSERT_FALSE(dialog.isNull());
    EXPECT_TRUE(dialog->isVisible());
    delete dialog;
}

TEST_F(ExtraWindow, TwoWindowsRunIndependentDisplays)
{
    QPointer<DisplayDialog> one = Open();
    QPointer<DisplayDialog> two = Open();
    DisplayWidget* a = one->displayWidget();
    DisplayWidget* b = two->displayWidget();
    // Both dialogs share one parent, yet each must own its Display and view. Only a's settings
    // change below, so b keeping its defaults proves they are independent.
    ASSERT_NE(&a->display(), &b->display());
    ASSERT_NE(a->view(), b->view());
    a->form()->comboMode->setCurrentIndex(DISPLAYMODE_MULTIPLE_CAMERAS);
    b->form()->comboMode->setCurrentIndex(DISPLAYMODE_FIXED_CAMERA);
    a->form()->buttonFlip->click();
    a->form()->buttonGrid->click();
    lumivane_gui::Tick(2);
    EXPECT_EQ(a->display().mode, DISPLAYMODE_MULTIPLE_CAMERAS);
    EXPECT_EQ(b->display().mode, DISPLAYMODE_FIXED_CAMERA);
    EXPECT_TRUE(a->display().flip);
    EXPECT_FALSE(b->display().flip);
    EXPECT_TRUE(a->display().show_grid);
    EXPECT_FALSE(b->display().show_grid);
    EXPECT_NE(a->actions(), b->actions());

    // One full screen, the other as it was.
    one->form()->actionFullScreen->trigger();
    EXPECT_TRUE(one->windowState() & Qt::WindowFullScreen);
    EXPECT_FALSE(two->windowState() & Qt::WindowFullScreen);
    EXPECT_FALSE(two->form()->actionFullScreen->isChecked());
    // The dialog leaves full screen before it is deleted.
    one->exitFullScreen();
    delete one;
    delete two;
}

TEST_F(ExtraWindow, FiftyOpenedAndClosedLeaveNothingBehind)
{
    // Pending deletions run before the baseline is taken, so it counts only what really lives.
    Settle();
    const Held before = Held::Now();
    for (int i = 0; i < 50; ++i)
    {
        QPointer<DisplayDialog> dialog = Open();
        lumivane_gui::Tick();
        // Growth here proves each dialog really made a GL view. Without it, equal counts at the
        // end would prove nothing.
        ASSERT_GT(Held::Now().views, before.views);
        // close() posts a deferred deletion because of WA_DeleteOnClose. Settle then delivers it,
        // and the QPointer going null confirms it.
        dialog->close();
        Settle();
        EXPECT_TRUE(dialog.isNull()) << "a closed window goes";
    }
    const Held after = Held::Now();
    // Comparing the text rather than each field makes a failure name every count, e.g. "0 views"
    // against "1 views".
    EXPECT_EQ(after.Text(), before.Text());
}
} // namespace
