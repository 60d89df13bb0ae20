// A setting list is a combo box whose choice goes to cameras: the panel's
// twelve, a tile's three and the camera table's editor. Such a list changes
// only when the operator picks an entry of its open list (a click, or Enter
// on the highlighted entry). A plain QComboBox also moves its value and
// emits activated on keys typed while its list is closed (the arrows, Home,
// End, Page Up and Page Down, and a keyboard search on any typed text), and
// on a slow click: the release of the press that opened the list, once the
// double-click interval has passed, chooses the entry under the pointer.
// settinglist_guard takes those keys from it, and that release: the list
// stays open for a choice. Up and Down open the list at the shown value,
// so that the arrows still step through the values, in the open list. The
// wheel over a closed combo box is the application's event filter's. The
// values come from cameras: the popup is capped as outsidetext_fit_popup
// caps it. Interface thread only.
#pragma once

class QComboBox;

namespace orvo
{
// Installs the key and pointer rules on the list for its lifetime (the
// filter is a Qt child of the list, and watches the view of the list's
// popup from when Qt makes it, as the list first opens: a view set later is
// not guarded). An editable combo box keeps its keys: they are text for its
// line edit.
void settinglist_guard(QComboBox* list);
} // namespace orvo
