// The window's many pictures: two folders compared pair by pair, and Page Down and Page Up.
#include "Main.h"

#include "Comparison.h"
#include "ErrorBox.h"
#include "Folders.h"
#include "ImageEnView.h"
#include "LongWork.h"
#include "Pairs.h"
#include "PairsPanel.h"

#include <QFileInfo>

void TForm1::OpenFolders(const QString& image, const QString& other) {
    if (longwork::Running()) return;
    RunGuarded([&] {
        std::vector<batch::TPair> pairs = batch::PairFolders(image, other);
        if (pairs.empty())
            throw EIEError("There are no images to compare in \"" + image.toStdString() +
                           "\" and \"" + other.toStdString() + "\"");
        auto list = std::make_unique<split::TPairList>(std::move(pairs));
        split::TPairList& l = *list;
        connect(&l, &split::TPairList::ResultIn, this,
                [this, &l](int index) { pairsPanel_->ShowResult(l, index); });
        connect(&l, &split::TPairList::Finished, this, [this, &l](bool) {
            // Most different first; and the most different pair of two pictures shown, unless
            // the user has chosen a pair meanwhile.
            l.Order = split::TPairList::TOrder::Difference;
            const int most = l.MostDifferent();
            if (!l.UserMoved && most >= 0 && most != l.Current) ShowPairAt(most, false);
            ComparisonChanged(true);
        });
        l.ProgressObserver = PairsObserver;
        pairList_ = std::move(list);
        ShowPairAt(0, true);
        batch::TBatchOptions options;
        options.Measure = comparison_->Options;
        // Areas ignored in one picture mean nothing in the others.
        options.Measure.Ignore.clear();
        pairList_->Start(options);
    });
    ComparisonChanged(true);
    ShowReadouts();
}

void TForm1::ShowPairAt(int index, bool first) {
    split::TPairList& l = *pairList_;
    const batch::TPair& p = l.Pairs()[size_t(index)];
    RunGuarded([&] {
        try {
            comparison_->ShowPair(*ieView(), p.Left, p.Right, first);
        } catch (const EIEError& e) {
            // Told in the panel; the pair's status in the list says it too.
            comparison_->StepNote = QStringLiteral("%1 cannot be read: %2")
                                        .arg(p.Name, QString::fromStdString(e.what()));
        }
        l.Current = index;
    });
}

void TForm1::PairChosen(int index) {
    if (!pairList_ || longwork::Running()) return;
    pairList_->UserMoved = true;
    ShowPairAt(index, false);
    ComparisonChanged(true);
}

void TForm1::StepClick(int direction) {
    if (longwork::Running()) return;
    if (pairList_) {
        const int next = pairList_->Neighbour(direction);
        if (next < 0) {
            comparison_->StepNote = direction > 0 ? QStringLiteral("This is the last pair")
                                                  : QStringLiteral("This is the first pair");
        } else {
            pairList_->UserMoved = true;
            ShowPairAt(next, false);
        }
    } else {
        RunGuarded([&] { comparison_->StepImage(*ieView(), direction); });
    }
    ComparisonChanged(true);
}

void TForm1::OutsideTheList(const std::function<void()>& handler) {
    const int reads = comparison_->ReadCount;
    handler();
    if (comparison_->ReadCount != reads) pairList_.reset();
}
