#pragma once
// The body of one comment or reply: its rich content (text, tappable mentions, inline emoji,
// stickers on lines of their own), the deleted placeholder, the answered member in front of a
// reply to a reply, an optional line limit with 展开/收起, selection and copying, and the
// comment's pictures under the text. Comment text is always plain text, never markup.
// A comment longer than maxShownChars characters (far past what the composer sends) shows
// its first maxShownChars with "…" and the note "评论过长，仅显示前 3000 字" under them.
#include "entity/circle/circle_comment_entity.h"
#include "services/community/circle_comment_emoji_catalog.h"

#include <QColor>
#include <QImage>
#include <QTextBrowser>
#include <QWheelEvent>
#include <QWidget>
#include <functional>
#include <optional>

class CircleCommentImages;
class QLabel;

// The parts in order, with "\n" text parts added so that every known sticker stands on a line
// of its own. Only for display.
QList<CircleCommentPartEntity> circleCommentDisplayParts(const QList<CircleCommentPartEntity>& parts,
                                                         bool hasLeadingContent);

// One emoji or sticker as a square picture; without its asset, its token as text.
class CircleCommentEmojiImage : public QWidget {
    Q_OBJECT
public:
    CircleCommentEmojiImage(const CircleCommentEmoji& emoji, double side, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    const CircleCommentEmoji& emoji() const { return _emoji; }
    // The picture at that side and pixel ratio, rendered once per size and kept.
    static QImage render(const CircleCommentEmoji& emoji, double side, double devicePixelRatio);
    static bool assetLoads(const CircleCommentEmoji& emoji);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    CircleCommentEmoji _emoji;
    double _side;
};

struct CircleCommentTextStyle {
    double fontSize = 14;
    std::optional<QColor> color; // the title colour when none
    double lineHeight = 1.55;
};

// The selectable paragraph of a comment.
class CircleCommentTextView : public QTextBrowser {
    Q_OBJECT
public:
    explicit CircleCommentTextView(QWidget* parent = nullptr);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // Whether the paragraph holds pictures (the menu then offers the whole comment's text).
    bool hasPictures = false;
    QString fullContent;
    std::function<void(int)> onWidthChanged;
    // A click that neither selected text nor hit a mention (hosts whose card opens on a click).
    std::function<void()> onPlainClick;
    // The entries of the context menu, by label.
    QStringList menuLabels() const;
    void copyFullComment() const;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override { event->ignore(); }
    void resizeEvent(QResizeEvent* event) override;

private:
    int _lastWidth = -1;
};

class CircleCommentContent : public QWidget {
    Q_OBJECT
public:
    // width: the width the host will lay it out at, when it knows it (its text is then laid
    // out once, at that width, instead of at a default and again when it is placed).
    CircleCommentContent(CircleCommentEntity comment, CircleCommentTextStyle style,
                         std::function<void(qint64)> onMentionTap, bool showReplyTarget = false,
                         std::optional<int> maxLines = std::nullopt, QWidget* parent = nullptr,
                         int width = 0);

    // Gives the view another comment; the expanded state resets when its id or content differ.
    void setComment(CircleCommentEntity comment);
    const CircleCommentEntity& comment() const { return _comment; }
    bool isExpanded() const { return _expanded; }
    bool overflows() const { return _overflow; }
    void setExpanded(bool expanded);

    static constexpr int maxShownChars = 3000;
    static QString cutNoteText();

    CircleCommentTextView* textView() const { return _text; }
    // The note under a cut comment (hidden when the comment is shown whole).
    QLabel* cutNote() const { return _cutNote; }
    bool isCut() const { return _cut; }
    QLabel* toggle() const { return _toggle; }
    CircleCommentImages* images() const { return _images; }
    // The text as shown: pictures stand as U+FFFC.
    QString plainText() const;
    bool isSelectable() const;
    // The picture sizes placed in the text, in order (for measuring and tests).
    const QList<QSizeF>& pictureSizes() const { return _pictureSizes; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

private:
    void build();
    void fillDocument(int width);
    bool hasReplyPrefix() const;

    CircleCommentEntity _comment;
    CircleCommentTextStyle _style;
    std::function<void(qint64)> _onMentionTap;
    bool _showReplyTarget;
    std::optional<int> _maxLines;
    bool _expanded = false;
    bool _overflow = false;
    bool _cut = false;
    int _builtWidth = -1;
    int _initialWidth = 0;
    QList<QSizeF> _pictureSizes;
    CircleCommentTextView* _text = nullptr;
    QLabel* _toggle = nullptr;
    QLabel* _cutNote = nullptr;
    CircleCommentImages* _images = nullptr;
};
