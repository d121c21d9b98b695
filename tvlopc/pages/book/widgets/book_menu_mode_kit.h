#pragma once
// Pieces the catalogue's working modes share: the 44 px header with its hint and buttons, the
// painted 50 px rows of volumes and chapters, the book's tree as these modes load it and the
// remapping of its ids after an identity repair.
#include "data/local/sync_identity_repair_result.h"
#include "entity/book/book_entity.h"
#include "widget/press_control.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class EditorConfigLogic;
class EmptyDataPlaceholder;
class MouseHover;
class QScrollArea;
class QStackedWidget;

// The body of a planning trash: the first load's spinner, the rows and the caption of an empty
// trash ("回收站为空"); without the stack, the bare list of rows.
struct BookMenuTrashBody {
    QStackedWidget* stack = nullptr;
    QScrollArea* list = nullptr;
    EmptyDataPlaceholder* empty = nullptr;

    // The spinner while loading, else the caption without rows, else the rows (the list takes
    // them).
    void show(bool loading, const QList<QWidget*>& rows) const;
    // The caption while it is shown, else "".
    QString emptyText() const;
};

// Chrome colours of the editor palette, or the theme's when no editor is configured.
struct BookMenuModeColors {
    QColor divider;
    QColor hover;
    QColor secondaryText;

    static BookMenuModeColors from(EditorConfigLogic* config);
};

class BookMenuModeKit {
public:
    static constexpr int headerHeight = 44;
    static constexpr int rowHeight = 50;

    // The header: the hint at the left (10 px, cut with an ellipsis), the buttons at the right.
    static QWidget* header(EditorConfigLogic* config, const QString& hint, const QList<QWidget*>& buttons,
                           QList<QWidget*> leading = {});
    // The trash views' clear button: the clear icon (16 px) in a 30 px square with a hover
    // highlight, announced as a button of that name; disabled, it is drawn in the placeholder
    // colour and does nothing.
    static MouseHover* clearButton(EditorConfigLogic* config, const QString& accessibleName, std::function<void()> onTap);
    static void setClearEnabled(MouseHover* clear, bool enabled);
    static BookMenuTrashBody trashBody(QWidget* parent, const QString& listName,
                                       const QString& emptyCaption = QStringLiteral("回收站为空"));
    // "完成": 44 x 24, radius 12, filled with the title colour, 12 px text in the container colour.
    static MouseHover* doneButton(std::function<void()> onTap);
    // A 44 x 24 pill with a 12 px label: filled accent with white text when `filled`, else a
    // 1 px divider border with title-coloured text.
    static MouseHover* pillButton(const QString& label, EditorConfigLogic* config, std::function<bool()> filled,
                                  std::function<void()> onTap);

    // The book with its catalogue: live rows only, without chapter texts; none when missing.
    static QCoro::Task<std::optional<BookEntity>> loadBook(QString bookId);
    // Copies each volume's expanded flag from the earlier load by volume id.
    static void keepExpanded(BookEntity& fresh, const std::optional<BookEntity>& earlier);
    // Fresh identity keys on every volume and chapter of the catalogue.
    static void assignKeys(BookEntity& book);
    static quint64 nextKey();

    // The book's, its volumes' and its chapters' ids through the repair's replacements.
    static void remap(BookEntity& book, const SyncIdentityRepairResult& result, bool outlineOnly = false);
    static QString remapped(const IdReplacements& map, const QString& id) { return map.value(id, id); }
    // A chapter's id, book id and volume id resolved through the recorded identity repairs.
    static void resolveChapter(ChapterEntity& chapter);
};

// A painted catalogue row of a working mode: a volume with its arrow, or a chapter with its
// second line; a trailing widget (drag handle, check box) sits at the right. A row that is
// the empty slot of a drag paints nothing.
// For the keyboard and a reader it is a list item named by its texts (a volume expanded or not):
// Enter taps it, the Menu key opens its menu (Enter too where the row has only a menu).
class BookMenuModeRow : public PressableWidget {
public:
    enum class Arrow { none, collapsed, expanded };

    BookMenuModeRow(EditorConfigLogic* config, QWidget* parent = nullptr);

    void setTitle(const QString& title) { _title = title; refreshName(); }
    void setLabel(const QString& label) { _label = label; refreshName(); }
    void setDetails(const QStringList& details) { _details = details; refreshName(); }
    void setLeftInset(int inset) { _leftInset = inset; update(); }
    void setRightInset(int inset) { _rightInset = inset; update(); }
    void setArrow(Arrow arrow);
    // Replaces the trailing widget (the row takes it).
    void setTrailing(QWidget* widget, int width);
    void setOnTap(std::function<void()> tap) {
        _onTap = std::move(tap);
        PressControl::updateFocusPolicy(this, canPress() || canShowMenu());
    }
    void setOnSecondaryTap(std::function<void(QPoint globalPos)> tap) {
        _onSecondaryTap = std::move(tap);
        PressControl::updateFocusPolicy(this, canPress() || canShowMenu());
    }

    const QString& title() const { return _title; }
    const QStringList& details() const { return _details; }
    QString displayedTitle() const;
    bool isTitleElided() const;
    QWidget* trailing() const { return _trailing; }
    QSize sizeHint() const override { return {200, BookMenuModeKit::rowHeight}; }

    // A volume row: title, then "N章" and "M字"; a chapter row: title, "N字" and its time text.
    static BookMenuModeRow* volume(EditorConfigLogic* config, const VolumeEntity& volume);
    static BookMenuModeRow* chapter(EditorConfigLogic* config, const ChapterEntity& chapter, bool inVolume);

    bool canPress() const override { return static_cast<bool>(_onTap); }
    void press() override { _onTap(); }
    bool canShowMenu() const override { return static_cast<bool>(_onSecondaryTap); }
    void showMenu() override { _onSecondaryTap(mapToGlobal(rect().center())); }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

private:
    QRect titleRect() const;
    void refreshName();

    QPointer<EditorConfigLogic> _config;
    QString _title;
    QString _label;
    QStringList _details;
    int _leftInset = 15;
    int _rightInset = 0;
    Arrow _arrow = Arrow::none;
    QWidget* _trailing = nullptr;
    int _trailingWidth = 0;
    bool _hovering = false;
    std::function<void()> _onTap;
    std::function<void(QPoint)> _onSecondaryTap;
};

// A row of a planning trash list (characters, foreshadows): its lines of text, the first as the
// title, each elided to the row; hover fill; a menu on a right click only.
// For the keyboard and a reader it is a list item named by its lines whose menu Enter and the Menu
// key open.
class BookMenuTrashRow : public PressableWidget {
public:
    struct Line {
        int top;
        int height;
        int pixelSize;
    };
    BookMenuTrashRow(EditorConfigLogic* config, QStringList lines, QList<Line> layout,
                     std::function<void(QPoint globalPos)> onMenu);
    const QStringList& lines() const { return _lines; }

    bool canPress() const override { return false; }
    void press() override {}
    bool canShowMenu() const override { return static_cast<bool>(_onMenu); }
    void showMenu() override { _onMenu(mapToGlobal(rect().center())); }

protected:
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    bool event(QEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    QPointer<EditorConfigLogic> _config;
    QStringList _lines;
    QList<Line> _layout;
    std::function<void(QPoint)> _onMenu;
};
