// orvo::Logic, the controller of the interface thread. It owns the worker
// threads ("CAMERA" with the camera processor, "LOAD" with the image and
// font servers, "TCL" with the script server), the interface's mirror of the
// camera layer (the data surface "ui"), the script client, the grid
// observer, discovery and the camera-lost warning. Each tick it pumps the
// hub and its queue, drives the node links, the external API and the grid,
// and turns changes into Qt signals, each only when its value changed.
// Camera events arrive through the data surface (EventNotify); live-view
// frames go to the grid's frame store. Warning boxes it raises never block:
// no tick ever runs inside another. Interface thread only.
#pragma once

#include "app/app_dialog.h"
#include "app/app_logic_script.h"
#include "orvo/camera/camera_datasurface.h"
#include "orvo/core/core_message_queue.h"
#include "orvo/core/core_message_thread.h"
#include "orvo/core/core_msgthread.h"
#include "orvo/grid/grid_client.h"
#include "orvo/grid/grid_tcl_service.h"

#include <QMessageBox>
#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <vector>

class QTimer;

namespace orvo
{
class Discovery;
struct gridphoto_t;

// How long Stop waits for each worker thread.
const u32 LOGIC_STOP_LIMIT_MS = 8000;

class Logic : public QObject, public MessageProcessor
{
    Q_OBJECT

public:
    explicit Logic(QObject* parent = nullptr);
    // Disconnects the tick before anything is torn down, then Stop.
    ~Logic() override;

    // Starts everything in order; false (logged) when the message queue or
    // the camera thread cannot start. Stop still undoes what was started.
    bool Start();
    // Saves presets and database, stops the script and the "TCL" thread
    // (before the distributor, so that the stop reaches a running script),
    // then the camera thread, "LOAD", the API, the links. Safe twice and
    // before Start.
    void Stop();
    // Every camera event, after the data surface has updated its mirror.
    void EventNotify(const CameraEvent& event);
    void WakeScreensaver();
    void receiveMessage(const char* text);

    void ReceiveRequest(const Message& message) override;
    void ReceiveResponse(const Message& message) override;
    void ReceiveEvent(const Message& message) override;

    // --- what the rest of the program (and tests) read -----------------------------------------
    CameraDataSurface& surface() { return m_surface; }
    bool autoRun() const { return m_autoRun; }
    bool isStarted() const { return m_started; }
    // Ticks that arrived while a tick was running (refused, logged): stays 0.
    int nestedTicks() const { return m_nestedTicks; }
    // Beeps given for lost cameras so far.
    int cameraLostBeeps() const { return m_beeps; }
    WarningDialog* cameraLostDialog() const { return m_cameraLost; }
    // The open filename warning box, or null; repeats while it is open are
    // counted in it rather than opening another.
    QMessageBox* filenameWarning() const { return m_filenameBox; }
    int filenameWarnings() const { return m_filenameRepeats; }
    // The script panel's parameters. The main window's script panel gives
    // them unless a source is set here (a test may give its own).
    typedef std::function<void(std::vector<scriptvariable_t>&)> parameter_source_t;
    void setParameterSource(parameter_source_t source) { m_parameterSource = std::move(source); }
    // The script server's session of the last run started, or -1.
    int lastScriptSession() const { return m_lastSession; }

Q_SIGNALS:
    void statusMessage(const char* text);
    void numberingChanged();
    void scriptLoaded();
    // Written as the script panel names it when it connects by signature.
    void scriptStatusChanged(tcl_status_t status);
    void photoTaken(orvo::gridphoto_t* photo);
    void photoSaved(orvo::gridphoto_t* photo);
    void networkStatus();
    void bandwidthChanged(float mpsIn, float mpsOut);

public Q_SLOTS:
    // Written as the script panel names it when it invokes it by name.
    void loadScript(const filename_t& filename);
    void runScript();
    void runScript(const orvo::photo_t& photo);
    void stopScript();
    void handleUpdate();
    void handleEnableAutoRun(bool enabled);
    void handleRollback();
    void handleOptionsChanged();
    void playCameraLostSound();

public:
    // Callbacks handed out; user data is the Logic.
    friend void logic_options_updated(void* user, gridoptions_t* options, gridclient_t* client);
    friend void logic_photo_saved(void* user, gridphoto_t* photo, gridclient_t* client);
    friend void logic_tcl_run(void* user, int session, tcl_status_t status);
    friend void logic_tcl_stop(void* user, int session);
    friend void logic_tcl_status(void* user, int session, tcl_status_t status, const string_t& text);

private:
    // The surface's photo at the index when it carries that index, else its
    // empty photo (index -1).
    const photo_t& FindPhoto(i32 index) const;
    const photo_t& CurrentPhoto() const;
    // Shows the text in the one filename warning box, without waiting.
    void ShowFilenameWarning(const QString& text);
    void ShowCameraLostDialog();
    void SendRollback(i32 photo);
    // The script status reached the end of a session: its parameters go.
    void EndSession(int session, tcl_status_t status);
    void DisconnectTick();

    i32 m_processorId;
    i32 m_sequence;
    i32 m_batch;
    i32 m_nodes;
    float m_rateIn;
    float m_rateOut;
    bool m_autoRun;
    bool m_cameraLostFlag;
    i32 m_networkStatus;
    i32 m_networkPort;
    stringbuffer_t m_networkAddress;
    MessageQueue m_queue;
    CameraDataSurface m_surface;
    MessageThread m_cameraThread;
    Discovery* m_discovery;
    msgthread_t m_scriptThread;
    msgthread_t m_loadThread;
    tcl_client_t m_scriptClient;
    gridclient_t m_gridClient;
    QPointer<WarningDialog> m_cameraLost;

    // What Start set up, so that Stop undoes exactly that.
    bool m_started;
    bool m_gridBound;
    bool m_networkUp;
    bool m_loadUp;
    bool m_scriptUp;
    bool m_clientUp;
    bool m_distributorUp;
    bool m_queueUp;
    bool m_cameraUp;
    bool m_routed; // events reach EventNotify
    bool m_tickConnected;
    msgserver_t* m_scriptServer;

    bool m_inTick;
    int m_nestedTicks;
    int m_beeps;
    QPointer<QMessageBox> m_filenameBox;
    QString m_filenameText;
    int m_filenameRepeats;
    parameter_source_t m_parameterSource;
    std::map<int, unsigned long long> m_sessionTokens; // script session -> filed parameters
    int m_lastSession;
};

void logic_options_updated(void* user, gridoptions_t* options, gridclient_t* client);
void logic_photo_saved(void* user, gridphoto_t* photo, gridclient_t* client);
void logic_tcl_run(void* user, int session, tcl_status_t status);
void logic_tcl_stop(void* user, int session);
void logic_tcl_status(void* user, int session, tcl_status_t status, const string_t& text);
// While the camera thread stops: Qt's events keep flowing.
void logic_process_events(void* user);
} // namespace orvo
