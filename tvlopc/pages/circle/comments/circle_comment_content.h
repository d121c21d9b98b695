#pragma once
// The body of one comment or reply: its rich content (text, tappable mentions, inline emoji,
// stickers on lines of their own), the deleted placeholder, the answered member in front of a
// reply to a reply, an optional line limit with 展开/收起, selection and copying, and the
// comment's pictures under the text. Comment text is always plain text, never markup.
// A comment is shown whole whatever its length or shape: its text goes into the view a piece
// of bounded length at a time (the first piece at once, the rest on later turns of the event
// loop), and a long paragraph is held in blocks of bounded length, each ending where a line
// wraps, so no turn lays out more than a few pieces. A grapheme cluster too long to shape is
// shown shortened (StringUtil::shortenedClusters).
#include "entity/circle/circle_comment_entity.h"
#include "services/community/circle_comment_emoji_catalog.h"

#include <QColor>
#include <QImage>
#include <QTextBrowser>
#include <QWheelEvent>
#include <QWidget>
#include <functional>
#include <memory>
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
    // Whether a grapheme cluster of it is shown shortened (copies then give it whole).
    bool hasShortenedClusters = false;
    QString fullContent;
    std::function<void(int)> onWidthChanged;
    // A click that neither selected text nor hit a mention (hosts whose card opens on a click).
    std::function<void()> onPlainClick;
    // The entries of the context menu, by label.
    QStringList menuLabels() const;
    void copyFullComment() const;
    // The text between two positions of the document as the reader sees it: the blocks a
    // long paragraph is held in join without a break.
    QString shownText(int from, int to) const;
    // The same as a copy gives it: a shortened cluster the range touches comes whole.
    QString copiedText(int from, int to) const;

protected:
    QMimeData* createMimeDataFromSelection() const override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override { event->ignore(); }
    void resizeEvent(QResizeEvent* event) override;

private:
    QString documentText(int from, int to, bool wholeClusters) const;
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
    ~CircleCommentContent() override;

    // Gives the view another comment; the expanded state resets when its id or content differ.
    void setComment(CircleCommentEntity comment);
    const CircleCommentEntity& comment() const { return _comment; }
    bool isExpanded() const { return _expanded; }
    bool overflows() const { return _overflow; }
    void setExpanded(bool expanded);

    // The characters put in at once when the view is built; the rest follow on later turns.
    static constexpr int firstSliceChars = 1200;

    CircleCommentTextView* textView() const { return _text; }
    QLabel* toggle() const { return _toggle; }
    // Whether all of the text is in the view (or, collapsed, all it shows).
    bool isLaidOut() const;
    // The most characters one block held when it was laid out, and the most characters put
    // into the view in one turn, since it was built.
    int largestBlock() const { return _largestBlock; }
    int largestSlice() const { return _largestSlice; }
    // How many times the text was put into the view (built, another width, expanded…).
    int fillCount() const { return _fillCount; }
    CircleCommentImages* images() const { return _images; }
    // The text as shown: pictures stand as U+FFFC.
    QString plainText() const;
    bool isSelectable() const;
    // The picture sizes placed in the text, in order (for measuring and tests).
    const QList<QSizeF>& pictureSizes() const { return _pictureSizes; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

private:
    friend class CircleCommentFillQueue;
    struct Fill;
    void build();
    void fillDocument(int width);
    // Puts the next pieces in, up to about `chars` characters or `nanoseconds`; returns the
    // characters put in.
    int fillSlice(qint64 nanoseconds, int chars);
    int fillStep();
    void insertEmoji(const CircleCommentEmoji& emoji);
    void cutToLineLimit();
    void showFillState();
    bool hasReplyPrefix() const;

    CircleCommentEntity _comment;
    CircleCommentTextStyle _style;
    std::function<void(qint64)> _onMentionTap;
    bool _showReplyTarget;
    std::optional<int> _maxLines;
    bool _expanded = false;
    bool _overflow = false;
    int _builtWidth = -1;
    int _initialWidth = 0;
    QList<QSizeF> _pictureSizes;
    CircleCommentTextView* _text = nullptr;
    QLabel* _toggle = nullptr;
    CircleCommentImages* _images = nullptr;
    std::unique_ptr<Fill> _fill;
    bool _queued = false;
    int _publishedHeight = -1;
    int _largestBlock = 0;
    int _largestSlice = 0;
    int _fillCount = 0;
};
