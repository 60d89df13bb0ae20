// The command line: Arguments holds what it asked for (cameras disabled, a
// script to run at start) and the process name, and publishes them as
// read-only Qt properties. It is parsed before the log exists, so its
// messages go to standard output. Owned by the application (its parent).
#pragma once

#include "orvo/core/core_filename.h"

#include <QObject>
#include <QString>

namespace orvo
{
// Exit status of a process whose command line was refused; "-h" ends with 0.
const int ARGUMENTS_USAGE_STATUS = 2;

class Arguments : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool disableCameras READ getDisableCameras)
    Q_PROPERTY(QString autoScript READ getAutoScript)
    Q_PROPERTY(QString processName READ getProcessName)

public:
    explicit Arguments(QObject* parent);
    ~Arguments() override;

    // Fills the record from the command line. False means the program must
    // not start: after "-h" (status 0) or a bad command line (status
    // ARGUMENTS_USAGE_STATUS), see getExitStatus. An unknown parameter is
    // reported and ignored. With report off nothing is printed: the
    // program's entry asks so before it opens the display, which neither the
    // usage nor a refusal needs.
    bool Parse(int argc, char** argv, bool report = true);
    // The two usage lines.
    void Usage();

    bool getDisableCameras() const;
    QString getAutoScript() const;
    QString getProcessName() const;
    // The process's exit status when Parse returned false; 0 otherwise.
    int getExitStatus() const;

    bool disableCameras;       // "-d": no camera support, kept in the options saved
    filename_t autoScript;     // "-r <file>": run at start; empty for none
    // "-r <file>" as written, kept for the line that says why it cannot run
    // (a text whose normal form is empty leaves autoScript empty).
    bool autoScriptGiven;
    stringbuffer_t autoScriptText;
    stringbuffer_t processName; // argv[0]
    int exitStatus;
};

// Whether the script file named by "-r" can be run: a regular file that
// opens for reading. False with the cause in words in why ("No such file or
// directory", "it is a folder", "Permission denied"). Never blocks: a pipe
// or device is refused before it is opened.
bool arguments_script_readable(const string_t& path, stringbuffer_t& why);
} // namespace orvo
