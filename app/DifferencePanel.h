#pragma once
// The panel's group for measuring a pair: the difference's mode and its settings, the threshold
// and what it measures, the ignored areas, the figures and the regions. It shows what the
// comparison holds (Show) and tells the window what the user chose (its signals); it changes
// nothing itself.

#include "Comparison.h"

#include <QGroupBox>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTimer;

class TDifferencePanel : public QGroupBox {
    Q_OBJECT
public:
    explicit TDifferencePanel(QWidget* parent = nullptr);

    // Takes the comparison's state into the controls (without raising the signals below); the
    // regions' list is made anew only for a new analysis.
    void Show(const split::TComparison& c);

    QComboBox* cmbMode() const { return mode_; }
    QSpinBox* spnGain() const { return gain_; }
    QCheckBox* chkPairScale() const { return pairScale_; }
    QLabel* lblLegend() const { return legend_; }
    QDoubleSpinBox* spnThreshold() const { return threshold_; }
    QComboBox* cmbMetric() const { return metric_; }
    QCheckBox* chkAntialiasing() const { return antialiasing_; }
    QLabel* lblIgnored() const { return ignored_; }
    QPushButton* btnClearIgnored() const { return clearIgnored_; }
    QLabel* lblFigures() const { return figures_; }
    QListWidget* lstRegions() const { return regions_; }

    // The regions listed at most; the rest are counted in a last line "and N more".
    static constexpr int kRegionsListed = 300;

signals:
    // A mode, gain or scale chosen.
    void ModeChosen(const measure::TModeSettings& mode);
    // A threshold, metric, anti-aliasing choice, or "Clear" of the ignored areas: the options
    // as they are now to be. A threshold typed or stepped is reported once it has rested for
    // kThresholdSettleMs, so that a run of steps is analysed once.
    void OptionsChosen(const measure::TOptions& options);
    // A region of the list chosen (its index in the analysis's regions).
    void RegionChosen(int index);

public:
    static constexpr int kThresholdSettleMs = 250;

private:
    measure::TModeSettings Mode() const;
    measure::TOptions Options() const;
    // The threshold's range, step and decimals for a metric.
    void FitThresholdTo(measure::TMetric metric);

    QComboBox* mode_;
    QSpinBox* gain_;
    QCheckBox* pairScale_;
    QLabel* legend_;
    QDoubleSpinBox* threshold_;
    QComboBox* metric_;
    QCheckBox* antialiasing_;
    QLabel* ignored_;
    QPushButton* clearIgnored_;
    QLabel* figures_;
    QListWidget* regions_;
    QTimer* settle_;
    // What Show last took: the options (its ignored areas) and the analysis the list shows.
    measure::TOptions shown_;
    int32_t listedAnalysis_ = -1;
};
