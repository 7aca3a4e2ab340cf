#pragma once
// A shown main window on the offscreen platform, fixture images with a distinct colour for
// every pixel, and the driver that answers the open dialog (DialogDriver.h).

#include "DialogDriver.h"
#include "Frame.h"
#include "IETypes.h"
#include "Main.h"

#include <QImage>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

class TImageEnView;

// Colour of fixture pixel (x, y): red and green are the low bytes of x and y, blue their high
// nibbles, so every pixel of an image up to 4096 x 4096 differs from every other.
QRgb FixtureColor(int x, int y);
QImage MakeFixtureImage(int width, int height);
// The other image of a pair: the fixture's colours with red and green exchanged and blue
// changed, so that no side can pass for the other.
QImage MakeOtherImage(int width, int height);

// Checks every back-buffer pixel against the plain frame (Frame.h) of the image as loaded with
// its negative on the left, the image on the right, either divider.
void ExpectComparison(TImageEnView& view, const split::TComparison& cmp, const QImage& image);

class SplitFormTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    TImageEnView& view() { return *form->ieView(); }
    // Runs every pending event, paints included.
    static void Flush();
    // Lets a key release count: waits out the view's grace for an auto-repeat press.
    static void WaitForKeyUp();
    // Gives the view this size in the widget's own pixels (the client size at a device pixel
    // ratio of 1) by resizing the window.
    void ResizeView(int width, int height);
    // Writes image as a PNG into the test's folder; returns its path.
    QString WritePng(const QString& name, const QImage& image);
    // Clicks "Open..." and answers the dialog with path; fails on any error box.
    void OpenThroughButton(const QString& path);
    // Presses the left button at client column x (middle row) and releases it.
    void ClickView(int x);

    QTemporaryDir dir;
    std::unique_ptr<TForm1> form;
};
