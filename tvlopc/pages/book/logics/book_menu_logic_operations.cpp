// What the writer starts from the catalogue: opening chapters, the four menus and their
// dialogs, creating, renaming, retyping, deleting and formatting.
#include "pages/book/logics/book_menu_logic.h"

#include "data/local/mapper/writer/tb_book.h"
#include "data/local/mapper/writer/tb_book_character.h"
#include "data/local/mapper/writer/tb_book_character_mention.h"
#include "data/local/mapper/writer/tb_chapter.h"
#include "data/local/mapper/writer/tb_volume.h"
#include "platform/overlay/overlay_manager.h"
#include "services/book_io/book_import_normalizer.h"
#include "services/trash/trash_util.h"
#include "utils/error_zone.h"
#include <QApplication>
#include "pages/book/logics/book_editor_logic.h"
#include "pages/book/logics/editor_body_tab_manager_logic.h"
#include "pages/book/logics/editor_config_logic.h"
#include "pages/book/logics/right_sidebar_logic.h"
#include "pages/book/logics/text_smart_correction_logic.h"
#include "pages/book/utils/next_chapter_title_util.h"
#include "pages/bookshelf/dialogs/edit_book_dialog.h"
#include "platform/router/service_locator.h"
#include "services/book_io/chapter_content_formatter.h"
#include "utils/hive/hive_util.h"
#include "utils/hud_util.h"
#include "utils/id_util.h"
#include "utils/log_util.h"
#include "utils/string_util.h"
#include "utils/theme_util.h"

#include <QSet>
#include <QWidget>

namespace {

// Turns menu choices into database writes and pane actions, then brings the catalogue in line with
// the result. Menu entries are plain lists whose actions open a dialog, switch a mode or spawn a
// coroutine. A new chapter or volume is inserted in a transaction and followed by a reload of the
// book, while renaming, retyping, deleting a chapter or volume, and formatting patch the open book
// in memory, drop cached layouts and emit changed(). A suspended coroutine can outlive the
// controller, which is what the QPointer copy and the _closed test after a co_await are for.
QString newId() { return IDUtil::getId(); }

// Strips leading whitespace only; inner and trailing blanks stay. QChar::isSpace also matches the
// ideographic space U+3000, and a text of nothing but blanks becomes empty.
QString withoutLeadingBlanks(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace()) {
        ++i;
    }
    return text.mid(i);
}

// Stores one order flag in the background. The new order already applies in memory, so when the
// store is not initialised or the write throws a std::exception, only the remembered setting is
// lost; the exception is logged and goes no further.
QCoro::Task<void> storeFlag(QString key, bool value) {
    if (!HiveUtil::isInitialized()) {
        co_return;
    }
    try {
        co_await HiveUtil().setBool(key, HiveValue(value));
    } catch (const std::exception& e) {
        LogUtil::e(QStringLiteral("保存目录排序设置失败: ") + QString::fromUtf8(e.what()), std::nullopt, false);
    }
}

CustomPopoverMenuItem menuItem(const QString& title, std::function<void()> action, QString icon = {},
                               std::optional<QColor> color = std::nullopt) {
    CustomPopoverMenuItem item;
    item.title = title;
    item.icon = std::move(icon);
    item.color = color;
    item.action = std::move(action);
    return item;
}

void showMenuAt(QList<CustomPopoverMenuItem> items, QWidget* anchor, double width,
                std::function<QPointF(QPointF, QSizeF)> position) {
    CustomPopoverMenu menu;
    menu.items = std::move(items);
    menu.anchorContext = anchor;
    menu.width = width;
    menu.positionFunction = std::move(position);
    menu.show();
}

// The overlay's host (the window content), where menus opened at the pointer are placed.
QWidget* pointerHost() {
    if (QWidget* host = OverlayManager::instance().host()) {
        return host;
    }
    return QApplication::activeWindow();
}

void showMenuAtPointer(QList<CustomPopoverMenuItem> items, QPointF globalPosition) {
    CustomPopoverMenu menu;
    menu.items = std::move(items);
    menu.anchorContext = pointerHost();
    menu.width = 85;
    menu.placeAtGlobalPoint(globalPosition.toPoint());
    menu.show();
}

void showMenuAtButton(QList<CustomPopoverMenuItem> items, QWidget* anchor, double width) {
    // At the header button, shifted 10 left and 25 up.
    showMenuAt(std::move(items), anchor, width,
               [](QPointF offset, QSizeF) { return offset + QPointF(-10, -25); });
}

} // namespace

QString BookMenuLogic::parseNextChapterTitle(const QList<ChapterEntity>& chapters) {
    return NextChapterTitleUtil::parseNextChapterTitle(chapters);
}

// ---- opening ----

// The pane that shows the chapter the writer opened takes the keyboard.
void BookMenuLogic::_focusOpenedChapter(const QString& chapterId) {
    EditorBodyTabManagerLogic* panes = _paneManager();
    EditorBodyTabLogic* tab = panes ? panes->getActiveTabLogic() : nullptr;
    // The writer may have moved to another pane or chapter while the opening was pending. Focus is
    // given only if the active pane shows this chapter, so a late opening does not take the
    // keyboard away.
    if (tab && tab->currentChapterId() == chapterId) {
        tab->focusContentAfterOpen();
    }
}

// Only the id of the chapter is used, copied out before the first wait. Once the pane shows the
// chapter, it becomes the active one in the catalogue, gets the focus and is recorded as the
// book's recent chapter.
QCoro::Task<void> BookMenuLogic::onLeftClickChapter(ChapterEntity chapter) {
    QPointer<BookMenuLogic> self(this);
    EditorBodyTabManagerLogic* manager = _paneManager();
    if (!manager) {
        co_return;
    }
    const QString chapterId = chapter.id.value();
    QCoro::Task<bool> opening = manager->openChapterInActivePane(chapterId);
    const bool shown = co_await std::move(opening);
    // When the chapter was not shown, the highlight and the recent chapter stay as they were.
    if (!shown || !self || self->_closed) {
        co_return;
    }
    updateActiveChapter(chapterId);
    _focusOpenedChapter(chapterId);
    // Recording the recent chapter comes last because it suspends again; no member is touched
    // after it, so no further test of the controller is needed.
    if (BookEditorLogic* editor = _editor()) {
        co_await editor->updateBookRecentChapterId(chapterId);
    }
}

// Keeps one chapter from being opened in two panes by this path: a pane that shows it, or one that
// is still opening it, is switched to, and only when there is neither is a new pane requested.
// Those early returns leave the active and the recent chapter untouched here.
QCoro::Task<void> BookMenuLogic::openChapterInNewPane(ChapterEntity chapter) {
    QPointer<BookMenuLogic> self(this);
    EditorBodyTabManagerLogic* manager = _paneManager();
    if (!manager) {
        co_return;
    }
    const QString chapterId = chapter.id.value();
    if (const auto pane = manager->findPaneByChapterId(chapterId)) {
        manager->switchPane(pane->id);
        co_return;
    }
    // A second request can come in while the first pane is still loading; it leads to that pane
    // instead of creating another.
    if (const auto opening = manager->openingPaneFor(chapterId)) {
        manager->switchPane(*opening);
        co_return;
    }
    // Proofreading marks one pane's text; it cannot follow a split.
    auto* sidebar = ServiceLocator::instance().find<RightSidebarLogic>();
    // This stands after the early returns on purpose: switching to an existing pane adds no split,
    // so the correction panel need not close for it.
    if (sidebar && sidebar->currentPanel() == FeaturePanelType::smartCorrection) {
        HUDUtil::showToast(QString::fromUtf8(BookMenuText::noSplitWithCorrection));
        if (auto* correction = ServiceLocator::instance().find<TextSmartCorrectionLogic>()) {
            correction->closeTextSmartCorrectionPanel();
        }
    }
    QCoro::Task<bool> opening = manager->openChapterInNewPane(chapterId);
    const bool shown = co_await std::move(opening);
    if (!shown || !self || self->_closed) {
        co_return;
    }
    updateActiveChapter(chapterId);
    _focusOpenedChapter(chapterId);
    if (BookEditorLogic* editor = _editor()) {
        co_await editor->updateBookRecentChapterId(chapterId);
    }
}

// ---- menus ----

QList<CustomPopoverMenuItem> BookMenuLogic::addMenuItems() {
    QPointer<BookMenuLogic> self(this);
    return {
        menuItem(QStringLiteral("新建章节"), [self] { if (self) self->showCreateChapterOfVolumeDialog(); }),
        menuItem(QStringLiteral("新建分卷"), [self] { if (self) self->showCreateVolumeDialog(); }),
    };
}

QList<CustomPopoverMenuItem> BookMenuLogic::chapterMenuItems(const ChapterEntity& chapter) {
    QPointer<BookMenuLogic> self(this);
    // Any type above 0 is an outline item. The flag adds the retype entry and switches the wording
    // of the export and delete entries.
    const bool outline = chapter.type > 0;
    QList<CustomPopoverMenuItem> items;
    items << menuItem(QStringLiteral("分屏编辑"), [self, chapter] {
        if (self) ErrorZone::spawn(self->openChapterInNewPane(chapter));
    });
    if (outline) {
        items << menuItem(QStringLiteral("修改类型"), [self, chapter] {
            if (self) self->showEditOutlineDialog(chapter);
        });
    }
    items << menuItem(outline ? QStringLiteral("导出大纲") : QStringLiteral("导出章节"), [self, chapter] {
        if (self) self->exportChapters({chapter});
    });
    items << menuItem(
        outline ? QStringLiteral("删除大纲") : QStringLiteral("删除章节"),
        [self, chapter] {
            if (self) self->showDeleteChapterDialog(chapter);
        },
        QString(), ThemeUtil::errorColor());
    return items;
}

// The actions carry a copy of the volume taken when the menu was built. Creating a chapter,
// exporting and deleting look up the live volume by id later, and renaming writes by id.
QList<CustomPopoverMenuItem> BookMenuLogic::volumeMenuItems(const VolumeEntity& volume) {
    QPointer<BookMenuLogic> self(this);
    return {
        menuItem(QStringLiteral("新建章节"), [self, volume] { if (self) self->showCreateChapterDialog(volume); }),
        menuItem(QStringLiteral("重命名"), [self, volume] { if (self) self->showRenameVolumeDialog(volume); }),
        menuItem(QStringLiteral("导出分卷"), [self, volume] { if (self) self->exportVolume(volume); }),
        menuItem(
            QStringLiteral("删除分卷"), [self, volume] { if (self) self->showDeleteVolumeDialog(volume); }, QString(),
            ThemeUtil::errorColor()),
    };
}

QList<CustomPopoverMenuItem> BookMenuLogic::moreMenuItems(int tab) {
    QPointer<BookMenuLogic> self(this);
    // Makes the action for one page mode. The inner lambda copies both the weak pointer and the
    // mode number, so it stays valid after this method has returned.
    auto mode = [self](int m) {
        return [self, m] {
            if (self) self->enterPageMode(m);
        };
    };
    // The entry names the order a click leads to, not the current one: with the descending flag
    // set it offers 正序, otherwise 倒序. Any tab other than the outline tab counts as the chapter
    // tree here.
    const bool desc = tab == outlineTabIndex ? _isOutlineDescOrder : _isDescOrder;
    const QString orderTitle = (tab == outlineTabIndex ? QStringLiteral("大纲") : QStringLiteral("章节")) +
                               (desc ? QStringLiteral("正序") : QStringLiteral("倒序"));
    return {
        menuItem(
            QStringLiteral("修改信息"),
            [self] {
                if (!self) return;
                EditBookDialog::show(self->book(), self->book().groupId, [self](const BookEntity&) {
                    if (self) ErrorZone::spawn(self->updateBookInfo());
                });
            },
            QStringLiteral("assets/svgs/edit.svg")),
        menuItem(
            QStringLiteral("时间显示"),
            [self] {
                if (!self) return;
                if (self->showTimeDisplayDialog) {
                    self->showTimeDisplayDialog();
                } else {
                    self->_toast(QString::fromUtf8(BookMenuText::timeDisplayUnavailable));
                }
            },
            QStringLiteral("assets/svgs/article_history.svg")),
        menuItem(
            orderTitle, [self, tab] { if (self) self->toggleListOrder(tab); }, QStringLiteral("assets/svgs/sort.svg")),
        menuItem(QStringLiteral("大纲排序"), mode(outlineSortMode), QStringLiteral("assets/svgs/outline_sort.svg")),
        menuItem(QStringLiteral("章节排序"), mode(chapterSortMode), QStringLiteral("assets/svgs/article_sort.svg")),
        menuItem(QStringLiteral("批量操作"), mode(batchEditMode), QStringLiteral("assets/svgs/batch.svg")),
        menuItem(
            QStringLiteral("导入章节"), [self] { if (self) self->importChapter(); },
            QStringLiteral("assets/svgs/article_import.svg")),
        menuItem(
            QStringLiteral("全书排版"), [self] { if (self) ErrorZone::spawn(self->formatAllChapters()); },
            QStringLiteral("assets/svgs/format.svg")),
        menuItem(
            QStringLiteral("导出书籍"), [self] { if (self) self->exportBook(); },
            QStringLiteral("assets/svgs/article_export.svg")),
        menuItem(QStringLiteral("回收站"), mode(chapterTrashMode), QStringLiteral("assets/svgs/trash_stroke.svg")),
        menuItem(
            QStringLiteral("删除书籍"), [self] { if (self) self->showDeleteBookDialog(); },
            QStringLiteral("assets/svgs/article_delete.svg"), ThemeUtil::errorColor()),
    };
}

void BookMenuLogic::onRightClickChapter(const ChapterEntity& chapter, QPointF globalPosition) {
    showMenuAtPointer(chapterMenuItems(chapter), globalPosition);
}

void BookMenuLogic::onRightClickVolume(const VolumeEntity& volume, QPointF globalPosition) {
    showMenuAtPointer(volumeMenuItems(volume), globalPosition);
}

// The chapter tab opens a menu and the outline tab goes straight to its dialog. The other three
// tabs belong to callbacks registered from outside, and a click does nothing while the callback is
// unset.
void BookMenuLogic::onClickAdd(QWidget* anchor) {
    switch (_currentTabIndex) {
    case chapterTabIndex:
        showMenuAtButton(addMenuItems(), anchor, 85);
        break;
    case outlineTabIndex:
        showCreateOutlineDialog();
        break;
    case 2:
        if (onCreateCharacter) onCreateCharacter();
        break;
    case 3:
        if (onCreateForeshadow) onCreateForeshadow();
        break;
    case mindMapTabIndex:
        if (onCreateMindMap) onCreateMindMap();
        break;
    default:
        break;
    }
}

// The chapter and outline tabs share one menu that differs in its order entry. The tab is fixed
// when the menu is built, so switching tabs afterwards does not change which list the entry flips.
void BookMenuLogic::moreFunction(QWidget* anchor) {
    switch (_currentTabIndex) {
    case chapterTabIndex:
    case outlineTabIndex:
        showMenuAtButton(moreMenuItems(_currentTabIndex), anchor, 105);
        break;
    case 2:
        if (onCharacterMore) onCharacterMore(anchor);
        break;
    case 3:
        if (onForeshadowMore) onForeshadowMore(anchor);
        break;
    case mindMapTabIndex:
        if (onMindMapMore) onMindMapMore(anchor);
        break;
    default:
        break;
    }
}

// ---- writes ----

QCoro::Task<void> BookMenuLogic::createChapter(std::optional<VolumeEntity> volume, std::optional<QString> title) {
    QPointer<BookMenuLogic> self(this);
    const QString volumeId = volume ? volume->id.value() : QString();
    QString chapterTitle;
    // A given title is used as it stands, even when empty; only a missing one asks for the next
    // title in the list.
    if (title) {
        chapterTitle = *title;
    } else {
        QList<ChapterEntity> chapters = volume ? volume->chapterList : book().chapterList;
        // The volume passed in may predate a reload, so the live one with the same id supplies the
        // chapters. The passed list stays as the fallback when none matches.
        if (volume) {
            for (const VolumeEntity& v : book().volumeList) {
                if (v.id.value() == volumeId) chapters = v.chapterList;
            }
        }
        chapterTitle = parseNextChapterTitle(chapters);
    }
    const EditorConfigLogic* config = _config();
    ChapterEntity chapter;
    chapter.id = newId();
    chapter.bookId = bookId();
    chapter.volumeId = volumeId;
    chapter.title = chapterTitle;
    // With the indent setting on, the text starts with two ideographic spaces, so the first
    // paragraph is already indented. Without a config it starts empty.
    chapter.content = config && config->isFormatIntent() ? QStringLiteral("\u3000\u3000") : QString();
    const bool ok = co_await _insertChapterAtEnd(chapter);
    if (!ok || !self || self->_closed) {
        co_return;
    }
    // The insert touched only the database; this reload is what brings the new chapter into the
    // open book.
    co_await updateBookInfo();
}

QCoro::Task<bool> BookMenuLogic::_insertChapterAtEnd(ChapterEntity chapter) {
    // The highest sort is read and the row inserted in one transaction: a second quick
    // creation waits for this one and sorts after it.
    auto insert = [chapter](tvlo::db::SqlTransaction& txn) mutable -> QCoro::Task<void> {
        TBChapter chapters(&txn);
        const qint64 maxSort = co_await chapters.getChapterMaxSort(chapter.bookId.value(), chapter.volumeId, false);
        // With a highest sort of 7 the new chapter gets 8 and lands at the end. The lambda is
        // mutable because it sets the sort on its own captured copy.
        chapter.sort = maxSort + 1;
        co_await chapters.createChapter(chapter);
    };
    const bool ok = co_await TBBase::runTransaction(insert);
    co_return ok;
}

// Writes the imported chapter but does not reload the book; the callback in importChapterFile does
// that when this returns true.
QCoro::Task<bool> BookMenuLogic::createImportChapter(QString content, QString title, QString volumeId) {
    QPointer<BookMenuLogic> self(this);
    ChapterEntity chapter;
    chapter.id = newId();
    chapter.bookId = bookId();
    chapter.volumeId = volumeId;
    chapter.title = title;
    chapter.content = content;
    // This must run before the words are counted, because the rest of an overlong title moves into
    // the text: of a title of 300 code points, 45 end up in the content and belong in its count.
    const bool cut = BookImportNormalizer::normalizeChapterTitle(chapter);
    chapter.wordCount = StringUtil::getTextContentCount(chapter.content);
    const bool ok = co_await _insertChapterAtEnd(chapter);
    // The notice about the cut title waits for the write, so it never speaks of a chapter that was
    // not stored.
    if (ok && cut && self) {
        self->_toast(QString::fromUtf8(BookMenuText::importTitleCut));
    }
    co_return ok;
}

// Follows the same path as a new chapter: the highest sort is read and the row inserted in one
// transaction, and the reload then shows the volume. With a highest sort of 3 the new volume gets
// 4.
QCoro::Task<void> BookMenuLogic::createVolume(QString title) {
    QPointer<BookMenuLogic> self(this);
    VolumeEntity volume;
    volume.id = newId();
    volume.bookId = bookId();
    volume.title = withoutLeadingBlanks(title);
    auto insert = [volume](tvlo::db::SqlTransaction& txn) mutable -> QCoro::Task<void> {
        TBVolume volumes(&txn);
        const qint64 maxSort = co_await volumes.getVolumeMaxSort(volume.bookId.value());
        volume.sort = maxSort + 1;
        co_await volumes.createVolume(volume);
    };
    const bool ok = co_await TBBase::runTransaction(insert);
    if (!ok || !self || self->_closed) {
        co_return;
    }
    co_await updateBookInfo();
}

QCoro::Task<void> BookMenuLogic::renameVolume(QString volumeId, QString title) {
    QPointer<BookMenuLogic> self(this);
    // This pointer is used only before the wait. A reload in the meantime could replace the list
    // it points into, so the volume is searched for again afterwards.
    VolumeEntity* live = nullptr;
    for (VolumeEntity& v : book().volumeList) {
        if (v.id.value() == volumeId) live = &v;
    }
    if (live && live->title.value() == title) {
        co_return; // nothing changes: the row stays clean
    }
    // Only the title column: the in-memory copy may be older than the row.
    const int changed = co_await TBVolume().updateVolumeTitle(volumeId, title);
    // Zero changed rows means the stored title was not updated, so the copy in memory keeps the
    // old one too.
    if (!self || self->_closed || changed == 0) {
        co_return;
    }
    for (VolumeEntity& v : book().volumeList) {
        if (v.id.value() == volumeId) {
            v.title = title;
            // No reload follows, so the change mark has to be set on the record in memory by hand
            // along with the title.
            v.dirty = 1;
        }
    }
    // The cached tree was built with the old title; without dropping it, the repaint would show
    // that title again.
    _chapterLayout.reset();
    Q_EMIT this->changed();
}

QCoro::Task<void> BookMenuLogic::changeOutlineType(QString chapterId, int type) {
    QPointer<BookMenuLogic> self(this);
    ChapterEntity* live = book().getChapterEntity(chapterId);
    if (live && live->type == type) {
        co_return;
    }
    // The live record takes the new type before the wait, so a repaint in between already uses it.
    // A chapter that is not in memory is still written to the database.
    if (live) {
        live->type = type;
    }
    _outlineLayout.reset();
    // Only the type column: never the whole row from the catalogue's copy.
    co_await TBChapter().updateChapterType(chapterId, type);
    if (!self || self->_closed) {
        co_return;
    }
    // The chapter is looked up again because a reload during the write may have replaced the
    // records the earlier pointer referred to.
    if (ChapterEntity* c = book().getChapterEntity(chapterId)) {
        c->dirty = 1;
        refreshChapterRows(chapterId);
    }
    if (EditorBodyTabManagerLogic* manager = _paneManager()) {
        // The panes are first copied into weak pointers: each reload suspends, and a pane may
        // close or the manager's list may change before the loop goes on.
        QList<QPointer<EditorBodyTabLogic>> tabs;
        for (EditorBodyTabLogic* tab : manager->allTabLogics()) {
            tabs.append(tab);
        }
        for (const QPointer<EditorBodyTabLogic>& tab : tabs) {
            if (tab && tab->currentChapterId() == chapterId) {
                co_await tab->reloadChapter();
            }
        }
    }
    // The pane reloads suspended again, so the controller is tested once more before the signal.
    if (self && !self->_closed) {
        Q_EMIT self->changed();
    }
}

QCoro::Task<bool> BookMenuLogic::trashChapters(QString bookId, QSet<QString> chapterIds) {
    auto body = [bookId, chapterIds](tvlo::db::SqlTransaction& txn) -> QCoro::Task<void> {
        const TBChapter chapters(&txn);
        TBBookCharacter characters(&txn);
        TBBookCharacterMention mentions(&txn);
        const TBBook books(&txn);
        // All steps for all chapters use the same transaction, so no chapter can be left in the
        // trash with its outline binding or mentions still in place.
        for (const QString& id : chapterIds) {
            co_await chapters.softDeleteChapter(id);
            co_await characters.clearOutlineBinding(id);
            co_await mentions.deleteByChapter(id);
        }
        // Read inside the transaction: the recent chapter may have changed while panes flushed.
        const std::optional<BookEntity> stored = co_await books.findBook(bookId);
        // A recent chapter outside the set is kept, and a book that is not found has nothing to
        // clear.
        if (stored && chapterIds.contains(stored->recentChapterId)) {
            co_await books.updateBookRecentChapterId(bookId, QString());
        }
    };
    // The callable is a named local so that it stays alive in this frame until the transaction has
    // ended; a coroutine lambda reads its captures from the lambda object, not from its own frame.
    std::function<QCoro::Task<void>(tvlo::db::SqlTransaction&)> action = body;
    QCoro::Task<bool> running = TBBase::runTransaction(action);
    const bool ok = co_await std::move(running);
    co_return ok;
}

// The database comes first and memory follows: the open book and the layouts change only after the
// deletion has succeeded, so after a failure the catalogue still shows the chapter.
QCoro::Task<bool> BookMenuLogic::deleteChapter(ChapterEntity chapter) {
    QPointer<BookMenuLogic> self(this);
    const QString chapterId = chapter.id.value();
    const QString ownBookId = bookId();
    // The action holds plain ids and calls a static method, so it does not depend on the
    // controller still being there when the panes get round to running it.
    auto action = [chapterId, ownBookId]() -> QCoro::Task<bool> {
        QCoro::Task<bool> trashing = trashChapters(ownBookId, QSet<QString>{chapterId});
        const bool ok = co_await std::move(trashing);
        co_return ok;
    };
    QCoro::Task<bool> deleting = _deleteThroughPanes(QSet<QString>{chapterId}, action);
    const bool ok = co_await std::move(deleting);
    // If the controller has gone, the result of the deletion is still returned; only the toast and
    // the update in memory are left out.
    if (!self || self->_closed) {
        co_return ok;
    }
    if (!ok) {
        _toast(QString::fromUtf8(BookMenuText::deleteFailed));
        co_return false;
    }
    BookEntity& b = book();
    // This repeats in memory what trashChapters did to the stored book, so both agree that there
    // is no recent chapter.
    if (b.recentChapterId == chapterId) {
        b.recentChapterId = QString();
    }
    b.removeChapter(chapterId);
    refreshCatalog();
    Q_EMIT changed();
    co_return true;
}

// The panes showing those chapters are flushed and emptied around the deletion; without
// panes the deletion runs alone.
QCoro::Task<bool> BookMenuLogic::_deleteThroughPanes(QSet<QString> chapterIds, std::function<QCoro::Task<bool>()> action) {
    if (EditorBodyTabManagerLogic* manager = _paneManager()) {
        QCoro::Task<bool> deleting = manager->deleteChapters(chapterIds, action);
        const bool ok = co_await std::move(deleting);
        co_return ok;
    }
    QCoro::Task<bool> deleting = action();
    const bool ok = co_await std::move(deleting);
    co_return ok;
}

// Works like deleteChapter with two differences: the volume goes through TrashUtil, and all its
// chapters are named to the panes at once.
QCoro::Task<bool> BookMenuLogic::deleteVolume(VolumeEntity volume) {
    QPointer<BookMenuLogic> self(this);
    const QString volumeId = volume.id.value();
    for (const VolumeEntity& v : book().volumeList) {
        if (v.id.value() == volumeId) volume = v; // the chapters held in memory now
    }
    // The ids are collected before the deletion and serve twice: they tell the panes which
    // chapters go, and later decide whether the recent chapter was among them.
    QSet<QString> chapterIds;
    for (const ChapterEntity& c : volume.chapterList) {
        chapterIds.insert(c.id.value());
    }
    // The action owns its copy of the volume with its chapter list, so changes to the open book
    // during the wait do not alter what is deleted.
    auto action = [volume]() -> QCoro::Task<bool> {
        QCoro::Task<bool> deleting = TrashUtil::instance().deleteVolume(volume);
        const bool ok = co_await std::move(deleting);
        co_return ok;
    };
    QCoro::Task<bool> deleting = _deleteThroughPanes(chapterIds, action);
    const bool ok = co_await std::move(deleting);
    if (!self || self->_closed) {
        co_return ok;
    }
    if (!ok) {
        _toast(QString::fromUtf8(BookMenuText::deleteFailed));
        co_return false;
    }
    BookEntity& b = book();
    if (chapterIds.contains(b.recentChapterId)) {
        b.recentChapterId = QString();
    }
    // The volume holds its chapters in its own list, so removing it takes them out of memory as
    // well.
    b.volumeList.removeIf([&](const VolumeEntity& v) { return v.id.value() == volumeId; });
    refreshCatalog();
    Q_EMIT changed();
    co_return true;
}

QCoro::Task<void> BookMenuLogic::deleteBook() {
    QPointer<BookEditorLogic> editor(_editor());
    if (!editor) {
        co_return;
    }
    // The id is read before the waits, so the deletion applies to the book that was open when the
    // writer confirmed.
    const QString id = bookId();
    try {
        // Pending edits are written before the book is moved to the trash, so a restored book has
        // the latest text. If the flush throws, the soft delete is not reached.
        co_await editor->flushPendingEdits();
        co_await TBBook().softDeleteBook(id);
    } catch (const std::exception& e) {
        // The editor stays open; nothing was moved to the trash.
        LogUtil::e(QStringLiteral("删除书籍失败: ") + QString::fromUtf8(e.what()));
        _toast(QString::fromUtf8(BookMenuText::deleteFailed));
        co_return;
    }
    // The editor is held weakly and may have closed during the waits; if it is still there, it has
    // to leave the book that was just deleted.
    if (editor) {
        co_await editor->exitEditor(false);
    }
}

// Flips the flag first, then stores it and drops the layout, because the layout built further down
// has to see the new order. Storing runs in the background and the list does not wait for it.
void BookMenuLogic::toggleListOrder(int tab) {
    const bool outline = tab == outlineTabIndex;
    if (outline) {
        _isOutlineDescOrder = !_isOutlineDescOrder;
        ErrorZone::spawn(storeFlag(QString::fromLatin1(outlineDescOrderKey), _isOutlineDescOrder));
        _outlineLayout.reset();
    } else {
        _isDescOrder = !_isDescOrder;
        ErrorZone::spawn(storeFlag(QString::fromLatin1(descOrderKey), _isDescOrder));
        _chapterLayout.reset();
    }
    // Reversing the list moves the active chapter's row to another place, so a reveal is requested
    // to keep it in view. This is done only for the visible tab and only when there is an active
    // chapter.
    if (_currentTabIndex == tab && _activeChapterId && !_activeChapterId->isEmpty()) {
        const QString rowId = BookMenuRow::chapterRowId(*_activeChapterId);
        const auto layout = outline ? outlineLayout() : chapterLayout();
        // The layout was dropped above, so this one has the new order. A row it does not contain,
        // such as an outline item hidden by the current filter, gets no request.
        if (layout->indexOf(rowId)) {
            BookMenuScrollState& state = outline ? outlineScrollState() : _chapterScrollState;
            state.reveal(rowId, false, true);
        }
    }
    Q_EMIT changed();
}

QCoro::Task<void> BookMenuLogic::formatAllChapters() {
    // One run at a time: a second click during formatting is ignored without a message.
    if (_isFormatting) {
        co_return;
    }
    QPointer<BookMenuLogic> self(this);
    _isFormatting = true;
    // Its destructor clears the flag on every way out, early returns and exceptions included;
    // otherwise one failed run would block all later ones. The weak pointer covers a controller
    // destroyed in the meantime.
    struct Reset {
        QPointer<BookMenuLogic> self;
        ~Reset() {
            if (self) self->_isFormatting = false;
        }
    } reset{self};

    if (showLoading) {
        showLoading(QString::fromUtf8(BookMenuText::formatting));
    }
    QPointer<EditorBodyTabManagerLogic> manager(_paneManager());
    if (manager) {
        try {
            // Open panes may hold text newer than the stored rows. It has to be saved first,
            // because the transaction below reads its text from the database and the panes are
            // reloaded afterwards.
            co_await manager->saveOpenChaptersNow();
        } catch (const std::exception& e) {
            // Nothing is formatted over unsaved text; the loading overlay ends by itself.
            LogUtil::e(QStringLiteral("全书排版前保存章节失败: ") + QString::fromUtf8(e.what()), std::nullopt, false);
            co_return;
        }
    }
    if (!self || self->_closed) {
        co_return;
    }

    const BookEntity& b = book();
    // Only ids are kept, in the order volumes, loose chapters, outlines. References into the open
    // book could go stale during the transaction, which reads each row itself.
    QStringList ids;
    for (const VolumeEntity& v : b.volumeList) {
        for (const ChapterEntity& c : v.chapterList) ids << c.id.value();
    }
    for (const ChapterEntity& c : b.chapterList) ids << c.id.value();
    for (const ChapterEntity& c : b.outlineList) ids << c.id.value();

    const EditorConfigLogic* config = _config();
    const QList<int>& rowCounts = EditorConfigLogic::emptyRowCountList();
    const int rowIndex = config ? config->emptyRowCountIndex() : 0;
    // The index is checked before use: in a list of four entries, index 3 gives the last entry and
    // index 4 gives -1. Without a config, index 0 is taken.
    const int emptyRows = rowIndex >= 0 && rowIndex < rowCounts.size() ? rowCounts.at(rowIndex) : -1;
    const bool indent = config && config->isFormatIntent();
    const bool removeSpaces = config && config->isFormatRemoveSpace();

    // The list is shared between this coroutine and the transaction body, so the rows written can
    // still be read after the body has finished.
    auto written = std::make_shared<QList<ChapterEntity>>();
    auto body = [ids, emptyRows, indent, removeSpaces, written](tvlo::db::SqlTransaction& txn) -> QCoro::Task<void> {
        // Clearing at the start keeps rows from being listed twice should the body run more than
        // once.
        written->clear();
        TBChapter chapters(&txn);
        // All chapters are formatted in one transaction, so a failure does not leave the book half
        // formatted.
        for (const QString& id : ids) {
            std::optional<ChapterEntity> row = co_await chapters.findChapter(id);
            // A chapter whose row is no longer there is skipped and does not stop the run for the
            // others.
            if (!row) {
                continue;
            }
            // The row as stored now, so only content and word count differ from it.
            ChapterEntity chapter = *row;
            chapter.content = ChapterContentFormatter::format(row->content, emptyRows, indent, removeSpaces);
            chapter.wordCount = StringUtil::getTextContentCount(chapter.content);
            const bool changed = co_await chapters.updateChapter(chapter, false, true);
            // Only rows reported as changed are collected, so the live records of the other
            // chapters keep their word count and time stamp.
            if (changed) {
                written->append(chapter);
            }
        }
    };
    const bool ok = co_await TBBase::runTransaction(body);
    if (!self || self->_closed) {
        co_return;
    }
    if (!ok) {
        _toast(QString::fromUtf8(BookMenuText::formatFailed));
        co_return;
    }
    for (const ChapterEntity& c : *written) {
        // The record is looked up by id because the open book may have been reloaded during the
        // transaction; a chapter no longer in it is passed over.
        if (ChapterEntity* live = book().getChapterEntity(c.id)) {
            live->wordCount = c.wordCount;
            live->dirty = c.dirty;
            live->updatedAt = c.updatedAt;
        }
    }
    if (manager) {
        const QString ownBookId = bookId();
        QList<QPointer<EditorBodyTabLogic>> tabs;
        for (EditorBodyTabLogic* tab : manager->allTabLogics()) {
            tabs.append(tab);
        }
        for (const QPointer<EditorBodyTabLogic>& tab : tabs) {
            // Each pane is tested just before its turn, since it may have closed or lost its
            // chapter while an earlier one was reloading.
            if (!tab || tab->isClosed() || !tab->currentChapter()) {
                continue;
            }
            // Panes showing a chapter of another book are left alone, because only this book's
            // rows were formatted.
            if (tab->currentChapter()->bookId.slot().value_or(QString()) != ownBookId) {
                continue;
            }
            co_await tab->reloadChapter(false, true);
        }
    }
    if (!self || self->_closed) {
        co_return;
    }
    // The layouts are dropped after the live records have their new word counts, so the rebuilt
    // rows use them. The closing toast comes last, once the open panes have been reloaded.
    refreshCatalog();
    Q_EMIT changed();
    _toast(QString::fromUtf8(BookMenuText::formatDone));
}
