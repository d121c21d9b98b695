#pragma once
// The room chat of the live room: members' messages as speech bubbles (one's own on the
// right), the room administrator's with the application's logo, room notices as centred grey
// lines, and under the list the "回到最新消息" bar while the writer reads older messages.
//
// A room chat grows to thousands of messages, so it is a model/view list: the model only ever
// appends rows (or starts over), the view keeps the top of every row and measures only the rows
// that arrive, and a delegate paints the visible rows. Nothing is laid out again when the list
// grows or jumps to its end.
#include "entity/room/room_records.h"

#include <QAbstractItemDelegate>
#include <QAbstractItemView>
#include <QAbstractListModel>
#include <QFont>
#include <QHash>
#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <optional>
#include <vector>

class AvatarWithFrame;
class RoomChatScrollController;

// The fonts of a message row, derived from the view's font.
struct SpellingChatFonts {
    QFont nickname;
    QFont bubble;
    QFont notice;
    static SpellingChatFonts from(const QFont& base);
};

// One message as the list shows it: its kind, its side, and where its parts sit in a row.
class SpellingChatMessageTile {
public:
    enum class Kind { member, administrator, notice };
    static inline const QString logoAsset = QStringLiteral("assets/svgs/logo.svg");

    // The boxes of a row's parts, relative to the row's top-left corner.
    struct Parts {
        int height = 0;
        QRect avatar;   // the avatar or the logo; empty for notices
        QRect nickname; // empty for notices
        QRect bubble;   // the speech bubble, or a notice's grey label
    };

    SpellingChatMessageTile(RoomMessageEntity message, std::optional<qint64> userId);

    const RoomMessageEntity& message() const { return _message; }
    Kind kind() const { return _kind; }
    // The sender is the signed-in user.
    bool isOwn() const { return _own; }
    // The name over the bubble; empty for notices.
    const QString& nickname() const { return _nickname; }
    QString content() const { return _message.content.value_or(QString()); }

    // The parts at a row width. Rows whose text fits on its lines need no text layout.
    Parts parts(int width, const SpellingChatFonts& fonts, int fontGeneration) const;
    void paint(QPainter& painter, const QRect& row, const Parts& parts, const SpellingChatFonts& fonts,
               const QPixmap& avatar) const;

    static Kind kindOf(const RoomMessageEntity& message);
    static bool isOwnMessage(const RoomMessageEntity& message, std::optional<qint64> userId);
    static constexpr int rowGap = 15;
    static constexpr int logoSide = 32;
    static constexpr double avatarSize = 30;
    static constexpr double avatarFrameScale = 1.18;
    static int avatarSide();

private:
    // The unwrapped text: its widest line and its height, measured once per font.
    void _measure(const SpellingChatFonts& fonts, int fontGeneration) const;
    const QFont& _textFont(const SpellingChatFonts& fonts) const;

    RoomMessageEntity _message;
    Kind _kind;
    bool _own;
    QString _nickname;
    QString _text; // the content with its line breaks as the text layout takes them
    mutable int _measuredFor = -1;
    mutable double _naturalWidth = 0;
    mutable double _naturalHeight = 0;
    mutable int _partsWidth = -1;
    mutable Parts _parts;
};

// The messages of the list, oldest first. Growing at the end inserts only the new rows.
class SpellingChatMessageModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const SpellingChatMessageTile& tileAt(int row) const { return _tiles[size_t(row)]; }
    // The messages again: only new rows are inserted when the list grew at its end, otherwise
    // (another list, another user) the model starts over.
    void setMessages(const QList<RoomMessageEntity>& messages, std::optional<qint64> userId);

private:
    std::vector<SpellingChatMessageTile> _tiles;
    std::optional<qint64> _userId;
};

// Paints a row: the bubble, the nickname and the avatar, or a notice. Avatars are painted from
// one offscreen AvatarWithFrame per look (sender picture and frame), which loads the picture
// as everywhere else; a loaded picture repaints the rows through avatarsChanged.
class SpellingChatMessageDelegate : public QAbstractItemDelegate {
    Q_OBJECT
public:
    explicit SpellingChatMessageDelegate(QObject* parent = nullptr);
    ~SpellingChatMessageDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    SpellingChatMessageTile::Parts partsOf(const QModelIndex& index, int width, const QFont& base) const;
    // Forgets the painted avatars (a theme switch changes their placeholders).
    void clearAvatarCache();

Q_SIGNALS:
    void avatarsChanged();

private:
    const SpellingChatFonts& _fonts(const QFont& base) const;
    QPixmap _avatarPixmap(const SpellingChatMessageTile& tile, qreal dpr) const;

    mutable QFont _base;
    mutable SpellingChatFonts _derived;
    mutable int _fontGeneration = 0;
    mutable bool _haveFonts = false;
    mutable QPointer<QWidget> _avatarHost;
    mutable QHash<QString, QPointer<AvatarWithFrame>> _avatarViews;
    mutable QHash<QString, QPixmap> _avatarPixmaps;
};

// The scrolling column of rows: 15 px at the top, then the rows one under another. It keeps
// the top of every row, so growing measures only the new rows and a jump measures nothing.
class SpellingChatMessageView : public QAbstractItemView {
    Q_OBJECT
public:
    static constexpr int topPadding = 15;

    explicit SpellingChatMessageView(QWidget* parent = nullptr);

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;
    // The height of all rows with the top padding.
    int contentHeight() const;
    // The parts of a row in viewport coordinates.
    SpellingChatMessageTile::Parts rowParts(int row) const;

protected:
    QModelIndex moveCursor(CursorAction, Qt::KeyboardModifiers) override { return {}; }
    int horizontalOffset() const override { return 0; }
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex&) const override { return false; }
    void setSelection(const QRect&, QItemSelectionModel::SelectionFlags) override {}
    QRegion visualRegionForSelection(const QItemSelection&) const override { return {}; }
    void updateGeometries() override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
    void reset() override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;
    void paintEvent(QPaintEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Measures the rows not measured yet; everything again when the width or font changed.
    void _ensureMeasured() const;
    int _rowTop(int row) const { return topPadding + _tops[size_t(row)]; }
    int _rowAt(int contentY) const;
    QStyleOptionViewItem _rowOption(int row) const;

    // _tops[i] is the top of row i below the padding; the last entry is the end of the rows.
    mutable std::vector<int> _tops{0};
    mutable int _measuredWidth = -1;
    mutable QFont _measuredFont;
};

class SpellingChatMessageList : public QWidget {
    Q_OBJECT
public:
    SpellingChatMessageList(RoomChatScrollController* controller, QList<RoomMessageEntity> messages,
                            std::optional<qint64> userId, QWidget* parent = nullptr);

    // The messages again (oldest first): rows already shown are kept when the list only grew.
    void setMessages(const QList<RoomMessageEntity>& messages, std::optional<qint64> userId);
    SpellingChatMessageView* scrollArea() const { return _view; }
    QWidget* latestBar() const { return _bar; }
    SpellingChatMessageModel* model() const { return _model; }
    int rowCount() const { return _model->rowCount(); }
    const SpellingChatMessageTile& tileAt(int row) const { return _model->tileAt(row); }
    // Where the row's parts are painted, in this widget's coordinates.
    SpellingChatMessageTile::Parts rowParts(int row) const;

private:
    QPointer<RoomChatScrollController> _controller;
    SpellingChatMessageModel* _model = nullptr;
    SpellingChatMessageDelegate* _delegate = nullptr;
    SpellingChatMessageView* _view = nullptr;
    QWidget* _bar = nullptr;
};
