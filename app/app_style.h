// The look of the program: Qt's "fusion" style under the built-in dark style
// sheet, which a "dark.qss" file in the data folder replaces as a whole.
#pragma once

#include "orvo/core/core_filename.h"

namespace orvo
{
extern const char* const STYLESHEET_OVERRIDE_NAME; // "dark.qss"

class StyleSheet
{
public:
    // Applies "fusion" and the dark style sheet to the application: the
    // data folder's "dark.qss" when it can be read (logged with its text),
    // else the built-in one. Load_dark() uses the application's data folder.
    static void Load_dark();
    static void Load_dark(const dirname_t& data_folder);
    // The built-in dark style sheet.
    static const char* Dark();
};
} // namespace orvo
