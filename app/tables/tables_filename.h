// The filename-options panel (the content of the "Filename Options" dock):
// orvo::FilenameOptions edits what goes into the names of new photos: the
// unique tag and the barcode (options, committed on every change), the
// grid's sequence and batch numbers (handed straight to the grid, which
// passes them to the cameras and the other computers) and the current output
// preset. It warns while the connected cameras differ in batch number and
// offers to resynchronise them. Changes made elsewhere come back through the
// application's optionsChanged, the controller's numberingChanged and the
// grid's warnings. Interface thread only.
#pragma once

#include "orvo/core/core_version.h"
#include "orvo/grid/grid_client.h"

#include <QWidget>

class Ui_FilenameOptions;

namespace orvo
{
class FilenameOptions : public QWidget
{
    Q_OBJECT

public:
    explicit FilenameOptions(QWidget* parent);
    // Unregisters the grid observer before the form goes.
    ~FilenameOptions() override;

    Ui_FilenameOptions* form() const { return m_ui; }

public slots:
    // Shows the options' texts and output presets; nothing while the
    // options' (id, version) pair is the one last shown.
    void populateOptions();
    // Shows the options' sequence and batch numbers without sending them.
    void populateNumbering();
    void activateOptionsPreset(int index);
    // Each changed text is stored and committed (every keystroke), after
    // resetting the numbers when the options ask for it.
    void updateUniqueTag(const QString& text);
    void updateBarcode(const QString& text);
    // The user's values, to the grid.
    void updateSequenceNum(int value);
    void updateBatchNum(int value);
    // The exclamation mark and "Resync Batch Number" follow the grid's
    // batch warning.
    void warningsUpdated(const gridwarnings_t* warnings);

private:
    Ui_FilenameOptions* m_ui;
    version_t m_shown; // the options' pair last shown; (0, 0) at first
    gridclient_t m_client;
};

// The grid's warnings callback (user pointer: the panel).
void pc_warnings_updated(void* user, gridwarnings_t* warnings, gridclient_t* client);
} // namespace orvo
