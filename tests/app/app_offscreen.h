// A Qt application on the offscreen platform for one test, unless the test
// program already has one.
#pragma once

#include <QApplication>

#include <memory>

namespace lumivane_app_test
{
struct OffscreenApplication
{
    int argc = 1;
    char name[16] = "lumivane_tests";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QApplication> app;

    OffscreenApplication()
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        if (!QCoreApplication::instance())
            app.reset(new QApplication(argc, argv));
    }
};
} // namespace lumivane_app_test
