// What the dialog and command tests share: the application on the offscreen
// platform with the grid set up, a remote node behind a fake link that
// keeps every grid message it is sent (so a test sees what an operation
// asked of the other computers), and seams that record every warning box,
// input dialog, file chooser, beep and launch and answer as the test says.
#pragma once

#include "app/app_application.h"
#include "app/app_dialog_seams.h"
#include "app/app_test_support.h"
#include "grid/grid_test_support.h"
#include "orvo/core/core_stringid.h"
#include "orvo/grid/grid_update.h"
#include "support/support_log_capture.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include <unistd.h>

namespace app_dialog_test
{
using namespace orvo;

struct Recorded
{
    std::vector<std::string> calls;            // "warning|title|text|buttons|default", "text|...", "beep", ...
    std::deque<QMessageBox::StandardButton> answers; // warning answers in order (Cancel when empty)
    std::deque<std::pair<bool, QString>> texts;      // input dialog answers in order (cancel when empty)
    std::deque<QString> files;                       // chooser answers in order (cancel when empty)
    // While a chooser is open it makes this folder the working one, as a
    // file dialog may; empty leaves the working folder alone.
    std::string wander;
    std::vector<QWidget*> parents;

    QString Choose()
    {
        if (!wander.empty() && chdir(wander.c_str()) != 0)
            ADD_FAILURE() << "cannot wander into " << wander;
        if (files.empty())
            return QString();
        const QString answer = files.front();
        files.pop_front();
        return answer;
    }

    dialogseams_t Seams()
    {
        dialogseams_t seams{};
        seams.user = this;
        seams.warning = [](void* user, QWidget* parent, const QString& title, const QString& text,
                           QMessageBox::StandardButtons buttons, QMessageBox::StandardButton fallback) {
            Recorded& self = *static_cast<Recorded*>(user);
            self.parents.push_back(parent);
            self.calls.push_back("warning|" + title.toStdString() + "|" + text.toStdString() + "|" +
                                 std::to_string(static_cast<int>(buttons)) + "|" +
                                 std::to_string(static_cast<int>(fallback)));
            if (self.answers.empty())
                return QMessageBox::Cancel;
            const QMessageBox::StandardButton answer = self.answers.front();
            self.answers.pop_front();
            return answer;
        };
        seams.get_text = [](void* user, QWidget* parent, const QString& title, const QString& label,
                            const QString& initial, QString& text) {
            Recorded& self = *static_cast<Recorded*>(user);
            self.parents.push_back(parent);
            self.calls.push_back("text|" + title.toStdString() + "|" + label.toStdString() + "|" +
                                 initial.toStdString());
            if (self.texts.empty())
                return false;
            const std::pair<bool, QString> answer = self.texts.front();
            self.texts.pop_front();
            if (answer.first)
                text = answer.second;
            return answer.first;
        };
        seams.get_folder = [](void* user, QWidget* parent, const QString& caption, const QString& start,
                              QFileDialog::Options options) {
            Recorded& self = *static_cast<Recorded*>(user);
            self.parents.push_back(parent);
            self.calls.push_back("folder|" + caption.toStdString() + "|" + start.toStdString() + "|" +
                                 std::to_string(static_cast<int>(options)));
            return self.Choose();
        };
        seams.get_open_file = [](void* user, QWidget* parent, const QString& caption, const QString& start,
                                 const QString& filter) {
            Recorded& self = *static_cast<Recorded*>(user);
            self.parents.push_back(parent);
            self.calls.push_back("file|" + caption.toStdString() + "|" + start.toStdString() + "|" +
                                 filter.toStdString());
            return self.Choose();
        };
        seams.beep = [](void* user) { static_cast<Recorded*>(user)->calls.push_back("beep"); };
        seams.launch_browser = [](void* user, const string_t& folder) {
            static_cast<Recorded*>(user)->calls.push_back("browser|" + grid_test::Text(folder));
            return true;
        };
        seams.launch_document = [](void* user, const string_t& file, const string_t& application) {
            static_cast<Recorded*>(user)->calls.push_back("document|" + grid_test::Text(file) + "|" +
                                                          grid_test::Text(application));
            return true;
        };
        return seams;
    }
};

struct AppFixture : ::testing::Test
{
    lumivane_app_test::Sandbox sandbox;
    int argc = 1;
    char name[9] = "lumivane";
    char* argv[2] = {name, nullptr};
    Application app{argc, argv};
    lumivane_test::LogCapture log;
    grid_test::FakeLink remote;
    Recorded recorded;

    void SetUp() override
    {
        stringid_library_initialise();
        ASSERT_TRUE(grid_initialise());
        ASSERT_NE(remote.Connect("198.51.100.9"), nullptr);
        grid_update();
        ASSERT_GE(grid.num_remote_nodes, 1);
        remote.sent.clear();
        const dialogseams_t seams = recorded.Seams();
        dialog_set_seams(&seams);
    }
    void TearDown() override
    {
        dialog_set_seams(nullptr);
        grid_release();
        stringid_library_release();
    }

    // The names of the messages the remote node was sent, in order.
    std::vector<std::string> Sent()
    {
        std::vector<std::string> names;
        for (size_t i = 0; i < remote.sent.size(); ++i)
            names.push_back(grid_test::Text(msgfield_to_str(remote.Message(i)->field)));
        return names;
    }
};
} // namespace app_dialog_test
