#pragma once
// The images of a folder and the neighbours of a file among them (the window's Page Down and Page
// Up), and two folders paired file by file for a batch.
//
// An image here is a file that the reader registry takes by its extension (any case:
// readers::ReaderForExtension), a regular file or a symbolic link to one.

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace batch {

// Whether the reader registry takes a file of this name by its extension.
bool IsImageName(const QString& name);

// The images directly in folder (sub-folders not looked into), as paths folder + "/" + name, in
// natural order (NaturalOrder.h). Throws EIEError naming the folder when it cannot be read.
QStringList FolderImages(const QString& folder);

// The images of file's folder beyond file, nearest first: after it in natural order for
// direction > 0, before it for direction < 0. file need not be an image, nor exist any more: the
// images are those that would come after or before its name. Throws as FolderImages.
QStringList ImagesBeyond(const QString& file, int direction);

// A file passed over, and why (the reader's message, naming the file).
struct TSkippedFile {
    QString Path;
    QString Reason;
};

// One step through a folder: the image read, empty at the end of the folder, and the images
// that could not be read on the way.
struct TFolderStep {
    QString Path;
    std::vector<TSkippedFile> Skipped;
    bool AtEnd() const { return Path.isEmpty(); }
};

// Steps from file in direction (> 0 next, < 0 previous): calls read with each image of
// ImagesBeyond(file, direction) in turn until one returns without an EIEError; those that throw
// one are skipped. Any other exception (EAbort) goes to the caller. Throws as FolderImages.
TFolderStep StepFolder(const QString& file, int direction,
                       const std::function<void(const QString& path)>& read);

// A pair of a batch: what it is listed as, and the files of its two sides (a side missing from
// a pairing is empty).
struct TPair {
    // Folders: the path relative to the left folder, else to the right one (only right); two
    // names when they differ ("x.png -> x.jxl"). A list: the left path as given.
    QString Name;
    QString Left, Right;
};

// The images of two folders paired by their path relative to each folder, sub-folders included,
// in natural path order of Name (NaturalPathCompare). Symbolic links are followed, to files and
// to folders, but never into a folder that is already on the path walked to it (a loop). An
// image found on one side only is then paired with the image of the same relative path but for
// its extension ("x.png" with "x.jxl") when exactly one image on each side has that path and is
// unpaired; the rest stay alone (only left, only right). Throws EIEError naming the folder when a
// folder (or one below it) cannot be read.
std::vector<TPair> PairFolders(const QString& left, const QString& right);

} // namespace batch
