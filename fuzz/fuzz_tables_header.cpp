// A table header's stored layout (the bytes of "cameradbState",
// "nodedbState" or "photodbState" in the options file) restored into the
// header of a table of the camera, network or photo table's width, chosen
// by the first byte: restoring never crashes; a restore taken leaves a
// header whose every column has one place, whose sort indicator names a
// column or none and whose hidden count is right; a restore refused leaves
// the header exactly as it was; and the header's own state is taken back.
#include "app/tables/tables_header.h"
#include "fuzz_support.h"

#include <QApplication>
#include <QHeaderView>
#include <QStandardItemModel>
#include <QTableView>

#include <cstdlib>

using namespace orvo;
using fuzz_support::check;

namespace
{
// The widths of the three tables.
const int WIDTHS[] = {25, 9, 10};

// Kept for the whole run and never destroyed: at exit Qt's own statics are
// gone before ours would be.
QApplication* application = nullptr;
int argc = 1;
char name[] = "fuzz_tables_header";
char* argv[] = {name, nullptr};
} // namespace

// Qt's font database keeps fontconfig's blocks for the life of the process.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    application = new QApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const int columns = WIDTHS[data[0] % 3];
    QStandardItemModel model(3, columns);
    QTableView table;
    table.setModel(&model);
    table.setSortingEnabled(true);
    table.sortByColumn(1, Qt::AscendingOrder);
    QHeaderView* header = table.horizontalHeader();
    header->setSectionsMovable(true);
    const QByteArray before = header->saveState();

    memorybuffer_t state;
    memorybuffer_initialise(state);
    check(memorybuffer_set(state, data + 1, size - 1) || size == 1);
    const bool taken = tables_header_restore(header, state);
    if (taken)
        check(tables_header_consistent(header));
    else
        check(header->saveState() == before);
    check(header->count() == columns);

    // What the header holds now is a state it takes back whole.
    const QByteArray now = header->saveState();
    memorybuffer_t again;
    memorybuffer_initialise(again);
    check(memorybuffer_set(again, now.constData(), static_cast<u64>(now.size())));
    check(tables_header_restore(header, again));
    check(tables_header_consistent(header));
    memorybuffer_release(again);
    memorybuffer_release(state);
    return 0;
}
