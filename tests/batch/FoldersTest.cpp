// A folder's images and the steps through them; two folders paired; lists of pairs.

#include "Folders.h"
#include "IETypes.h"
#include "LoadImage.h"
#include "PairsList.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using batch::TPair;

class Folder : public testing::Test {
protected:
    // An empty file (names are all that pairing and listing look at).
    void Touch(const QString& rel) {
        QDir().mkpath(QFileInfo(dir.filePath(rel)).path());
        QFile f(dir.filePath(rel));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    void Picture(const QString& rel, int seed) {
        QImage img(8, 8, QImage::Format_RGB32);
        img.fill(qRgb(seed, 2 * seed, 3 * seed));
        ASSERT_TRUE(img.save(dir.filePath(rel), "png"));
    }
    void Link(const QString& target, const QString& rel) {
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(),
                            QFile::encodeName(dir.filePath(rel)).constData()),
                  0);
    }
    QString P(const QString& rel) const { return dir.filePath(rel); }
    QTemporaryDir dir;
};

QStringList Names(const QStringList& paths) {
    QStringList n;
    for (const QString& p : paths)
        n << QFileInfo(p).fileName();
    return n;
}

TEST_F(Folder, ItsImagesInNaturalOrderAndNothingElse) {
    for (const char* name :
         {"img10.png", "img2.png", "IMG3.JPG", "notes.txt", "a.Tif", "noextension", "sub/img1.png"})
        Touch(name);
    QDir().mkpath(P("folder.png"));      // a folder, whatever its name says
    Link("img2.png", "link.png");        // a link to an image is one
    Link("missing.png", "dangling.png"); // and a link to nothing: reading it says why
    EXPECT_EQ(
        Names(batch::FolderImages(dir.path())),
        (QStringList{"a.Tif", "dangling.png", "img2.png", "IMG3.JPG", "img10.png", "link.png"}));
    EXPECT_EQ(batch::FolderImages(dir.path()).front(), P("a.Tif"));
    try {
        batch::FolderImages(P("no-such-folder"));
        ADD_FAILURE() << "no error";
    } catch (const EIEError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot read the folder \"" +
                                             P("no-such-folder").toStdString() +
                                             "\". No such file or directory");
    }
}

TEST_F(Folder, NeighboursBothWaysFromAnyName) {
    for (const char* name : {"img1.png", "img2.png", "img10.png", "img20.png"})
        Touch(name);
    const struct {
        const char* from;
        int direction;
        QStringList beyond;
    } cases[] = {
        {"img2.png", +1, {"img10.png", "img20.png"}},
        {"img2.png", -1, {"img1.png"}},
        {"img20.png", +1, {}},                        // the last: nothing after it
        {"img1.png", -1, {}},                         // the first
        {"img5.png", +1, {"img10.png", "img20.png"}}, // a name not (or no longer) there
        {"img5.png", -1, {"img2.png", "img1.png"}},
        {"readme.txt", -1, {"img20.png", "img10.png", "img2.png", "img1.png"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " " + std::to_string(c.direction));
        EXPECT_EQ(Names(batch::ImagesBeyond(P(c.from), c.direction)), c.beyond);
    }
}

TEST_F(Folder, AStepSkipsWhatCannotBeReadAndStopsAtTheEnds) {
    Picture("a1.png", 1);
    Touch("a2.png"); // empty: cannot be read
    QFile junk(P("a3.png"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("\x89PNG\r\n\x1a\n and then nothing");
    junk.close();
    Picture("a4.png", 4);
    const auto read = [](const QString& path) { LoadImageFile(path); };

    const batch::TFolderStep next = batch::StepFolder(P("a1.png"), +1, read);
    EXPECT_EQ(next.Path, P("a4.png"));
    ASSERT_EQ(next.Skipped.size(), 2u);
    EXPECT_EQ(next.Skipped[0].Path, P("a2.png"));
    EXPECT_TRUE(next.Skipped[0].Reason.contains("a2.png")) << next.Skipped[0].Reason.toStdString();
    EXPECT_EQ(next.Skipped[1].Path, P("a3.png"));

    const batch::TFolderStep back = batch::StepFolder(P("a4.png"), -1, read);
    EXPECT_EQ(back.Path, P("a1.png"));
    EXPECT_EQ(back.Skipped.size(), 2u);

    for (const auto& [from, direction] : {std::pair{"a4.png", +1}, std::pair{"a1.png", -1}}) {
        const batch::TFolderStep end = batch::StepFolder(P(from), direction, read);
        EXPECT_TRUE(end.AtEnd());
        EXPECT_TRUE(end.Skipped.empty());
    }
    // Past a4 only unreadable files are left before the end.
    const batch::TFolderStep tail = batch::StepFolder(P("a1.png"), +1, [](const QString& path) {
        if (!path.endsWith("a3.png")) throw EIEError("refused " + path.toStdString());
    });
    EXPECT_EQ(tail.Path, P("a3.png"));
    EXPECT_EQ(tail.Skipped.size(), 1u);
}

std::vector<std::tuple<QString, QString, QString>> Rows(const std::vector<TPair>& pairs,
                                                        const QString& l, const QString& r) {
    std::vector<std::tuple<QString, QString, QString>> rows;
    const auto rel = [](const QString& top, const QString& path) {
        return path.isEmpty() ? QString("-") : QDir(top).relativeFilePath(path);
    };
    for (const TPair& p : pairs)
        rows.emplace_back(p.Name, rel(l, p.Left), rel(r, p.Right));
    return rows;
}

TEST_F(Folder, TwoFoldersPairBySubFolderPathAndByNameWithoutExtension) {
    for (const char* name :
         {"L/a.png", "L/sub/b.png", "L/sub/deep/c.png", "L/x.png", "L/only-l.png", "L/amb.png",
          "L/amb.bmp", "L/y.png", "L/notes.txt", "R/a.png", "R/sub/b.png", "R/sub/deep/c.png",
          "R/x.jxl", "R/only-r.gif", "R/amb.jpg", "R/y.webp", "R/y.jpg", "R/sub/z.tif"})
        Touch(name);
    using Row = std::tuple<QString, QString, QString>;
    const std::vector<Row> expected{
        {"a.png", "a.png", "a.png"},
        {"amb.bmp", "amb.bmp", "-"}, // two on the left: no pairing by stem
        {"amb.jpg", "-", "amb.jpg"},
        {"amb.png", "amb.png", "-"},
        {"only-l.png", "only-l.png", "-"},
        {"only-r.gif", "-", "only-r.gif"},
        {"sub/b.png", "sub/b.png", "sub/b.png"},
        {"sub/deep/c.png", "sub/deep/c.png", "sub/deep/c.png"},
        {"sub/z.tif", "-", "sub/z.tif"},
        {"x.png -> x.jxl", "x.png", "x.jxl"},
        {"y.jpg", "-", "y.jpg"}, // two on the right
        {"y.png", "y.png", "-"},
        {"y.webp", "-", "y.webp"},
    };
    EXPECT_EQ(Rows(batch::PairFolders(P("L"), P("R")), P("L"), P("R")), expected);
}

TEST_F(Folder, LinksAreFollowedOnceAndNeverInALoop) {
    for (const char* name : {"L/a.png", "R/a.png", "elsewhere/e.png", "R/linked/e.png"})
        Touch(name);
    Link(".", "L/up");                 // L/up is L: a loop
    Link("../elsewhere", "L/linked");  // followed
    Link(".", "elsewhere/back");       // L/linked/back is L/linked: a loop again
    Link(P("L"), "elsewhere/to-left"); // L/linked/to-left is L: a loop two folders long
    Link(P("R"), "R/self");            // R/self is R
    using Row = std::tuple<QString, QString, QString>;
    EXPECT_EQ(Rows(batch::PairFolders(P("L"), P("R")), P("L"), P("R")),
              (std::vector<Row>{{"a.png", "a.png", "a.png"},
                                {"linked/e.png", "linked/e.png", "linked/e.png"}}));
}

TEST(PairsList, LinesQuotedAsAShellOrSplitAtATab) {
    const QByteArray text = "# a comment\n"
                            "a.png b.png\n"
                            "\n"
                            "   \t  \n"
                            "  'with space.png'   \"double \\\"q\\\" \\$x \\n.png\"  # trailing\n"
                            "back\\ slash.png x\\'y.png\r\n"
                            "tab side one.png\ttab 'side' two.png\n"
                            "mixed'quo'ted\"words\" ''x\n"
                            "   # indented comment\n";
    const std::vector<TPair> pairs = batch::ParsePairsList(text, "list.txt");
    const std::vector<std::pair<QString, QString>> expected{
        {"a.png", "b.png"},
        {"with space.png", "double \"q\" $x \\n.png"},
        {"back slash.png", "x'y.png"},
        {"tab side one.png", "tab 'side' two.png"},
        {"mixedquotedwords", "x"},
    };
    ASSERT_EQ(pairs.size(), expected.size());
    for (size_t i = 0; i < pairs.size(); ++i) {
        EXPECT_EQ(pairs[i].Left, expected[i].first) << i;
        EXPECT_EQ(pairs[i].Right, expected[i].second) << i;
        EXPECT_EQ(pairs[i].Name, expected[i].first) << i;
    }
}

TEST(PairsList, AnErrorNamesItsLine) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"a b\nonly-one\n",
         "list.txt:2: a line names two files, IMAGE and OTHER; this one names 1"},
        {"a b c\n", "list.txt:1: a line names two files, IMAGE and OTHER; this one names 3"},
        {"\n\n'a b\n", "list.txt:3: a quote ' is not closed"},
        {"a \"b\n", "list.txt:1: a quote \" is not closed"},
        {"a b\\", "list.txt:1: the line ends with a backslash"},
        {"a\tb\tc\n", "list.txt:1: a line with tabs names two files with one tab between them; "
                      "this one has 2 tabs"},
        {"a ''\n", "list.txt:1: a file name is empty"},
        {"a\t\n", "list.txt:1: a file name is empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            batch::ParsePairsList(c.text, "list.txt");
            ADD_FAILURE() << "no error";
        } catch (const EIEError& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
    EXPECT_TRUE(batch::ParsePairsList("# nothing\n\n", "x").empty());
}

} // namespace
