#pragma once
// The memo list drawn in one view: rows, or two-column cards with the note's first picture,
// under section headers. Only the visible part is painted, so a list of thousands of notes
// re-sorts and repaints within a keystroke.
#include "pages/memo/utils/memo_note_list_util.h"
#include "widget/painted_list_accessibility.h"

#include <QHash>
#include <QPointer>
#include <qcoro/qcorotask.h>
#include <QScrollArea>
#include <QSet>
#include <QTimer>
#include <functional>
#include <memory>

class MemoNoteListView : public QScrollArea, public PaintedListSource {
    Q_OBJECT
public:
    struct State {
        QList<MemoNoteSection> sections;
        MemoListSettings settings;
        QString currentId;
        bool batchMode = false;
        QSet<QString> selectedIds;
        bool trashMode = false;
        int refreshToken = 0;
        // The retention line of a trashed note.
        std::function<QString(const MemoNoteEntity&)> retentionText;
        // The first line of a trashed note (its deletion time and preview).
        std::function<QString(const MemoNoteEntity&)> trashLine;
    };
    enum class ItemKind { header, row, card };
    struct Item {
        ItemKind kind;
        QRect rect;
        QString label;
        MemoNoteEntity note;
    };

    static constexpr int rowHeight = 64;
    static constexpr int trashRowHeight = 82;
    static constexpr int headerHeight = 34;
    static constexpr int cardHeight = 188;
    static constexpr int thumbnailHeight = 112;

    explicit MemoNoteListView(QWidget* parent = nullptr);
    ~MemoNoteListView() override;
    void setState(State state);
    // Shows a newer state of a listed note where it stands, repainting its entry alone; false
    // (nothing changed) when the note is not listed or belongs to another section now. The
    // caller keeps the order.
    bool replaceNote(const MemoNoteEntity& note);
    const State& state() const { return _state; }
    const QList<Item>& items() const { return _items; }
    // The note under a point of the viewport's content, if any.
    const Item* itemAt(QPoint contentPoint) const;

    std::function<void(const MemoNoteEntity&)> onTap;
    std::function<void(const MemoNoteEntity&, QPoint globalPos)> onSecondaryTap;
    std::function<void(const MemoNoteEntity&)> onLongPress;

    // The entries as a reader walks them; the keyboard's entry (Up / Down) starts on the open note.
    int paintedRowCount() const override { return int(_items.size()); }
    PaintedListRow paintedRow(int index) const override;
    int paintedRowAt(QPoint viewPos) const override;
    int paintedCurrentRow() const override { return _keyIndex; }
    void pressPaintedRow(int index) override;
    void showPaintedRowMenu(int index) override;

protected:
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Canvas;
    void relayout();
    void paintCanvas(QPainter& p, const QRect& clip);
    void paintRow(QPainter& p, const Item& item);
    void paintCard(QPainter& p, const Item& item);
    void paintPreviewLine(QPainter& p, const QRect& r, const MemoNoteEntity& note, bool current);
    void paintCheck(QPainter& p, const QRect& slot, bool selected);
    void requestThumbnail(const MemoNoteEntity& note);
    void moveKey(int step);
    static QCoro::Task<void> loadThumbnail(QPointer<MemoNoteListView> self, QString id, QString delta, int token);
    State _state;
    QList<Item> _items;
    Canvas* _canvas = nullptr;
    QString _hoverId;
    QString _pressId;
    bool _longPressed = false;
    QTimer _longPress;
    struct Thumb {
        int token = -1;
        QString delta;
        bool loaded = false;
        std::optional<QString> source;
    };
    QHash<QString, Thumb> _thumbs;
    // The keyboard's entry, an index into the items, kept by note across a relayout.
    int _keyIndex = -1;
    QString _keyId;
    std::unique_ptr<PaintedListAccessibility> _accessibility;
};
