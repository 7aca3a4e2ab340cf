#pragma once
// The image open dialog: Qt's own file dialog widget with a file-type list built from the
// reader registry and a preview pane.

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class QWidget;
class TProgress;

class TOpenImageEnDialog : public QObject {
    Q_OBJECT
public:
    explicit TOpenImageEnDialog(QObject* parent = nullptr);

    // Runs the dialog modally over parent. True when the user confirmed a file (also a typed
    // name of a file that does not exist) or chose a folder, false when cancelled.
    bool Execute(QWidget* parent = nullptr);
    // The full path of the chosen file after a confirmed Execute; later Executes start there.
    // After "Choose Folder", the folder's path.
    QString FileName() const { return fileName_; }
    // The last confirmed Execute chose a folder (its "Choose Folder" button: the folder the
    // dialog shows), not a file.
    bool FolderChosen() const { return folderChosen_; }
    void SetFileName(const QString& f) { fileName_ = f; }

    // The file-type list as shown, in order: "All Image Files (*.jpeg;*.jpg;...)" first.
    QStringList Filters() const;
    // The same entries as the dialog matches file names against, index for index with
    // Filters(): patterns separated by blanks (the only separator Qt's file dialog knows),
    // every letter of an extension in either case, and "All Files" as "*" so that names
    // without a dot match too.
    QStringList MatchFilters() const;

    // Object name of the "Choose Folder" button inside the running dialog.
    static constexpr const char* kChooseFolderName = "chooseFolder";
    // Object names of the preview pane's parts inside the running dialog.
    static constexpr const char* kPreviewPaneName = "previewPane";
    static constexpr const char* kPreviewCheckName = "previewCheck";
    static constexpr const char* kPreviewZoomName = "previewZoom";
    static constexpr const char* kPreviewImageName = "previewImage";
    // The line under the image: the file's format, its size in pixels once read, its size.
    static constexpr const char* kPreviewInfoName = "previewInfo";
    // Property of the image label: the path its content shows (set once a read has ended).
    static constexpr const char* kPreviewOfProperty = "previewOf";
    // Property of the image label: the size (QSize) of the bitmap decoded for it, smaller than
    // the file's when the format decodes at a reduced scale; invalid when nothing was read.
    static constexpr const char* kPreviewDecodedProperty = "previewDecoded";

    // Called on the preview's worker at every report of its read (TProgress::Observer), which
    // ends before the dialog does; tests hold a read at a given point from here. Set before
    // Execute.
    std::function<void(TProgress&)> PreviewObserver;

private:
    QString fileName_;
    bool folderChosen_ = false;
};
