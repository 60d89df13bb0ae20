// orvo::SliderAction, a menu entry with an optional title, a horizontal
// slider and a readout, mapping a floating-point range onto 100 slider
// steps; the display toolbar's live-view transparency and brightness.
// Interface thread only.
#pragma once

#include <QWidgetAction>

class QLabel;
class QSlider;

namespace orvo
{
const int SLIDER_STEPS = 100;

class SliderAction : public QWidgetAction
{
    Q_OBJECT

public:
    // Range 0 to 1 (positions 0 to 100) at 1, readout "1.00", no title.
    explicit SliderAction(QObject* parent);
    ~SliderAction() override;

    // Position / scale.
    float value() const;
    QString text() const;
    QSlider* slider() const { return m_slider; }
    QLabel* readout() const { return m_value; }
    QLabel* title() const { return m_title; }

signals:
    // The integer part of the new value (not the position).
    void valueChanged(int value);

public slots:
    // The range is spread over 100 steps; an empty, reversed or not finite
    // range is ignored.
    void setRange(float minimum, float maximum);
    // The slider goes to the value's position, kept within the range.
    void setValue(float value);
    // Shown when not empty.
    void setText(const QString& title);
    // The slider moved: readout, then valueChanged.
    void convertValue(int position);

private:
    // The readout: the value at the slider's position, "%.2f".
    void showValue();

    float m_scale; // slider positions per unit of value
    QSlider* m_slider;
    QLabel* m_value;
    QLabel* m_title;
};
} // namespace orvo
