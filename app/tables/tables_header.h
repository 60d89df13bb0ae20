// The layout of a table's horizontal header kept in an option of the options
// record: QHeaderView::saveState's bytes stored in memory (they reach the
// options file when the options are saved) and restored when a table is
// built. The bytes come from a file: bytes Qt refuses, or takes but leaves
// the header inconsistent, change nothing. Interface thread only.
#pragma once

#include "orvo/core/core_memory.h"

class QHeaderView;

namespace orvo
{
// Restores the header from the option's bytes. False, the header left as it
// was, when the option is empty; when the bytes are not a state Qt writes
// for a header of at most the model's columns (Qt's reader trusts counts and
// indexes it reads: damaged bytes could make it allocate gigabytes or write
// past its arrays, and a state of more columns than the model has makes it
// sort by a column that is not there and miscount its hidden sections); when
// Qt refuses them; or when the header is then not consistent.
bool tables_header_restore(QHeaderView* header, const memorybuffer_t& state);
// The header's state into the option, in memory only (no commit, no save).
void tables_header_save(QHeaderView* header, memorybuffer_t& state);
// Every section is one of the model's columns, each column has one place,
// the sort indicator names a column or none, and the hidden count and the
// length agree with the sections.
bool tables_header_consistent(const QHeaderView* header);
} // namespace orvo
