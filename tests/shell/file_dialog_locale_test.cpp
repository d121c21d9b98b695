// The toolkit's file dialog speaks the program's Chinese beyond its buttons: the type column of
// folders and the file types.
#include "main/app_entry.h"
#include "platform/file_picker/file_picker.h"

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QListView>
#include <QTreeView>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <gtest/gtest.h>

namespace {

TEST(FileDialogLocale, FoldersAndFileTypesAreNamedInChinese) {
    // Copies the current default locale, which is put back below so that later tests do not
    // inherit the Chinese one.
    const QLocale before;
    QTranslator* translator = AppLanguage::installQtTranslations();
    ASSERT_NE(translator, nullptr) << "qt6-translations-l10n is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("卷一")));
    QFile text(dir.filePath(QStringLiteral("大纲.txt")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("x");
    text.close();

    QFileDialog files;
    // A native dialog would have no QFileSystemModel child for the lookup below to find.
    files.setOption(QFileDialog::DontUseNativeDialog);
    files.setViewMode(QFileDialog::Detail);
    files.setDirectory(dir.path());
    auto* model = files.findChild<QFileSystemModel*>();
    ASSERT_NE(model, nullptr);
    const auto typeOf = [&](const QString& name) {
        // Column 2 of QFileSystemModel is the type; 0 is the name, 1 the size and 3 the date.
        const QModelIndex at = model->index(dir.filePath(name), 2);
        return model->data(at).toString();
    };
    // The model gathers file information in a background thread, so the cells may be empty at
    // first and are polled until both have text.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !typeOf(QStringLiteral("卷一")).isEmpty() &&
                                             !typeOf(QStringLiteral("大纲.txt")).isEmpty(); }));
    // Both texts are fetched while the translator is still installed and compared only after the
    // clean-up.
    const QString folderType = typeOf(QStringLiteral("卷一"));
    const QString fileType = typeOf(QStringLiteral("大纲.txt"));
    QCoreApplication::removeTranslator(translator);
    delete translator;
    QLocale::setDefault(before);
    EXPECT_EQ(folderType, "文件夹");
    EXPECT_EQ(fileType, "纯文本文档");
}

// What the program's callers name their type groups, as the panel's filter list shows them.
TEST(FileDialogLocale, TypeGroupsAreNamedInChinese) {
    // Pairs the label and extensions a caller passes with the label the user should see.
    struct Case {
        const char* label;
        QStringList extensions;
        const char* shown;
    };
    // Covers fixed words, such as "book" becoming "书籍文件", format names, such as "docx" becoming
    // "DOCX 文件", and a label that is already Chinese, "PNG 图片", which must come back unchanged.
    const Case cases[] = {
        {"images", {"png", "jpg"}, "图片"},  {"image", {"png"}, "图片"},          {"book", {"tvlobook", "txt"}, "书籍文件"},
        {"chapter", {"txt", "docx"}, "章节文件"}, {"text", {"txt"}, "文本文件"}, {"font", {"ttf", "otf"}, "字体文件"},
        {"PNG", {"png"}, "PNG 图片"},        {"JPG", {"jpg"}, "JPG 图片"},      {"docx", {"docx"}, "DOCX 文件"},
        {"PNG 图片", {"png"}, "PNG 图片"},
    };
    for (const Case& c : cases) {
        const FilePickerTypeGroup group{QString::fromUtf8(c.label), c.extensions, {}, {}};
        EXPECT_EQ(FilePicker::shownLabel(group), QString::fromUtf8(c.shown)) << c.label;
        // Checks only the start of the filter: for "images" it has to begin with "图片 (*.", and how
        // the extensions after that are joined is left open.
        EXPECT_TRUE(FilePicker::nameFilter(group).startsWith(QString::fromUtf8(c.shown) + " (*.")) << c.label;
    }
}

// The panel's side bar names the home folder, and its columns are as wide as what they show.
TEST(FileDialogLocale, TheDressedPanelNamesHomeAndSizesItsColumns) {
    QFileDialog files;
    // The side bar and the tree looked up below are parts of Qt's own dialog, which a native one
    // would not offer.
    files.setOption(QFileDialog::DontUseNativeDialog);
    FilePicker::dress(files);
    files.setViewMode(QFileDialog::Detail);
    // "sidebar" and, further down, "treeView" are the object names Qt gives these widgets. The
    // assertions stop the test before a null pointer is used if a name does not match.
    auto* side = files.findChild<QListView*>(QStringLiteral("sidebar"));
    ASSERT_NE(side, nullptr);
    QStringList names;
    for (int row = 0; row < side->model()->rowCount(); ++row) names << side->model()->index(row, 0).data().toString();
    EXPECT_TRUE(names.contains(QStringLiteral("主文件夹"))) << names.join(u',').toStdString();
    auto* tree = files.findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_NE(tree, nullptr);
    // Starts at 1 because the name column is not held to this rule.
    for (int column = 1; column < tree->header()->count(); ++column) {
        EXPECT_EQ(tree->header()->sectionResizeMode(column), QHeaderView::ResizeToContents) << column;
    }
}

} // namespace
