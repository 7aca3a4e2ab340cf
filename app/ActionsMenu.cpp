#include "ActionsMenu.h"

#include "Actions.h"
#include "Main.h"

#include <QApplication>
#include <QKeyEvent>
#include <QStringList>

QString KeysText(const QList<QKeySequence>& keys) {
    QStringList names;
    for (const QKeySequence& k : keys)
        names << k.toString(QKeySequence::NativeText);
    return names.join(", ");
}

TActionsMenu::TActionsMenu(TForm1& form, QWidget* parent) : QMenu(parent), form_(form) {
    setObjectName("mnuActions");
    for (const TActionRow& row : ActionRows()) {
        // A tab puts the keys into the menu's column for shortcuts; '&' would be a mnemonic.
        QAction* a = addAction(QString(row.name).replace('&', "&&") + '\t' + KeysText(row.keys));
        connect(a, &QAction::triggered, this, [this, &row] { row.run(form_); });
    }
    connect(this, &QMenu::aboutToShow, this, [this] {
        const QList<QAction*> items = actions();
        for (size_t i = 0; i < ActionRows().size(); ++i) {
            const TActionRow& row = ActionRows()[i];
            items[qsizetype(i)]->setEnabled(!row.enabled || row.enabled(form_));
        }
    });
}

namespace {

QString Cell(const QString& text, bool keys) {
    return QStringLiteral("<td style=\"padding: 1px 8px 1px 0; %1\">%2</td>")
        .arg(keys ? QStringLiteral("font-weight: bold") : QString(), text.toHtmlEscaped());
}

// Every line of the list, as key and meaning, in two columns of lines.
QString KeyTable() {
    QList<std::pair<QString, QString>> lines;
    for (const TActionRow& row : ActionRows())
        lines.append(std::pair<QString, QString>(KeysText(row.keys), row.name));
    for (const TKeyHint& hint : ViewKeyHints())
        lines.append(std::pair<QString, QString>(hint.keys, hint.does));
    const qsizetype half = (lines.size() + 1) / 2;
    QString html = QStringLiteral("<table>");
    for (qsizetype i = 0; i < half; ++i) {
        html += "<tr>" + Cell(lines[i].first, true) + Cell(lines[i].second, false);
        if (i + half < lines.size())
            html += Cell(lines[i + half].first, true) + Cell(lines[i + half].second, false);
        html += "</tr>";
    }
    return html + "</table><p>Any key closes this list.</p>";
}

} // namespace

TKeyList::TKeyList(QWidget* view) : QLabel(view) {
    setObjectName("lblKeys");
    setTextFormat(Qt::RichText);
    setText(KeyTable());
    setAutoFillBackground(false);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setStyleSheet(QStringLiteral("QLabel#lblKeys { background: rgba(0, 0, 0, 210); color: white; "
                                 "padding: 8px; border: 1px solid #808080; }"));
    hide();
}

void TKeyList::ShowOver() {
    adjustSize();
    move(8, 8);
    raise();
    show();
    qApp->installEventFilter(this);
}

bool TKeyList::eventFilter(QObject*, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    hide();
    return static_cast<QKeyEvent*>(event)->key() == Qt::Key_F1;
}

void TKeyList::hideEvent(QHideEvent* event) {
    qApp->removeEventFilter(this);
    QLabel::hideEvent(event);
}
