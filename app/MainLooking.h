#pragma once
// The panel's group for the ways of showing the two sides: the mode (the wipe, side by side,
// the blend, the flicker), the blend's weight, the flicker's interval, the side on screen, and
// the exposure of float pictures.
// It shows what the comparison holds (Show) and tells the window what the user chose.

#include "Comparison.h"

#include <QGroupBox>

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QSlider;
class QWidget;

class TLookingPanel : public QGroupBox {
    Q_OBJECT
public:
    explicit TLookingPanel(QWidget* parent = nullptr);

    // Takes the comparison's state into the controls, without raising the signals below. The
    // blend's row shows while blending, the interval's and the side's while flickering (the
    // side also while Tab is held).
    void Show(const split::TComparison& c);

    QComboBox* cmbDisplay() const { return display_; }
    QSlider* sldBlend() const { return blend_; }
    QLabel* lblBlend() const { return blendValue_; }
    QDoubleSpinBox* spnInterval() const { return interval_; }
    QLabel* lblShown() const { return shown_; }
    // Half stops, -2 x kMaxExposure to 2 x kMaxExposure; shown for float pictures only.
    QSlider* sldExposure() const { return exposure_; }
    QLabel* lblExposure() const { return exposureValue_; }

signals:
    void DisplayChosen(split::TDisplayMode mode);
    // The left side's weight in per cent, at every step of a drag.
    void BlendChosen(int percent);
    void IntervalChosen(int ms);
    // Stops, at every step of a drag.
    void ExposureChosen(double stops);

private:
    QComboBox* display_;
    QWidget* blendRow_;
    QSlider* blend_;
    QLabel* blendValue_;
    QWidget* intervalRow_;
    QDoubleSpinBox* interval_;
    QLabel* shown_;
    QWidget* exposureRow_;
    QSlider* exposure_;
    QLabel* exposureValue_;
};
