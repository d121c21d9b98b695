// The dialogs the catalogue's menus open, the chapter-file import, and the entries that are
// not available yet.
#include "pages/book/logics/book_menu_logic.h"

#include "pages/book/dialogs/create_outline_dialog.h"
#include "pages/book/dialogs/export_book_dialog.h"
#include "pages/book/dialogs/move_volume_dialog.h"
#include "platform/file_picker/file_picker.h"
#include "services/book_io/chapter_import_file_reader.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "widget/custom_alert_dialog.h"
#include "widget/single_field_dialog.h"
#include "widget/single_selection_dialog.h"

#include <QFileInfo>
#include <algorithm>

// Builds the dialogs behind the menu entries and passes what the writer confirms to operations
// such as createChapter or renameVolume, started through ErrorZone::spawn. The confirm callbacks
// hold the controller through a QPointer, because a dialog can outlive it, and they copy the
// chapter, volume or id they act on. Creating a chapter can take two dialogs, the volume choice
// and then the title. Importing is a chain: pick a file, read it, choose a volume, write the
// chapter, reload the book. Exporting hands the chapters or the book to ExportBookDialog.
void BookMenuLogic::showCreateChapterOfVolumeDialog() {
    const QList<VolumeEntity> volumes = book().volumeList;
    if (volumes.isEmpty()) {
        showCreateChapterDialog(std::nullopt);
        return;
    }
    SingleSelectionDialog dialog;
    dialog.title = QStringLiteral("请选择分卷");
    dialog.options << QStringLiteral("未分卷");
    for (const VolumeEntity& v : volumes) {
        dialog.options << v.title.value();
    }
    dialog.initialIndex = 0;
    QPointer<BookMenuLogic> self(this);
    // The volumes are captured as a copy, so the index still matches the options on screen if the
    // book reloads while the dialog is open.
    dialog.onConfirm = [self, volumes](int index) {
        if (!self) return;
        // Option 0 stands for loose chapters, so each volume sits one place later: with three
        // volumes, index 2 gives volumes.at(1), while 0, a negative index or 4 falls back to no
        // volume.
        if (index <= 0 || index > volumes.size()) {
            self->showCreateChapterDialog(std::nullopt);
        } else {
            self->showCreateChapterDialog(volumes.at(index - 1));
        }
    };
    dialog.show();
}

void BookMenuLogic::showCreateChapterDialog(std::optional<VolumeEntity> volume) {
    SingleFieldDialog dialog;
    dialog.title = QStringLiteral("新建章节");
    dialog.hintText = QStringLiteral("请输入章节名称");
    dialog.maxLength = titleMaxLength;
    // A title is suggested only for a volume; for a loose chapter no initial text is set.
    if (volume) {
        // The live volume's chapters: the record handed over may predate a reload.
        QList<ChapterEntity> chapters = volume->chapterList;
        for (const VolumeEntity& v : book().volumeList) {
            if (v.id.value() == volume->id.value()) chapters = v.chapterList;
        }
        dialog.initialText = parseNextChapterTitle(chapters);
    }
    QPointer<BookMenuLogic> self(this);
    // With a title given, createChapter needs nothing but the id from this volume copy, so an
    // outdated chapter list in it does no harm.
    dialog.onConfirm = [self, volume](const QString& title) {
        if (self) ErrorZone::spawn(self->createChapter(volume, title));
    };
    dialog.show();
}

void BookMenuLogic::showCreateVolumeDialog() {
    SingleFieldDialog dialog;
    dialog.title = QStringLiteral("新建分卷");
    dialog.hintText = QStringLiteral("请输入分卷名称");
    dialog.maxLength = titleMaxLength;
    QPointer<BookMenuLogic> self(this);
    dialog.onConfirm = [self](const QString& title) {
        if (self) ErrorZone::spawn(self->createVolume(title));
    };
    dialog.show();
}

void BookMenuLogic::showRenameVolumeDialog(const VolumeEntity& volume) {
    SingleFieldDialog dialog;
    dialog.title = QStringLiteral("重命名分卷");
    dialog.initialText = volume.title.value();
    dialog.hintText = QStringLiteral("请输入新的分卷名称");
    dialog.maxLength = titleMaxLength;
    QPointer<BookMenuLogic> self(this);
    const QString volumeId = volume.id.value();
    dialog.onConfirm = [self, volumeId](const QString& title) {
        if (self) ErrorZone::spawn(self->renameVolume(volumeId, title));
    };
    dialog.show();
}

void BookMenuLogic::showEditOutlineDialog(const ChapterEntity& chapter) {
    SingleSelectionDialog dialog;
    dialog.title = QStringLiteral("选择大纲类型");
    dialog.options = outlineTypeNames();
    // Types run from 1 to 6 while options start at 0: type 3 selects index 2, and confirming index
    // 2 passes type 3 back. The clamp keeps a type of 0 on the first option instead of -1.
    dialog.initialIndex = std::clamp(int(chapter.type) - 1, 0, int(outlineTypeNames().size()) - 1);
    QPointer<BookMenuLogic> self(this);
    const QString chapterId = chapter.id.value();
    dialog.onConfirm = [self, chapterId](int index) {
        if (self) ErrorZone::spawn(self->changeOutlineType(chapterId, index + 1));
    };
    dialog.show();
}

void BookMenuLogic::showCreateOutlineDialog() {
    // Filter 0 shows all kinds and names no type, so the new outline starts as type 1; filter 4
    // starts it as type 4.
    const int type = _outlineSelectedIndex >= 1 ? _outlineSelectedIndex : 1;
    QPointer<BookMenuLogic> self(this);
    CreateOutlineDialog::show(bookId(), type, [self](const ChapterEntity&) {
        if (self) ErrorZone::spawn(self->updateBookInfo());
    });
}

void BookMenuLogic::showDeleteChapterDialog(const ChapterEntity& chapter) {
    CustomAlertDialog alert;
    alert.title = QStringLiteral("删除章节");
    alert.content = QStringLiteral(
        "是否确认删除章节？在删除后，您仍然可以在恢复有效期内从回收站中恢复被删除的章节。");
    alert.dismissible = false;
    QPointer<BookMenuLogic> self(this);
    alert.onConfirm = [self, chapter] {
        if (self) {
            // This coroutine lambda takes parameters instead of captures: captures live in the
            // lambda object, a temporary that is gone after this statement, while parameters are
            // copied into the coroutine frame and survive the suspension.
            ErrorZone::spawn([](QPointer<BookMenuLogic> s, ChapterEntity c) -> QCoro::Task<void> {
                co_await s->deleteChapter(c);
            }(self, chapter));
        }
    };
    alert.show();
}

void BookMenuLogic::showDeleteVolumeDialog(const VolumeEntity& volume) {
    CustomAlertDialog alert;
    alert.title = QStringLiteral("删除分卷");
    alert.content = QStringLiteral(
        "是否确认删除分卷？在删除后，您仍然可以在恢复有效期内从回收站中恢复被删除的分卷中的章节。");
    alert.dismissible = false;
    QPointer<BookMenuLogic> self(this);
    alert.onConfirm = [self, volume] {
        if (self) {
            // Values travel as parameters here too, for the same lifetime reason as in
            // showDeleteChapterDialog. The volume may be outdated by now; deleteVolume looks it up
            // again by id.
            ErrorZone::spawn([](QPointer<BookMenuLogic> s, VolumeEntity v) -> QCoro::Task<void> {
                co_await s->deleteVolume(v);
            }(self, volume));
        }
    };
    alert.show();
}

void BookMenuLogic::showDeleteBookDialog() {
    CustomAlertDialog alert;
    alert.title = QStringLiteral("删除书籍");
    alert.content = QStringLiteral(
        "是否确认删除书籍？在删除后，您仍然可以在恢复有效期内从回收站中恢复被删除的书籍。");
    alert.dismissible = false;
    QPointer<BookMenuLogic> self(this);
    alert.onConfirm = [self] {
        if (self) ErrorZone::spawn(self->deleteBook());
    };
    alert.show();
}

void BookMenuLogic::importChapter() {
    // The same two formats are listed three ways: as file extensions, MIME types and Apple type
    // identifiers.
    static const FilePickerTypeGroup chapterFiles{
        QStringLiteral("chapter"),
        {QStringLiteral("txt"), QStringLiteral("docx")},
        {QStringLiteral("text/plain"),
         QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document")},
        {QStringLiteral("public.plain-text"), QStringLiteral("org.openxmlformats.wordprocessingml.document")}};
    const std::optional<QString> path = FilePicker::instance().openFile(chapterFiles);
    if (path) {
        ErrorZone::spawn(importChapterFile(*path));
    }
}

// Nothing is written by the read itself; the title and text wait in the callback until a volume is
// chosen.
QCoro::Task<void> BookMenuLogic::importChapterFile(QString path) {
    QPointer<BookMenuLogic> self(this);
    if (showLoading) {
        showLoading(QString::fromUtf8(BookMenuText::readingChapterFile));
    }
    // "/a/b.txt" gives "b.txt". Without a slash lastIndexOf returns -1, so mid(0) keeps the whole
    // path.
    const QString name = path.mid(path.lastIndexOf(u'/') + 1);
    auto read = ChapterImportFileReader::read(path, name);
    const ChapterImportFileReadResult result = co_await std::move(read);
    if (!self || self->_closed) {
        co_return;
    }
    if (result.status != ChapterImportFileReadStatus::success) {
        _toast(ChapterImportFileReader::message(result));
        co_return;
    }
    ErrorZone::spawn(HUDUtil::dismiss());
    // Only the last suffix goes: "part 1.2.docx" becomes "part 1.2".
    const QString title = QFileInfo(name).completeBaseName();
    const QString content = result.content;
    MoveVolumeDialog::show(
        bookId(),
        [self, content, title](QString volumeId) {
            if (!self) return;
            ErrorZone::spawn([](QPointer<BookMenuLogic> s, QString c, QString t, QString v) -> QCoro::Task<void> {
                auto create = s->createImportChapter(c, t, v);
                const bool created = co_await std::move(create);
                // The book is reloaded only when the row was written; the controller is tested
                // again because it may have gone during the write.
                if (created && s && !s->_closed) {
                    co_await s->updateBookInfo();
                }
            }(self, content, title, volumeId));
        },
        [self] {
            if (self) ErrorZone::spawn(self->updateBookInfo());
        });
}

void BookMenuLogic::exportChapters(const QList<ChapterEntity>& chapters) {
    ExportBookDialog::showChapters(chapters);
}

void BookMenuLogic::exportVolume(const VolumeEntity& volume) {
    // The live volume with the same id is preferred, since the record passed in may be older than
    // the last reload. If no volume matches, the passed list is exported.
    QList<ChapterEntity> chapters = volume.chapterList;
    for (const VolumeEntity& v : book().volumeList) {
        if (v.id.value() == volume.id.value()) chapters = v.chapterList;
    }
    if (chapters.isEmpty()) {
        _toast(QString::fromUtf8(BookMenuText::noChapterToExport));
        return;
    }
    exportChapters(chapters);
}

void BookMenuLogic::exportBook() { ExportBookDialog::showBook(book()); }

