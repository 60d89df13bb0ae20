// A setting list is a combo box whose choice goes to cameras: the panel's
// twelve, a tile's three and the camera table's editor. Such a list changes
// only when the operator picks an entry of its open list (a click, or Enter
// on the highlighted entry). A plain QComboBox also moves its value and
// emits activated on keys typed while its list is closed (the arrows, Home,
// End, Page Up and Page Down, and a keyboard search on any typed text);
// settinglist_guard takes those keys from it. Up and Down open the list at
// the shown value instead, so that the arrows still step through the
// values, in the open list. The wheel over a closed combo box is the
// application's event filter's. Interface thread only.
#pragma once

class QComboBox;

namespace orvo
{
// Installs the key rule on the list for its lifetime (the filter is a Qt
// child of the list). An editable combo box is left alone: its keys are
// text for its line edit.
void settinglist_guard(QComboBox* list);
} // namespace orvo
