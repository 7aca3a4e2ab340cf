#include "PairsPanel.h"

#include "Pairs.h"

#include <QHeaderView>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cmath>

TPairsPanel::TPairsPanel(QWidget* parent) : QGroupBox(tr("Pairs"), parent) {
    setObjectName("grpPairs");
    setFocusPolicy(Qt::NoFocus);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(4, 4, 4, 4);
    box->setSpacing(3);
    pairs_ = new QTreeWidget(this);
    pairs_->setObjectName("lstPairs");
    pairs_->setColumnCount(2);
    pairs_->setHeaderLabels({tr("Name"), tr("Status")});
    pairs_->setRootIsDecorated(false);
    pairs_->setUniformRowHeights(true);
    pairs_->setMinimumHeight(140);
    pairs_->setFocusPolicy(Qt::ClickFocus);
    pairs_->header()->setSectionsClickable(true);
    pairs_->header()->setToolTip(tr("Click to sort by name or by difference"));
    box->addWidget(pairs_);
    progress_ = new QProgressBar(this);
    progress_->setObjectName("prgFigures");
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    progress_->setMaximumHeight(12);
    box->addWidget(progress_);
    cancel_ = new QPushButton(tr("Cancel figures"), this);
    cancel_->setObjectName("btnCancelFigures");
    cancel_->setFocusPolicy(Qt::ClickFocus);
    box->addWidget(cancel_);
    connect(pairs_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
        emit PairChosen(item->data(0, Qt::UserRole).toInt());
    });
    connect(pairs_->header(), &QHeaderView::sectionClicked, this, [this] { emit OrderToggled(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { emit CancelFigures(); });
    hide();
}

QString TPairsPanel::StatusLine(const split::TPairList& list, size_t index) {
    const auto& r = list.Result(index);
    if (!r) return QStringLiteral("\u2026");
    switch (r->Status) {
    case batch::TStatus::Differs: {
        const double psnr = r->Figures.Psnr;
        const QString db = std::isfinite(psnr) ? QString::number(psnr, 'f', 1) + " dB"
                                               : QStringLiteral("\u221e dB");
        return tr("differs: %1, %2 % over").arg(db).arg(r->Figures.OverThresholdPercent, 0, 'f', 2);
    }
    case batch::TStatus::CannotRead:
        return tr("cannot be read: %1").arg(r->Reason);
    default:
        return QString::fromUtf8(batch::StatusText(r->Status));
    }
}

void TPairsPanel::ShowResult(const split::TPairList& list, int index) {
    if (list.Order != split::TPairList::TOrder::Name || index >= pairs_->topLevelItemCount()) {
        Show(&list);
        return;
    }
    QTreeWidgetItem* item = pairs_->topLevelItem(index);
    item->setText(1, StatusLine(list, size_t(index)));
    item->setToolTip(1, item->text(1));
    progress_->setValue(int(std::lround(1000 * list.Fraction())));
}

void TPairsPanel::Show(const split::TPairList* list) {
    setVisible(list != nullptr);
    if (!list) return;
    const QSignalBlocker block(pairs_);
    const std::vector<size_t> order = list->Ordered();
    if (pairs_->topLevelItemCount() != int(order.size())) {
        pairs_->clear();
        for (size_t i = 0; i < order.size(); ++i)
            new QTreeWidgetItem(pairs_);
    }
    for (size_t row = 0; row < order.size(); ++row) {
        QTreeWidgetItem* item = pairs_->topLevelItem(int(row));
        const size_t i = order[row];
        item->setData(0, Qt::UserRole, int(i));
        item->setText(0, list->Pairs()[i].Name);
        item->setText(1, StatusLine(*list, i));
        item->setToolTip(1, item->text(1));
        item->setSelected(int(i) == list->Current);
    }
    progress_->setVisible(list->Running());
    cancel_->setVisible(list->Running());
    progress_->setValue(int(std::lround(1000 * list->Fraction())));
}
