#include "MainLooking.h"

#include "Exposure.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace {

// In TDisplayMode's order.
const char* const kDisplayLabels[] = {"Wipe", "Side by side", "Blend", "Flicker"};

QString BlendText(int percent) {
    return QStringLiteral("%1 % left").arg(percent);
}

QString ExposureText(double stops) {
    return stops == 0 ? QStringLiteral("Exposure 0")
                      : QStringLiteral("Exposure %1%2 EV")
                            .arg(stops > 0 ? "+" : "\u2212")
                            .arg(std::abs(stops), 0, 'f', 1);
}

} // namespace

TLookingPanel::TLookingPanel(QWidget* parent) : QGroupBox(tr("View"), parent) {
    setObjectName("grpLooking");
    setFocusPolicy(Qt::NoFocus);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(4, 4, 4, 4);
    box->setSpacing(3);
    auto* form = new QFormLayout;
    form->setContentsMargins(0, 0, 0, 0);
    form->setHorizontalSpacing(4);
    form->setVerticalSpacing(3);
    box->addLayout(form);

    display_ = new QComboBox(this);
    display_->setObjectName("cmbDisplay");
    for (const char* l : kDisplayLabels)
        display_->addItem(tr(l));
    display_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    display_->setToolTip(tr("Keys 1 to 4; Tab held shows the left side"));
    form->addRow(tr("&Show"), display_);

    blendRow_ = new QWidget(this);
    auto* blendBox = new QHBoxLayout(blendRow_);
    blendBox->setContentsMargins(0, 0, 0, 0);
    blend_ = new QSlider(Qt::Horizontal, blendRow_);
    blend_->setObjectName("sldBlend");
    blend_->setRange(0, 100);
    blend_->setSingleStep(1);
    blend_->setPageStep(10);
    blend_->setToolTip(tr("The left side's share of each pixel (keys , and .)"));
    blendValue_ = new QLabel(blendRow_);
    blendValue_->setObjectName("lblBlend");
    // As wide as its widest text, so that the slider keeps its length.
    blendValue_->setMinimumWidth(blendValue_->fontMetrics().horizontalAdvance(BlendText(100)));
    blendBox->addWidget(blend_, 1);
    blendBox->addWidget(blendValue_);
    box->addWidget(blendRow_);

    intervalRow_ = new QWidget(this);
    auto* intervalForm = new QFormLayout(intervalRow_);
    intervalForm->setContentsMargins(0, 0, 0, 0);
    intervalForm->setHorizontalSpacing(4);
    interval_ = new QDoubleSpinBox(intervalRow_);
    interval_->setObjectName("spnInterval");
    interval_->setRange(0.1, 2.0);
    interval_->setSingleStep(0.1);
    interval_->setDecimals(2);
    interval_->setSuffix(tr(" s"));
    intervalForm->addRow(tr("&Interval"), interval_);
    box->addWidget(intervalRow_);
    shown_ = new QLabel(this);
    shown_->setObjectName("lblShown");
    shown_->setTextFormat(Qt::PlainText);
    box->addWidget(shown_);

    exposureRow_ = new QWidget(this);
    auto* exposureBox = new QHBoxLayout(exposureRow_);
    exposureBox->setContentsMargins(0, 0, 0, 0);
    exposure_ = new QSlider(Qt::Horizontal, exposureRow_);
    exposure_->setObjectName("sldExposure");
    const int halfStops = int(kMaxExposure / kExposureStep);
    exposure_->setRange(-halfStops, halfStops);
    exposure_->setSingleStep(1);
    exposure_->setPageStep(2);
    exposure_->setToolTip(tr("The float pictures' exposure in half stops, both sides alike "
                             "(keys E and Shift+E)"));
    exposureValue_ = new QLabel(exposureRow_);
    exposureValue_->setObjectName("lblExposure");
    exposureValue_->setMinimumWidth(
        exposureValue_->fontMetrics().horizontalAdvance(ExposureText(-kMaxExposure)));
    exposureBox->addWidget(exposure_, 1);
    exposureBox->addWidget(exposureValue_);
    box->addWidget(exposureRow_);

    display_->setFocusPolicy(Qt::ClickFocus);
    exposure_->setFocusPolicy(Qt::ClickFocus);
    blend_->setFocusPolicy(Qt::ClickFocus);

    connect(display_, &QComboBox::activated, this,
            [this](int i) { emit DisplayChosen(split::TDisplayMode(i)); });
    connect(blend_, &QSlider::valueChanged, this, [this](int v) {
        blendValue_->setText(BlendText(v));
        emit BlendChosen(v);
    });
    connect(exposure_, &QSlider::valueChanged, this, [this](int v) {
        exposureValue_->setText(ExposureText(v * kExposureStep));
        emit ExposureChosen(v * kExposureStep);
    });
    connect(interval_, &QDoubleSpinBox::valueChanged, this,
            [this](double s) { emit IntervalChosen(int(std::lround(s * 1000))); });
}

void TLookingPanel::Show(const split::TComparison& c) {
    const QSignalBlocker blockDisplay(display_), blockBlend(blend_), blockInterval(interval_),
        blockExposure(exposure_);
    const int halfStops = int(std::lround(c.Exposure / kExposureStep));
    if (exposure_->value() != halfStops) exposure_->setValue(halfStops);
    const QString exposure = ExposureText(c.Exposure);
    if (exposureValue_->text() != exposure) exposureValue_->setText(exposure);
    exposureRow_->setVisible(c.HasExposure());
    if (display_->currentIndex() != int(c.Display)) display_->setCurrentIndex(int(c.Display));
    if (blend_->value() != c.BlendPercent) blend_->setValue(c.BlendPercent);
    const QString percent = BlendText(c.BlendPercent);
    if (blendValue_->text() != percent) blendValue_->setText(percent);
    const double seconds = c.FlickerMs / 1000.0;
    if (interval_->value() != seconds) interval_->setValue(seconds);
    blendRow_->setVisible(c.Display == split::TDisplayMode::Blend);
    intervalRow_->setVisible(c.Display == split::TDisplayMode::Flicker);
    const QString shown = c.ShownCaption();
    if (shown_->text() != shown) shown_->setText(shown);
    shown_->setVisible(!shown.isEmpty());
}
