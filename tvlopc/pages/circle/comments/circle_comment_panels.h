#pragma once
// The comment composer's small button and its three tool panels: the emoji and sticker
// panel, the image attachments of the draft, and the mutual friends to mention. The panels
// act only through the draft and their select actions.
#include "entity/circle/circle_author_entity.h"
#include "services/community/circle_comment_composer.h"
#include "services/community/circle_list_loader.h"

#include <QPointer>
#include <QScrollArea>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class ClockTimer;
class CenteredSingleLineTextField;
class QGridLayout;
class QLabel;
class QScrollArea;
class QVBoxLayout;

// A text or icon button: the placeholder colour when it has no action, the accent when
// selected, else the title colour; the page background behind it while selected or hovered.
class CircleCommentAction : public QWidget {
    Q_OBJECT
public:
    CircleCommentAction(const QString& label, std::optional<QString> iconAsset, std::function<void()> onTap,
                        bool selected = false, bool showLabel = false, QWidget* parent = nullptr);
    QString label() const { return _label; }
    bool isSelected() const { return _selected; }
    bool isActionEnabled() const { return static_cast<bool>(_onTap); }
    QColor contentColor() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    QString _label;
    std::optional<QString> _icon;
    std::function<void()> _onTap;
    bool _selected;
    bool _showLabel;
    bool _hovered = false;
};

// The sizes of the emoji grid at a width.
struct CircleCommentEmojiGridMetrics {
    int columns = 1;
    double cell = 0;
    double rowHeight = 40;
    double height = 0; // of the visible grid, at most 220

    static CircleCommentEmojiGridMetrics of(double width, bool stickers, int emojiCount, double textScale = 1);
};

class CircleCommentEmojiPanel : public QWidget {
    Q_OBJECT
public:
    CircleCommentEmojiPanel(QList<CircleCommentEmojiPack> packs, std::function<void(const CircleCommentEmoji&)> onSelect,
                            QWidget* parent = nullptr);
    // The pack shown: the tapped one while still listed, else the first.
    const CircleCommentEmojiPack* currentPack() const;
    void selectPack(const QString& packId);
    CircleCommentEmojiGridMetrics metrics() const { return _metrics; }
    QScrollArea* gridArea() const { return _gridArea; }

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void rebuild();
    void layoutGrid();

    QList<CircleCommentEmojiPack> _packs;
    std::function<void(const CircleCommentEmoji&)> _onSelect;
    std::optional<QString> _selectedPackId;
    QVBoxLayout* _column = nullptr;
    QPointer<QWidget> _header;
    QPointer<QScrollArea> _gridArea;
    QPointer<QWidget> _grid;
    QList<QWidget*> _cells;
    CircleCommentEmojiGridMetrics _metrics;
};

// The draft's images with their state, retry and removal, and the picker that adds more.
class CircleCommentAttachmentsPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int tileWidth = 92;
    static constexpr int thumbHeight = 80;

    CircleCommentAttachmentsPanel(CircleCommentComposer* composer, qint64 postId, QWidget* parent = nullptr);
    // Rebuilt on every notification of the draft.
    void refresh();
    bool pickerEnabled() const;

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    QWidget* picker(bool large);
    QWidget* tile(const CircleCommentAttachmentRef& image);
    void placeTiles();

    QPointer<CircleCommentComposer> _composer;
    qint64 _postId;
    QVBoxLayout* _column = nullptr;
    QPointer<QWidget> _content;
    QGridLayout* _tiles = nullptr;
    QList<QWidget*> _tileWidgets;
    int _columns = 0;
};

// Mutual friends, searched 300 ms after the last keystroke, page by page.
class CircleCommentFriendsPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int searchDelayMs = 300;

    explicit CircleCommentFriendsPanel(std::function<void(const CircleAuthorEntity&)> onSelect,
                                       QWidget* parent = nullptr);
    ~CircleCommentFriendsPanel() override;

    QCoro::Task<void> _load(bool reset);
    void _retry();
    const QList<CircleAuthorEntity>& friends() const { return _friends; }
    std::optional<QString> error() const { return _error; }
    CenteredSingleLineTextField* searchField() const { return _search; }

private:
    void searchChanged();
    void rebuildList();

    std::function<void(const CircleAuthorEntity&)> _onSelect;
    CenteredSingleLineTextField* _search = nullptr;
    QScrollArea* _scroll = nullptr;
    QPointer<QWidget> _list;
    CircleListLoader _loader;
    QList<CircleAuthorEntity> _friends;
    std::unique_ptr<ClockTimer> _debounce;
    std::optional<QString> _error;
    std::optional<QString> _keyword;
    bool _lastReset = true;
};
