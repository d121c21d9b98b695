// The toolkit's file dialog speaks the program's Chinese beyond its buttons: the type column of
// folders and the file types.
#include "main/app_entry.h"

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <gtest/gtest.h>

namespace {

TEST(FileDialogLocale, FoldersAndFileTypesAreNamedInChinese) {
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
    files.setOption(QFileDialog::DontUseNativeDialog);
    files.setViewMode(QFileDialog::Detail);
    files.setDirectory(dir.path());
    auto* model = files.findChild<QFileSystemModel*>();
    ASSERT_NE(model, nullptr);
    const auto typeOf = [&](const QString& name) {
        const QModelIndex at = model->index(dir.filePath(name), 2);
        return model->data(at).toString();
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return !typeOf(QStringLiteral("卷一")).isEmpty() &&
                                             !typeOf(QStringLiteral("大纲.txt")).isEmpty(); }));
    const QString folderType = typeOf(QStringLiteral("卷一"));
    const QString fileType = typeOf(QStringLiteral("大纲.txt"));
    QCoreApplication::removeTranslator(translator);
    delete translator;
    QLocale::setDefault(before);
    EXPECT_EQ(folderType, "文件夹");
    EXPECT_EQ(fileType, "纯文本文档");
}

} // namespace
