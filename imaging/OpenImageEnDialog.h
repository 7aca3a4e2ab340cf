#pragma once
// The image open dialog: Qt's own file dialog widget with a file-type list built from the
// reader registry and a preview pane.

#include <QObject>
#include <QString>
#include <QStringList>

class QWidget;

class TOpenImageEnDialog : public QObject {
    Q_OBJECT
public:
    explicit TOpenImageEnDialog(QObject* parent = nullptr);

    // Runs the dialog modally over parent. True when the user confirmed a file (also a typed
    // name of a file that does not exist), false when cancelled.
    bool Execute(QWidget* parent = nullptr);
    // The full path of the chosen file after a confirmed Execute; later Executes start there.
    QString FileName() const { return fileName_; }
    void SetFileName(const QString& f) { fileName_ = f; }

    // The file-type list as shown, in order: "All Image Files (*.jpeg;*.jpg;...)" first.
    QStringList Filters() const;

private:
    QString fileName_;
};
