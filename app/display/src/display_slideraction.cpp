// The slider action: its widget and the mapping between values and positions.
#include "app/display/display_slideraction.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

namespace orvo
{
namespace
{
// trunc(value), kept within what a slider position holds (NaN gives 0).
int position_of(double value)
{
    if (!(std::fabs(value) < static_cast<double>(std::numeric_limits<int>::max())))
        return std::isnan(value) ? 0 : (value < 0 ? std::numeric_limits<int>::min() : std::numeric_limits<int>::max());
    return static_cast<int>(value);
}
} // namespace

SliderAction::SliderAction(QObject* parent)
    : QWidgetAction(parent), m_scale(static_cast<float>(SLIDER_STEPS)), m_slider(nullptr), m_value(nullptr),
      m_title(nullptr)
{
    // The action owns its default widget; the widget owns the rest.
    QWidget* widget = new QWidget;
    QVBoxLayout* column = new QVBoxLayout(widget);
    m_title = new QLabel(widget);
    m_title->setTextFormat(Qt::PlainText);
    m_title->hide();
    column->addWidget(m_title);
    QHBoxLayout* row = new QHBoxLayout;
    m_slider = new QSlider(Qt::Horizontal, widget);
    m_slider->setRange(0, SLIDER_STEPS);
    m_slider->setValue(position_of(m_scale));
    m_value = new QLabel(QStringLiteral("1.00"), widget);
    m_value->setTextFormat(Qt::PlainText);
    row->addWidget(m_slider);
    row->addWidget(m_value);
    column->addLayout(row);
    setDefaultWidget(widget);
    connect(m_slider, &QSlider::valueChanged, this, &SliderAction::convertValue);
}

SliderAction::~SliderAction() = default;

void SliderAction::setRange(float minimum, float maximum)
{
    const float span = maximum - minimum;
    if (!(span > 0) || !std::isfinite(span))
        return;
    m_scale = static_cast<float>(SLIDER_STEPS) / span;
    m_slider->setRange(position_of(static_cast<double>(minimum) * m_scale),
                       position_of(static_cast<double>(maximum) * m_scale));
    // A slider that did not move reads its old position at the new scale.
    showValue();
}

void SliderAction::setValue(float value)
{
    m_slider->setValue(position_of(static_cast<double>(value) * m_scale));
    // Kept at the end of the range, the slider may not have moved.
    showValue();
}

float SliderAction::value() const
{
    return static_cast<float>(m_slider->value()) / m_scale;
}

void SliderAction::setText(const QString& title)
{
    m_title->setText(title);
    m_title->setVisible(!title.isEmpty());
}

QString SliderAction::text() const
{
    return m_title->text();
}

void SliderAction::convertValue(int position)
{
    showValue();
    emit valueChanged(position_of(static_cast<float>(position) / m_scale));
}

void SliderAction::showValue()
{
    m_value->setText(QString::asprintf("%.2f", static_cast<double>(value())));
}
} // namespace orvo
