#include "DifferencePanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The combo boxes list the modes and metrics in their enums' order.
const char* const kModeLabels[] = {"Absolute", "Amplified", "Heat map", "Over threshold",
                                   "SSIM map"};
const char* const kMetricLabels[] = {"Channel", "YIQ", "OKLab", "CIEDE2000"};
const char* const kMetricTips[] = {
    "The largest difference of a channel, 0 to 255",
    "The YIQ difference of the common visual-regression tools, 0 to 1",
    "The OKLab HyAB distance with toe-corrected lightness, 0 to 1",
    "CIEDE2000, in \u0394E00 units"};

QLabel* Wrapped(QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setWordWrap(true);
    l->setTextFormat(Qt::PlainText);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
}

// The heat map's colours from 0 (left) to the scale's end (right).
QPixmap LegendStrip(int width, int height) {
    QImage img(width, height, QImage::Format_RGB32);
    const auto& colours = measure::InfernoColours();
    for (int x = 0; x < width; ++x) {
        const TRGB24 c = colours[size_t(x * 255 / std::max(width - 1, 1))];
        for (int y = 0; y < height; ++y)
            img.setPixel(x, y, qRgb(c.r, c.g, c.b));
    }
    return QPixmap::fromImage(img);
}

} // namespace

TDifferencePanel::TDifferencePanel(QWidget* parent) : QGroupBox(tr("Difference"), parent) {
    setObjectName("grpDifference");
    setFocusPolicy(Qt::NoFocus);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(4, 4, 4, 4);
    box->setSpacing(3);
    auto* form = new QFormLayout;
    form->setContentsMargins(0, 0, 0, 0);
    form->setHorizontalSpacing(4);
    form->setVerticalSpacing(3);
    box->addLayout(form);

    mode_ = new QComboBox(this);
    mode_->setObjectName("cmbMode");
    for (const char* l : kModeLabels)
        mode_->addItem(tr(l));
    form->addRow(tr("M&ode"), mode_);
    gain_ = new QSpinBox(this);
    gain_->setObjectName("spnGain");
    gain_->setRange(1, 255);
    gain_->setPrefix(QStringLiteral("\u00d7 "));
    form->addRow(tr("&Gain"), gain_);
    pairScale_ = new QCheckBox(tr("Scale to the largest difference"), this);
    pairScale_->setObjectName("chkPairScale");
    box->addWidget(pairScale_);
    legend_ = new QLabel(this);
    legend_->setObjectName("lblLegend");
    legend_->setPixmap(LegendStrip(160, 8));
    box->addWidget(legend_);

    threshold_ = new QDoubleSpinBox(this);
    threshold_->setObjectName("spnThreshold");
    form->addRow(tr("&Threshold"), threshold_);
    metric_ = new QComboBox(this);
    metric_->setObjectName("cmbMetric");
    for (size_t i = 0; i < std::size(kMetricLabels); ++i) {
        metric_->addItem(tr(kMetricLabels[i]));
        metric_->setItemData(int(i), tr(kMetricTips[i]), Qt::ToolTipRole);
    }
    form->addRow(tr("M&etric"), metric_);
    // Labels and fields of the form keep to the panel's width.
    for (QWidget* w : {static_cast<QWidget*>(mode_), static_cast<QWidget*>(metric_)})
        w->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    antialiasing_ = new QCheckBox(tr("Ignore anti-aliasing"), this);
    antialiasing_->setObjectName("chkAntialiasing");
    box->addWidget(antialiasing_);
    auto* ignoredRow = new QHBoxLayout;
    ignored_ = Wrapped(this);
    ignored_->setObjectName("lblIgnored");
    ignored_->setToolTip(tr("Shift+drag on the view to leave an area out of the figures"));
    clearIgnored_ = new QPushButton(tr("Clear"), this);
    clearIgnored_->setObjectName("btnClearIgnored");
    ignoredRow->addWidget(ignored_, 1);
    ignoredRow->addWidget(clearIgnored_);
    box->addLayout(ignoredRow);
    figures_ = Wrapped(this);
    figures_->setObjectName("lblFigures");
    box->addWidget(figures_);
    regions_ = new QListWidget(this);
    regions_->setObjectName("lstRegions");
    regions_->setMinimumHeight(90);
    box->addWidget(regions_);
    for (QWidget* w : findChildren<QWidget*>())
        if (w->focusPolicy() != Qt::NoFocus && w != threshold_ && w != gain_)
            w->setFocusPolicy(Qt::ClickFocus);
    FitThresholdTo(measure::TMetric::Channel);

    settle_ = new QTimer(this);
    settle_->setSingleShot(true);
    settle_->setInterval(kThresholdSettleMs);
    connect(settle_, &QTimer::timeout, this, [this] { emit OptionsChosen(Options()); });
    connect(mode_, &QComboBox::activated, this, [this] { emit ModeChosen(Mode()); });
    connect(gain_, &QSpinBox::valueChanged, this, [this] { emit ModeChosen(Mode()); });
    connect(pairScale_, &QCheckBox::toggled, this, [this] { emit ModeChosen(Mode()); });
    connect(threshold_, &QDoubleSpinBox::valueChanged, settle_, qOverload<>(&QTimer::start));
    connect(metric_, &QComboBox::activated, this, [this](int i) {
        // Each metric has its own unit: its threshold starts again at 0.
        const QSignalBlocker block(threshold_);
        FitThresholdTo(measure::TMetric(i));
        threshold_->setValue(0);
        settle_->stop();
        emit OptionsChosen(Options());
    });
    connect(antialiasing_, &QCheckBox::toggled, this, [this] {
        settle_->stop();
        emit OptionsChosen(Options());
    });
    connect(clearIgnored_, &QPushButton::clicked, this, [this] {
        measure::TOptions o = Options();
        o.Ignore.clear();
        settle_->stop();
        emit OptionsChosen(o);
    });
    connect(regions_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        const int index = item->data(Qt::UserRole).toInt();
        if (index >= 0) emit RegionChosen(index);
    });
}

void TDifferencePanel::FitThresholdTo(measure::TMetric metric) {
    switch (metric) {
    case measure::TMetric::Channel:
        threshold_->setRange(0, 255);
        threshold_->setDecimals(0);
        threshold_->setSingleStep(1);
        break;
    case measure::TMetric::Yiq:
    case measure::TMetric::Oklab:
        threshold_->setRange(0, 1);
        threshold_->setDecimals(3);
        threshold_->setSingleStep(0.01);
        break;
    case measure::TMetric::De2000:
        threshold_->setRange(0, 100);
        threshold_->setDecimals(2);
        threshold_->setSingleStep(0.5);
        break;
    }
}

measure::TModeSettings TDifferencePanel::Mode() const {
    return measure::TModeSettings{.Mode = measure::TMode(mode_->currentIndex()),
                                  .Gain = gain_->value(),
                                  .Scale = pairScale_->isChecked() ? measure::THeatScale::PairMax
                                                                   : measure::THeatScale::Full};
}

measure::TOptions TDifferencePanel::Options() const {
    measure::TOptions o = shown_;
    o.Metric = measure::TMetric(metric_->currentIndex());
    o.Threshold = threshold_->value();
    o.IgnoreAntialiasing = antialiasing_->isChecked();
    return o;
}

void TDifferencePanel::Show(const split::TComparison& c) {
    setVisible(c.Comparing());
    const measure::TOptions& o = c.Options;
    shown_ = o;
    {
        const QSignalBlocker b1(mode_), b2(gain_), b3(pairScale_), b4(threshold_), b5(metric_),
            b6(antialiasing_);
        mode_->setCurrentIndex(int(c.DiffMode.Mode));
        const int defaultGain = c.Analysis ? c.Analysis->Figures.DefaultGain : 1;
        gain_->setValue(c.DiffMode.Gain > 0 ? c.DiffMode.Gain : defaultGain);
        pairScale_->setChecked(c.DiffMode.Scale == measure::THeatScale::PairMax);
        metric_->setCurrentIndex(int(o.Metric));
        FitThresholdTo(o.Metric);
        if (!settle_->isActive()) threshold_->setValue(o.Threshold);
        antialiasing_->setChecked(o.IgnoreAntialiasing);
    }
    const bool amplified = c.DiffMode.Mode == measure::TMode::Amplified;
    const bool heat = c.DiffMode.Mode == measure::TMode::HeatMap;
    gain_->setEnabled(amplified);
    pairScale_->setVisible(heat);
    legend_->setVisible(heat);
    if (heat) {
        const int top = c.DiffMode.Scale == measure::THeatScale::PairMax && c.Analysis
                            ? c.Analysis->Figures.MaxDifference
                            : 255;
        legend_->setToolTip(tr("0 on the left, %1 on the right").arg(top));
    }
    ignored_->setText(o.Ignore.empty()       ? tr("No ignored areas")
                      : o.Ignore.size() == 1 ? tr("1 ignored area")
                                             : tr("%1 ignored areas").arg(o.Ignore.size()));
    clearIgnored_->setEnabled(!o.Ignore.empty());
    const QString figures = c.FiguresText();
    if (figures_->text() != figures) figures_->setText(figures);
    if (listedAnalysis_ == c.AnalysisCount && c.Analysis) return;
    listedAnalysis_ = c.AnalysisCount;
    regions_->clear();
    if (!c.Analysis) return;
    const measure::TFigures& f = c.Analysis->Figures;
    const int listed = std::min<int>(int(f.Regions.size()), kRegionsListed);
    for (int i = 0; i < listed; ++i) {
        const measure::TRegion& r = f.Regions[size_t(i)];
        auto* item = new QListWidgetItem(tr("%1 \u00d7 %2 at %3, %4: max %5, %6 px")
                                             .arg(r.X2 - r.X1 + 1)
                                             .arg(r.Y2 - r.Y1 + 1)
                                             .arg(r.X1)
                                             .arg(r.Y1)
                                             .arg(r.MaxDifference)
                                             .arg(r.Pixels),
                                         regions_);
        item->setData(Qt::UserRole, i);
    }
    if (f.RegionCount > listed) {
        auto* more = new QListWidgetItem(tr("and %1 more").arg(f.RegionCount - listed), regions_);
        more->setData(Qt::UserRole, -1);
    }
}
