// Qt's model tester on each of some item models while a test runs, its
// complaints collected instead of ending the program, so that a test can
// list them. The test program links Qt's test module.
#pragma once

#include <QAbstractItemModelTester>

#include <memory>
#include <string>
#include <vector>

namespace lumivane_test
{
class ModelTesters
{
public:
    explicit ModelTesters(const std::vector<QAbstractItemModel*>& models)
    {
        Failures().clear();
        m_previous = qInstallMessageHandler(Collect);
        for (QAbstractItemModel* model : models)
            m_testers.emplace_back(
                new QAbstractItemModelTester(model, QAbstractItemModelTester::FailureReportingMode::Warning));
    }
    ~ModelTesters()
    {
        m_testers.clear();
        qInstallMessageHandler(m_previous);
    }
    ModelTesters(const ModelTesters&) = delete;
    ModelTesters& operator=(const ModelTesters&) = delete;

    static std::vector<std::string>& Failures()
    {
        static std::vector<std::string> failures;
        return failures;
    }

private:
    static void Collect(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (type != QtDebugMsg && context.category && std::string(context.category) == "qt.modeltest")
            Failures().push_back(text.toStdString());
    }
    QtMessageHandler m_previous = nullptr;
    std::vector<std::unique_ptr<QAbstractItemModelTester>> m_testers;
};
} // namespace lumivane_test
