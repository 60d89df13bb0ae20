// The network tab, in network namespaces each test makes: the options it
// writes and commits only on a change (the interface always), the master
// switching on the live-view consumer and the transfer of every photo, the
// status panel going Down, Error on a port another socket holds, Ready with
// address, port and interfaces; and, with two node programs in namespaces
// of their own linked to it, the connected count and the bandwidth of a
// photo pulled from one of them.
#include "tables_test_support.h"

#include "app/app_actions.h"
#include "app/app_logic.h"
#include "app/app_models.h"
#include "app/display/display_icons.h"
#include "app/tables/tables_node.h"
#include "gui/gui_session.h"
#include "orvo/grid/grid_network.h"
#include "orvo/grid/grid_photo.h"
#include "orvo/grid/grid_state.h"
#include "support/support_netns.h"
#include "support/support_temp_dir.h"
#include "ui_tables_node.h"

#include <QComboBox>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>

using namespace orvo;

namespace
{
const char* const TEST_ADDRESS = "198.51.100.7";


bool same_picture(const QLabel* label, const char* path)
{
    return label->pixmap(Qt::ReturnByValue).toImage() == display_pixmap(path).toImage();
}

// A TCP socket listening on every address at the port, so that no other
// socket can bind it; closed when this goes.
class PortHolder
{
public:
    explicit PortHolder(int port)
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        m_held = m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                 listen(m_fd, 1) == 0;
    }
    ~PortHolder() { Close(); }
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;
    bool Held() const { return m_held; }
    void Close()
    {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
    bool m_held = false;
};

class NetworkTab : public ::testing::Test
{
protected:
    // The program in a namespace of the test's own with one address besides
    // loopback; the tab in a window of its own. The program's threads live
    // in the namespace the case made, so each case has a program of its own;
    // this thread returns to the namespace it came from.
    void Open(bool cameras)
    {
        std::string error;
        ASSERT_TRUE(lumivane_test::EnterPrivateNetwork(&error)) << error;
        ASSERT_TRUE(lumivane_test::AddLocalAddress("lvtab0", std::string(TEST_ADDRESS) + "/24", &error)) << error;
        OpenTab(cameras);
    }
    void OpenTab(bool cameras)
    {
        lumivane_gui::SessionSettings settings;
        settings.own = true;
        app = cameras ? lumivane_gui::StartWithCameras(true, settings) : lumivane_gui::StartSession(settings);
        ASSERT_NE(app, nullptr);
        tab.reset(new NodeDBWidget(nullptr));
        ui = tab->form();
        ASSERT_TRUE(tables_test::ShowWindow(tab.get(), 900, 420));
    }
    void TearDown() override { tab.reset(); }

    lumivane_test::NetworkNamespaceReturn namespace_return;
    // The options' version moves by one for each commit.
    i32 Version() const { return app->options.change.version; }

    Lumivane* app = nullptr;
    std::unique_ptr<NodeDBWidget> tab;
    Ui_NodeDBWidget* ui = nullptr;
};

TEST_F(NetworkTab, EachEditCommitsOnlyWhenItChangesAnOptionAndTheInterfaceAlways)
{
    ASSERT_NO_FATAL_FAILURE(Open(false));
    appoptions_t& options = app->options;
    ASSERT_FALSE(options.network_master);
    ASSERT_FALSE(options.network_liveview_consumer);
    ASSERT_EQ(options.network_transfer_mode, GRIDTRANSFERMODE_NONE);
    EXPECT_EQ(tables_test::ComboTexts(ui->comboTransferMode), (std::vector<std::string>{"None", "All", "JPEG"}));
    EXPECT_EQ(ui->comboTransferMode->currentText(), QStringLiteral("None"));

    struct edit_t
    {
        const char* name;
        std::function<void()> act;
        int commits;
        bool master, consumer;
        const char* mode; // the option, and the combo's text after the next tick
    };
    const edit_t edits[] = {
        {"Listen for Liveview checked", [&] { ui->checkIsLiveviewConsumer->click(); }, 1, false, true, "None"},
        {"asked for the value it has", [&] { tab->setIsLiveviewConsumer(true); }, 0, false, true, "None"},
        {"Listen for Liveview unchecked", [&] { ui->checkIsLiveviewConsumer->click(); }, 1, false, false, "None"},
        // One commit for the three options.
        {"master: also live view and every photo", [&] { ui->checkIsMaster->click(); }, 1, true, true, "All"},
        {"master asked for again", [&] { tab->setIsMaster(true); }, 0, true, true, "All"},
        {"master cleared: the other two stay", [&] { ui->checkIsMaster->click(); }, 1, false, true, "All"},
        {"JPEG chosen", [&] { emit ui->comboTransferMode->textActivated(QStringLiteral("JPEG")); }, 1, false, true,
         "JPEG"},
        {"JPEG chosen again", [&] { emit ui->comboTransferMode->textActivated(QStringLiteral("JPEG")); }, 0, false,
         true, "JPEG"},
        {"a text that names no mode is None", [&] { tab->setTransferMode(QStringLiteral("Some")); }, 1, false, true,
         "None"},
        {"the network asked off while off", [&] { tab->enableNetwork(false); }, 0, false, true, "None"},
        // The links are checked again every time the interface is chosen.
        {"an interface chosen", [&] { tab->setNIC(QLatin1String(TEST_ADDRESS)); }, 1, false, true, "None"},
        {"the same interface chosen again", [&] { tab->setNIC(QLatin1String(TEST_ADDRESS)); }, 1, false, true,
         "None"},
    };
    for (const edit_t& edit : edits)
    {
        SCOPED_TRACE(edit.name);
        const i32 before = Version();
        edit.act();
        EXPECT_EQ(Version() - before, edit.commits);
        EXPECT_EQ(options.network_master, edit.master);
        EXPECT_EQ(options.network_liveview_consumer, edit.consumer);
        EXPECT_EQ(models_text(gridtransfermode_to_str(options.network_transfer_mode)).toStdString(), edit.mode);
        // The next tick shows what was committed.
        lumivane_gui::Tick();
        EXPECT_EQ(ui->checkIsMaster->isChecked(), edit.master);
        EXPECT_EQ(ui->checkIsLiveviewConsumer->isChecked(), edit.consumer);
        EXPECT_EQ(ui->comboTransferMode->currentText().toStdString(), edit.mode);
        EXPECT_FALSE(ui->checkEnableNetwork->isChecked());
    }
    EXPECT_EQ(models_text(options.network_address), QLatin1String(TEST_ADDRESS));
}

TEST_F(NetworkTab, TheStatusGoesFromDownToErrorOnABusyPortToReadyAndBack)
{
    ASSERT_NO_FATAL_FAILURE(Open(false));
    struct status_t
    {
        const char* text;
        const char* icon;
    };
    const auto expect_status = [&](const status_t& status) {
        EXPECT_EQ(ui->labelStatusText->text().toStdString(), status.text);
        EXPECT_TRUE(same_picture(ui->labelStatusIcon, status.icon)) << "the icon of " << status.text;
    };
    const status_t down = {"Down", ":/icons/normal/network.png"};
    const status_t ready = {"Ready", ":/icons/normal/network-status.png"};
    const status_t error = {"Error", ":/icons/normal/network-status-busy.png"};

    expect_status(down);
    EXPECT_EQ(ui->comboNIC->count(), 0);
    EXPECT_FALSE(ui->comboNIC->isEnabled());
    EXPECT_EQ(ui->labelAddress->textFormat(), Qt::PlainText) << "an address is another computer's text";

    // Another socket holds the port.
    PortHolder holder(app->options.network_port);
    ASSERT_TRUE(holder.Held());
    ui->checkEnableNetwork->click();
    EXPECT_TRUE(app->options.enable_network);
    ASSERT_TRUE(lumivane_gui::TickUntil([&] { return ui->labelStatusText->text() == QLatin1String(error.text); }))
        << ui->labelStatusText->text().toStdString();
    expect_status(error);
    lumivane_gui::SaveScreenshot(tab.get(), "tables_network_error");

    // The port free and the interface chosen: the links open.
    holder.Close();
    ASSERT_TRUE(ui->comboNIC->isEnabled());
    emit ui->comboNIC->textActivated(QLatin1String(TEST_ADDRESS));
    ASSERT_TRUE(lumivane_gui::TickUntil([&] { return ui->labelStatusText->text() == QLatin1String(ready.text); }))
        << ui->labelStatusText->text().toStdString();
    expect_status(ready);
    EXPECT_EQ(ui->labelAddress->text(), QLatin1String(TEST_ADDRESS));
    EXPECT_EQ(ui->labelPort->text(), QString::number(app->options.network_port));
    EXPECT_EQ(tables_test::ComboTexts(ui->comboNIC), std::vector<std::string>{TEST_ADDRESS});
    EXPECT_EQ(ui->comboNIC->currentText(), QLatin1String(TEST_ADDRESS));
    EXPECT_TRUE(ui->comboNIC->isEnabled());
    EXPECT_EQ(ui->labelStats->text(), QString::asprintf("1 of %u connected", static_cast<unsigned>(grid_num_nodes())));

    ui->checkEnableNetwork->click();
    ASSERT_TRUE(lumivane_gui::TickUntil([&] { return ui->labelStatusText->text() == QLatin1String(down.text); }));
    expect_status(down);
    EXPECT_EQ(ui->comboNIC->count(), 0);
    EXPECT_FALSE(ui->comboNIC->isEnabled());
}

TEST_F(NetworkTab, TwoNodeProgramsLinkedShowTheConnectedCountAndThePullsBandwidth)
{
    lumivane_test::TempDir dir;
    lumivane_test::NetnsRig rig;
    std::string error;
    // Before the program starts any thread: every thread of this process
    // then lives in the rig's namespace.
    ASSERT_TRUE(rig.Start(&error)) << error;
    ASSERT_NO_FATAL_FAILURE(OpenTab(false));
    float last_in = -1.0f;
    float last_out = -1.0f;
    QObject::connect(app->logic, &Logic::bandwidthChanged, tab.get(), [&](float in, float out) {
        last_in = in;
        last_out = out;
    });

    // B has one responder camera shooting 4 MiB photos, C none and a name
    // holding markup; both link to this program by its address.
    const std::vector<std::string> common = {"--network", "--discovery", "Manual", "--add-node",
                                             lumivane_test::NETNS_RIG_BRIDGE_ADDRESS};
    struct node_t
    {
        const char* name;
        std::vector<std::string> extra;
    };
    const node_t nodes[] = {{"B", {"--cameras", "generic:1", "--photo-bytes", "4194304"}}, {"<b>C</b>", {}}};
    for (const node_t& node : nodes)
    {
        const std::string folder = dir.File(std::string("node") + std::to_string(&node - nodes));
        std::vector<std::string> argv = {LUMIVANE_TEST_NODE, "--data", folder, "--name", node.name};
        argv.insert(argv.end(), common.begin(), common.end());
        argv.insert(argv.end(), node.extra.begin(), node.extra.end());
        ASSERT_NE(rig.StartNode(argv, folder + ".log", &error), nullptr) << error;
    }

    ui->checkEnableNetwork->click();
    ASSERT_TRUE(lumivane_gui::TickUntil([&] { return ui->labelStatusText->text() == QStringLiteral("Ready"); }, 30000));
    EXPECT_EQ(ui->labelAddress->text(), QLatin1String(lumivane_test::NETNS_RIG_BRIDGE_ADDRESS));
    // This computer and the two others, and B's camera ready to shoot (this
    // computer's own simulated cameras are not connected: a shoot before
    // B's camera is ready fires nothing).
    ASSERT_TRUE(lumivane_gui::TickUntil(
        [&] {
            int connected = 0;
            float in = 0, out = 0;
            grid_node_stats(connected, in, out);
            bool ready = false;
            for (u64 i = 0; i < grid_num_cameras(); ++i)
            {
                const gridcamera_t* camera = grid_get_camera(i);
                ready = ready || (camera->node && !camera->node->is_local && camera->status == GRIDCAMERA_STATUS_READY);
            }
            return connected == 3 && ready;
        },
        60000))
        << ui->labelStats->text().toStdString();
    EXPECT_EQ(ui->labelStats->text(), QString::asprintf("3 of %u connected", static_cast<unsigned>(grid_num_nodes())));
    EXPECT_EQ(tab->proxy()->rowCount(), static_cast<int>(grid_num_nodes()));

    // A master pulls every photo: B's camera shoots and its photo comes here.
    ui->checkIsMaster->click();
    lumivane_gui::Tick();
    EXPECT_EQ(ui->comboTransferMode->currentText(), QStringLiteral("All"));
    ASSERT_TRUE(lumivane_gui::TickUntil([&] { return grid_get_options()->network_transfer_mode == GRIDTRANSFERMODE_ALL; }));
    app->actions->cameraMultiShoot();
    // Shown to two places: more than pings and announcements bring.
    ASSERT_TRUE(lumivane_gui::TickUntil([&] { return last_in + last_out > 0.01f; }, 60000))
        << "no photo's bytes came; label " << ui->labelBandwidth->text().toStdString();
    EXPECT_EQ(ui->labelBandwidth->text(), QString::asprintf("%.2f mbytes/sec", static_cast<double>(last_in + last_out)));
    EXPECT_TRUE(lumivane_gui::TickUntil([&] {
        for (u64 i = 0; i < grid_num_photos(); ++i)
            if (grid_get_photo(i)->is_local && grid_get_photo(i)->filesize == 4194304)
                return true;
        return false;
    }, 60000)) << "the photo was pulled";
    // The label follows every change of the rates.
    lumivane_gui::Tick(3);
    EXPECT_EQ(ui->labelBandwidth->text(), QString::asprintf("%.2f mbytes/sec", static_cast<double>(last_in + last_out)));

    tab->form()->table->sortByColumn(1, Qt::AscendingOrder);
    lumivane_gui::Tick(2);
    EXPECT_FALSE(lumivane_gui::SaveScreenshot(tab.get(), "tables_network").empty());
    // Off again before the rig ends the nodes.
    ui->checkEnableNetwork->click();
    EXPECT_TRUE(lumivane_gui::TickUntil([&] { return ui->labelStatusText->text() == QStringLiteral("Down"); }));
}
} // namespace
