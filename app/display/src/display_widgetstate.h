// Writing a widget's own enabled, checked or shown state only when it
// differs from the present one, as the panels that mirror a camera do on
// every grid change. The widget's own state is compared, never what its
// parents make of it: isVisible is false and isEnabled may be false while a
// dock is closed or a parent disabled, and a state left unwritten then would
// stay wrong once the dock opens again.
#pragma once

#include <QAbstractButton>
#include <QWidget>

namespace orvo
{
inline void widget_set_enabled(QWidget* widget, bool enabled)
{
    if (widget->testAttribute(Qt::WA_ForceDisabled) == enabled)
        widget->setEnabled(enabled);
}

// A child that was never shown or hidden itself is hidden while its parent
// is and shows with it: only an explicit hide keeps it hidden.
inline bool widget_is_shown(const QWidget* widget)
{
    return !(widget->isHidden() && widget->testAttribute(Qt::WA_WState_ExplicitShowHide));
}

inline void widget_set_shown(QWidget* widget, bool shown)
{
    if (widget_is_shown(widget) != shown)
        widget->setVisible(shown);
}

inline void widget_set_checked(QAbstractButton* button, bool checked)
{
    if (button->isChecked() != checked)
        button->setChecked(checked);
}
} // namespace orvo
