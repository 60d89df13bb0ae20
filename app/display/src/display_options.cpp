// The display options panel: the application's options in, the display's
// out, each value kept within its editor's range on the way in.
#include "app/display/display_options.h"

#include "app/app_application.h"
#include "app/app_dialog_seams.h"
#include "app/display/display_records.h"
#include "orvo/core/core_string_qt.h"
#include "ui_display_options.h"

#include <QColor>
#include <QSignalBlocker>

#include <algorithm>
#include <cmath>

namespace orvo
{
namespace
{
// Fallbacks used by usable_colour, one component at a time, when a stored component is not a
// number; both have alpha 1.
const rgba_t DEFAULT_BACKGROUND = {0, 0, 0, 1};
const rgba_t DEFAULT_GRID = {1, 1, 1, 1};

// Keeps an option within the spin box's own range, so the stored value is always one the editor
// can show: with a range of 1 to 10, 0 becomes 1 and 12 becomes 10.
int within(const QSpinBox* spin, i32 value)
{
    return std::min(std::max(value, spin->minimum()), spin->maximum());
}

// A component within 0 to 1; one that is not a number takes the fallback's.
float component(float value, float fallback)
{
    // Checked first because std::max and std::min return their first argument when it is NaN, so a
    // NaN would pass straight through the clamp below.
    if (std::isnan(value))
        return fallback;
    // For example 1.5 becomes 1 and -0.2 becomes 0.
    return std::min(std::max(value, 0.0f), 1.0f);
}

// Each component is repaired on its own: {NaN, 2, 0.5, 1} against the background fallback gives
// {0, 1, 0.5, 1}.
rgba_t usable_colour(const rgba_t& colour, const rgba_t& fallback)
{
    return rgba_t{component(colour.r, fallback.r), component(colour.g, fallback.g), component(colour.b, fallback.b),
                  component(colour.a, fallback.a)};
}

// QColor::name() gives #RRGGBB, so the button shows the colour without its alpha.
void show_colour(QToolButton* button, const rgba_t& colour)
{
    QColor shown;
    rgba_to_QColor(shown, colour);
    button->setStyleSheet(QStringLiteral("background-color: %1").arg(shown.name()));
}

// The option and the spin box get the same clamped value, so the two agree from the start.
void set_spin(QSpinBox* spin, i32& value, i32 source)
{
    value = within(spin, source);
    spin->setValue(value);
}
} // namespace

DisplayOptionsWidget::DisplayOptionsWidget(display_options_t& options, QWidget* parent)
    : QWidget(parent), m_ui(new Ui_DisplayOptionsWidget), m_options(options)
{
    m_ui->setupUi(this);
    // Connected after populating, so that populating runs no handler.
    populate();
    // Every editor change goes to handleUpdateOptions, which rereads all the editors rather than
    // just the one that changed.
    connect(m_ui->spin_reviewTime, qOverload<int>(&QSpinBox::valueChanged), this,
            &DisplayOptionsWidget::handleUpdateOptions);
    connect(m_ui->spin_gridRows, qOverload<int>(&QSpinBox::valueChanged), this,
            &DisplayOptionsWidget::handleUpdateOptions);
    connect(m_ui->spin_gridColumns, qOverload<int>(&QSpinBox::valueChanged), this,
            &DisplayOptionsWidget::handleUpdateOptions);
    connect(m_ui->spin_cellPadding, qOverload<int>(&QSpinBox::valueChanged), this,
            &DisplayOptionsWidget::handleUpdateOptions);
    connect(m_ui->check_liveviewWheel, &QCheckBox::toggled, this, &DisplayOptionsWidget::handleUpdateOptions);
    connect(m_ui->check_fadeBetweenLoads, &QCheckBox::toggled, this, &DisplayOptionsWidget::handleUpdateOptions);
    connect(m_ui->check_autoRotate, &QCheckBox::toggled, this, &DisplayOptionsWidget::handleUpdateOptions);
    connect(m_ui->button_backgroundColour, &QToolButton::clicked, this, &DisplayOptionsWidget::handleBackgroundColour);
    connect(m_ui->button_gridColour, &QToolButton::clicked, this, &DisplayOptionsWidget::handleGridColour);
}

// Destroying the panel writes the edited values back to the application's options through save.
DisplayOptionsWidget::~DisplayOptionsWidget()
{
    save();
    delete m_ui;
}

// With an application, values come from its options and are clamped into m_options; without one,
// m_options' own values are clamped in place. The check boxes are copied unchanged, since a bool
// has no range to keep.
void DisplayOptionsWidget::populate()
{
    Application* application = Application::instance();
    if (application)
    {
        // Options files are edited by hand and come from older versions: a
        // negative review time, a grid of no rows or a colour that is not a
        // number must not reach the display.
        const appoptions_t& source = application->options;
        set_spin(m_ui->spin_reviewTime, m_options.review_time, source.review_time);
        set_spin(m_ui->spin_gridRows, m_options.grid_rows, source.grid_rows);
        set_spin(m_ui->spin_gridColumns, m_options.grid_columns, source.grid_columns);
        set_spin(m_ui->spin_cellPadding, m_options.cell_padding, source.cell_padding);
        m_options.liveview_wheel = source.liveview_wheel;
        m_options.fade_between_loads = source.fade_between_loads;
        m_options.auto_rotate = source.auto_rotate;
        m_options.background_colour = usable_colour(source.background_colour, DEFAULT_BACKGROUND);
        m_options.grid_colour = usable_colour(source.grid_colour, DEFAULT_GRID);
    }
    else
    {
        // With no application there is no source, so the display's current values are repaired in
        // place; the three flags keep whatever m_options already held.
        set_spin(m_ui->spin_reviewTime, m_options.review_time, m_options.review_time);
        set_spin(m_ui->spin_gridRows, m_options.grid_rows, m_options.grid_rows);
        set_spin(m_ui->spin_gridColumns, m_options.grid_columns, m_options.grid_columns);
        set_spin(m_ui->spin_cellPadding, m_options.cell_padding, m_options.cell_padding);
        m_options.background_colour = usable_colour(m_options.background_colour, DEFAULT_BACKGROUND);
        m_options.grid_colour = usable_colour(m_options.grid_colour, DEFAULT_GRID);
    }
    // Both branches end here: the editors and colour buttons show m_options, never the unrepaired
    // source.
    m_ui->check_liveviewWheel->setChecked(m_options.liveview_wheel);
    m_ui->check_fadeBetweenLoads->setChecked(m_options.fade_between_loads);
    m_ui->check_autoRotate->setChecked(m_options.auto_rotate);
    show_colour(m_ui->button_backgroundColour, m_options.background_colour);
    show_colour(m_ui->button_gridColour, m_options.grid_colour);
}

// With no application nothing is written. Otherwise the same nine fields that populate reads are
// copied back.
void DisplayOptionsWidget::save()
{
    Application* application = Application::instance();
    if (!application)
        return;
    appoptions_t& target = application->options;
    target.review_time = m_options.review_time;
    target.grid_rows = m_options.grid_rows;
    target.grid_columns = m_options.grid_columns;
    target.cell_padding = m_options.cell_padding;
    target.liveview_wheel = m_options.liveview_wheel;
    target.fade_between_loads = m_options.fade_between_loads;
    target.auto_rotate = m_options.auto_rotate;
    target.background_colour = m_options.background_colour;
    target.grid_colour = m_options.grid_colour;
}

// The colours are not read here: they change only through chooseColour, which writes them into
// m_options directly.
void DisplayOptionsWidget::handleUpdateOptions()
{
    m_options.review_time = m_ui->spin_reviewTime->value();
    m_options.grid_rows = m_ui->spin_gridRows->value();
    m_options.grid_columns = m_ui->spin_gridColumns->value();
    m_options.cell_padding = m_ui->spin_cellPadding->value();
    m_options.liveview_wheel = m_ui->check_liveviewWheel->isChecked();
    m_options.fade_between_loads = m_ui->check_fadeBetweenLoads->isChecked();
    m_options.auto_rotate = m_ui->check_autoRotate->isChecked();
}

void DisplayOptionsWidget::handleBackgroundColour()
{
    chooseColour(m_ui->button_backgroundColour, tr("Choose the colour for the display background"),
                 m_options.background_colour);
}

void DisplayOptionsWidget::handleGridColour()
{
    chooseColour(m_ui->button_gridColour, tr("Choose the colour for display grid"), m_options.grid_colour);
}

// The chosen colour is written into the referenced field of m_options and shown on the given
// button.
void DisplayOptionsWidget::chooseColour(QToolButton* button, const QString& title, rgba_t& colour)
{
    // The button shows the display's colour: start from it.
    QColor start;
    rgba_to_QColor(start, colour);
    const QColor chosen = dialog_get_colour(start, this, title);
    // An invalid colour from the dialog leaves both the option and the button unchanged.
    if (!chosen.isValid())
        return;
    rgba_set(colour, chosen);
    show_colour(button, colour);
}
} // namespace orvo
