// A table header's layout to and from its option.
#include "app/tables/tables_header.h"

#include <QAbstractItemModel>
#include <QByteArray>
#include <QHeaderView>

#include <climits>
#include <vector>

namespace orvo
{
namespace
{
// The layout of QHeaderView::saveState's bytes (Qt 5, big-endian numbers):
// the marker 0xff and version 0; orientation, sort order and section; the
// sort indicator's flag; the visual and the logical indexes (arrays of int,
// both empty or one entry per section); the sections' hidden flags (a bit
// array, empty when none is hidden); the hidden sections' sizes (a count of
// int pairs); the length and a count Qt ignores; five flags; six numbers;
// the sections (a count of size, 1, resize mode); a few numbers may follow.
const u32 HEADER_MARKER = 0xff;
const u32 HEADER_VERSION = 0;
// Far more columns than any table has.
const u32 HEADER_MAX_SECTIONS = 4096;
const i32 RESIZE_MODE_LAST = QHeaderView::ResizeToContents;

// Reads big-endian numbers from the bytes; a read past their end fails the
// reader and gives 0.
struct statereader_t
{
    const u8* data;
    u64 size;
    u64 at;
    bool ok;
};

u32 read_u32(statereader_t& in)
{
    if (!in.ok || in.size - in.at < 4)
    {
        in.ok = false;
        return 0;
    }
    const u8* p = in.data + in.at;
    in.at += 4;
    return (u32(p[0]) << 24) | (u32(p[1]) << 16) | (u32(p[2]) << 8) | u32(p[3]);
}

i32 read_i32(statereader_t& in)
{
    return static_cast<i32>(read_u32(in));
}

void skip(statereader_t& in, u64 bytes)
{
    if (!in.ok || in.size - in.at < bytes)
        in.ok = false;
    else
        in.at += bytes;
}

// An array of ints of at most `limit` entries.
std::vector<i32> read_ints(statereader_t& in, u32 limit)
{
    std::vector<i32> values;
    const u32 count = read_u32(in);
    if (!in.ok || count > limit || in.size - in.at < u64(count) * 4)
    {
        in.ok = false;
        return values;
    }
    for (u32 i = 0; i < count; ++i)
        values.push_back(read_i32(in));
    return values;
}

// Both empty, or a permutation of the sections and its inverse.
bool indexes_fit(const std::vector<i32>& visual, const std::vector<i32>& logical, u32 sections)
{
    if (visual.empty() && logical.empty())
        return true;
    if (visual.size() != sections || logical.size() != sections)
        return false;
    for (u32 i = 0; i < sections; ++i)
    {
        const i32 v = visual[i];
        if (v < 0 || static_cast<u32>(v) >= sections || logical[static_cast<size_t>(v)] != static_cast<i32>(i))
            return false;
    }
    return true;
}

// Qt's reader of the state trusts what it reads: it sizes its arrays by the
// counts before it reads a single element, repeats a section as often as
// the state says, and indexes its arrays by the indexes and flags read, all
// without checks (a damaged state in the options file could make it ask for
// gigabytes or write past an array). The state goes to Qt only when it is
// one Qt itself writes for a header of at most `columns` sections.
bool state_well_formed(const QByteArray& bytes, int columns)
{
    statereader_t in = {reinterpret_cast<const u8*>(bytes.constData()), static_cast<u64>(bytes.size()), 0, true};
    if (read_u32(in) != HEADER_MARKER || read_u32(in) != HEADER_VERSION)
        return false;
    const i32 orientation = read_i32(in);
    const i32 order = read_i32(in);
    const i32 sort_section = read_i32(in);
    skip(in, 1); // the sort indicator shown
    const std::vector<i32> visual = read_ints(in, HEADER_MAX_SECTIONS);
    const std::vector<i32> logical = read_ints(in, HEADER_MAX_SECTIONS);
    const u32 hidden_bits = read_u32(in);
    skip(in, (u64(hidden_bits) + 7) / 8);
    const u32 hidden_sizes = read_u32(in);
    skip(in, u64(hidden_sizes) * 8);
    const i32 length = read_i32(in);
    skip(in, 4 + 5 + 6 * 4); // the ignored count, five flags, six numbers
    const u32 sections = read_u32(in);
    if (!in.ok || sections > HEADER_MAX_SECTIONS || sections > static_cast<u32>(columns) || sections == 0)
        return false;
    i64 total = 0;
    for (u32 i = 0; i < sections; ++i)
    {
        const i32 size = read_i32(in);
        const i32 repeat = read_i32(in);
        const i32 mode = read_i32(in);
        if (size < 0 || repeat != 1 || mode < 0 || mode > RESIZE_MODE_LAST)
            return false;
        total += size;
    }
    return in.ok && (orientation == Qt::Horizontal || orientation == Qt::Vertical) &&
           (order == Qt::AscendingOrder || order == Qt::DescendingOrder) && sort_section >= -1 &&
           sort_section < static_cast<i32>(sections) && (hidden_bits == 0 || hidden_bits == sections) &&
           hidden_sizes <= sections &&
           total == length && indexes_fit(visual, logical, sections);
}
} // namespace

bool tables_header_consistent(const QHeaderView* header)
{
    const QAbstractItemModel* model = header->model();
    const int count = header->count();
    if (!model || count != model->columnCount(header->rootIndex()))
        return false;
    if (header->sortIndicatorSection() >= count)
        return false;
    std::vector<bool> placed(static_cast<size_t>(count), false);
    int hidden = 0;
    i64 length = 0;
    for (int logical = 0; logical < count; ++logical)
    {
        const int visual = header->visualIndex(logical);
        if (visual < 0 || visual >= count || placed[static_cast<size_t>(visual)] ||
            header->logicalIndex(visual) != logical)
            return false;
        placed[static_cast<size_t>(visual)] = true;
        hidden += header->isSectionHidden(logical) ? 1 : 0;
        length += header->sectionSize(logical);
    }
    return hidden == header->hiddenSectionCount() && length == header->length();
}

bool tables_header_restore(QHeaderView* header, const memorybuffer_t& state)
{
    if (!state.data || state.num_bytes == 0 || state.num_bytes > static_cast<u64>(INT_MAX))
        return false;
    const QByteArray bytes(reinterpret_cast<const char*>(state.data), static_cast<int>(state.num_bytes));
    const QAbstractItemModel* model = header->model();
    const int columns = model ? model->columnCount(header->rootIndex()) : 0;
    if (!state_well_formed(bytes, columns))
        return false;
    // Tried on a header of its own first: Qt's restore has the view sort
    // before it returns, and a view that sorts under a header that damaged
    // bytes left inconsistent reads past its arrays.
    QHeaderView trial(header->orientation());
    trial.setModel(header->model());
    if (!trial.restoreState(bytes) || !tables_header_consistent(&trial))
        return false;
    const QByteArray before = header->saveState();
    if (header->restoreState(bytes) && tables_header_consistent(header))
        return true;
    header->restoreState(before);
    return false;
}

void tables_header_save(QHeaderView* header, memorybuffer_t& state)
{
    const QByteArray bytes = header->saveState();
    memorybuffer_set(state, bytes.constData(), static_cast<u64>(bytes.size()));
}
} // namespace orvo
