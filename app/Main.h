#pragma once
// The main window: the image view with the comparison on the left, a side panel with the
// "Open..." button and the render counter on the right. Controls, their settings and the
// wiring of their events to the handlers below come from Main.ui.

#include <QStringList>
#include <QWidget>
#include <memory>

namespace Ui {
class TForm1;
}
class TImageEnView;
class TOpenImageEnDialog;
class QPushButton;
class QProgressBar;
class QLabel;
class QFrame;
namespace split {
class TComparison;
}

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // Controls, under their form names.
    QFrame* pnlView() const;
    TImageEnView* ieView() const;
    TOpenImageEnDialog* dlgOpen() const { return dlgOpen_; }
    QFrame* Panel1() const;
    QLabel* lblBox1() const;
    QPushButton* btnOpen() const;
    // The progress of a long Open and its Cancel button, hidden at other times.
    QProgressBar* prgOpen() const;
    QPushButton* btnCancel() const;
    // The window's comparison: created by FormCreate, freed by FormDestroy.
    split::TComparison& Comparison() const { return *comparison_; }

    // Opens files[0] as "Open..." does (the command line's IMAGE); an error shows the error box.
    void OpenFiles(const QStringList& files);

public slots:
    void btnOpenClick();
    void FormDestroy();
    void FormCreate();
    void ieViewDrawBackBuffer();
    void ieViewMouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
    void ieViewMouseUp(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
    void ieViewMouseMove(Qt::KeyboardModifiers Shift, int X, int Y);
    void ieViewViewChange(int Change);
    void ieViewKeyDown(int Key, Qt::KeyboardModifiers Shift);
    void ieViewKeyUp(int Key, Qt::KeyboardModifiers Shift);

private:
    Ui::TForm1* ui_;
    TOpenImageEnDialog* dlgOpen_;
    std::unique_ptr<split::TComparison> comparison_;
};

// The application's one main window, set while it exists.
extern TForm1* Form1;
