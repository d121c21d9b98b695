#include "pages/circle/comments/circle_comment_content.h"

#include "pages/circle/comments/circle_comment_images.h"
#include "utils/theme_util.h"
#include "widget/app_life_cycle_widget.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFile>
#include <QHash>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QSvgRenderer>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace {

constexpr QChar objectReplacement(0xFFFC);
const QString mentionScheme = QStringLiteral("mention");

bool isKnownSticker(const CircleCommentPartEntity& part) {
    if (part.type != QStringLiteral("emoji") || !part.code) {
        return false;
    }
    const CircleCommentEmoji* emoji = CircleCommentEmojiCatalog::_byCode(*part.code);
    return emoji && emoji->isSticker();
}

// The text a part shows when it is not a picture.
QString fallbackText(const CircleCommentPartEntity& part) {
    if (part.text) {
        return *part.text;
    }
    if (part.type == QStringLiteral("emoji")) {
        return QStringLiteral("[表情]");
    }
    if (part.type == QStringLiteral("mention")) {
        return QStringLiteral("@用户");
    }
    return QString();
}

// A clickable one-line text action ("展开", "收起").
class CommentTextAction : public QLabel {
public:
    CommentTextAction(const QString& text, std::function<void()> onTap, QWidget* parent)
        : QLabel(text, parent), _onTap(std::move(onTap)) {
        setTextFormat(Qt::PlainText);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onTap) {
            _onTap();
        }
    }

private:
    std::function<void()> _onTap;
};

} // namespace

QList<CircleCommentPartEntity> circleCommentDisplayParts(const QList<CircleCommentPartEntity>& parts,
                                                         bool hasLeadingContent) {
    QList<CircleCommentPartEntity> out;
    CircleCommentPartEntity lineBreak;
    lineBreak.type = QStringLiteral("text");
    lineBreak.text = QStringLiteral("\n");
    bool atLineStart = !hasLeadingContent;
    bool afterSticker = false;
    for (const CircleCommentPartEntity& part : parts) {
        if (isKnownSticker(part)) {
            if (!atLineStart) {
                out.append(lineBreak);
            }
            out.append(part);
            afterSticker = true;
            atLineStart = false;
            continue;
        }
        const bool knownEmoji = part.type == QStringLiteral("emoji") && part.code &&
                                CircleCommentEmojiCatalog::_byCode(*part.code);
        const QString display = knownEmoji ? QString(objectReplacement) : fallbackText(part);
        if (!display.isEmpty()) {
            if (afterSticker && !display.startsWith(QLatin1Char('\n'))) {
                out.append(lineBreak);
            }
            atLineStart = display.endsWith(QLatin1Char('\n'));
            afterSticker = false;
        }
        out.append(part);
    }
    return out;
}

// ---- emoji pictures ----

bool CircleCommentEmojiImage::assetLoads(const CircleCommentEmoji& emoji) {
    static QHash<QString, bool> known;
    const auto it = known.constFind(emoji.assetPath);
    if (it != known.constEnd()) {
        return *it;
    }
    const QString path = QStringLiteral(":/") + emoji.assetPath;
    bool ok = false;
    if (emoji.format == CircleCommentEmojiFormat::svg) {
        QSvgRenderer renderer;
        ok = QFile::exists(path) && renderer.load(path) && renderer.isValid();
    } else {
        ok = !QImage(path).isNull();
    }
    known.insert(emoji.assetPath, ok);
    return ok;
}

QImage CircleCommentEmojiImage::render(const CircleCommentEmoji& emoji, double side,
                                       double devicePixelRatio) {
    const double dpr = std::isfinite(devicePixelRatio) && devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    const int pixels = std::max(1, static_cast<int>(std::ceil(side * dpr)));
    const bool loads = assetLoads(emoji);
    const QColor title = ThemeUtil::titleColor();
    const QString key = emoji.code() + QLatin1Char('@') + QString::number(pixels) +
                        (loads ? QString() : QLatin1Char('#') + QString::number(title.rgba(), 16));
    static QHash<QString, QImage> cache;
    const auto hit = cache.constFind(key);
    if (hit != cache.constEnd()) {
        return *hit;
    }
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform | QPainter::TextAntialiasing);
    const QString path = QStringLiteral(":/") + emoji.assetPath;
    if (loads && emoji.format == CircleCommentEmojiFormat::svg) {
        QSvgRenderer renderer(path);
        renderer.setAspectRatioMode(Qt::KeepAspectRatio);
        renderer.render(&p, QRectF(0, 0, pixels, pixels));
    } else if (loads) {
        const QImage source(path);
        const QImage scaled = source.scaled(pixels, pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        p.drawImage(QPointF((pixels - scaled.width()) / 2.0, (pixels - scaled.height()) / 2.0), scaled);
    } else {
        // The token in 12-pixel text: centred for a sticker, shrunk to fit for an inline emoji.
        QFont font;
        font.setPixelSize(std::max(1, static_cast<int>(std::round(12 * dpr))));
        p.setFont(font);
        p.setPen(title);
        const QString token = emoji.token();
        const double textWidth = QFontMetricsF(font).horizontalAdvance(token);
        if (!emoji.isSticker() && textWidth > pixels) {
            const double s = pixels / textWidth;
            p.translate(pixels / 2.0, pixels / 2.0);
            p.scale(s, s);
            p.translate(-pixels / 2.0 / s, -pixels / 2.0 / s);
            p.drawText(QRectF(0, 0, pixels / s, pixels / s), Qt::AlignCenter, token);
        } else {
            p.drawText(QRectF(0, 0, pixels, pixels), Qt::AlignCenter | Qt::TextWordWrap, token);
        }
    }
    p.end();
    image.setDevicePixelRatio(dpr);
    cache.insert(key, image);
    return image;
}

CircleCommentEmojiImage::CircleCommentEmojiImage(const CircleCommentEmoji& emoji, double side,
                                                 QWidget* parent)
    : QWidget(parent), _emoji(emoji), _side(side) {
    setAccessibleName(emoji.name);
    setFixedSize(sizeHint());
}

QSize CircleCommentEmojiImage::sizeHint() const {
    const int s = static_cast<int>(std::ceil(_side));
    return {s, s};
}

void CircleCommentEmojiImage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawImage(QRectF(0, 0, _side, _side), render(_emoji, _side, devicePixelRatioF()));
}

// ---- the paragraph ----

CircleCommentTextView::CircleCommentTextView(QWidget* parent) : QTextBrowser(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setUndoRedoEnabled(false);
    document()->setDocumentMargin(0);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    setStyleSheet(QStringLiteral("QTextBrowser{background:transparent;}"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

int CircleCommentTextView::heightForWidth(int width) const {
    // The host fixes the height it measured at its width; a layout would clamp to it anyway,
    // and laying a long text out for every width asked would hold the window.
    if (minimumHeight() == maximumHeight()) {
        return maximumHeight();
    }
    QTextDocument* doc = document();
    const double before = doc->textWidth();
    if (before == width) {
        // Laid out at that width already.
        return static_cast<int>(std::ceil(doc->size().height()));
    }
    doc->setTextWidth(width);
    const int h = static_cast<int>(std::ceil(doc->size().height()));
    doc->setTextWidth(before);
    return h;
}

QSize CircleCommentTextView::sizeHint() const {
    const int w = width() > 0 ? width() : 300;
    return {w, heightForWidth(w)};
}

QSize CircleCommentTextView::minimumSizeHint() const {
    return {0, 0};
}

void CircleCommentTextView::resizeEvent(QResizeEvent* event) {
    QTextBrowser::resizeEvent(event);
    if (width() != _lastWidth) {
        _lastWidth = width();
        if (onWidthChanged) {
            onWidthChanged(width());
        }
    }
}

void CircleCommentTextView::mouseReleaseEvent(QMouseEvent* event) {
    const bool onMention = !anchorAt(event->position().toPoint()).isEmpty();
    QTextBrowser::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && !onMention && !textCursor().hasSelection() && onPlainClick) {
        onPlainClick();
    }
}

QStringList CircleCommentTextView::menuLabels() const {
    QStringList labels{QStringLiteral("复制"), QStringLiteral("全选")};
    if (hasPictures) {
        labels << QStringLiteral("复制完整评论");
    }
    return labels;
}

void CircleCommentTextView::copyFullComment() const {
    QApplication::clipboard()->setText(fullContent);
}

void CircleCommentTextView::contextMenuEvent(QContextMenuEvent* event) {
    if (!(textInteractionFlags() & Qt::TextSelectableByMouse)) {
        event->ignore();
        return;
    }
    QMenu menu(this);
    QAction* copy = menu.addAction(QStringLiteral("复制"), this, [this] { this->copy(); });
    copy->setEnabled(textCursor().hasSelection());
    menu.addAction(QStringLiteral("全选"), this, [this] { selectAll(); });
    if (hasPictures) {
        menu.addSeparator();
        menu.addAction(QStringLiteral("复制完整评论"), this, [this] { copyFullComment(); });
    }
    menu.exec(event->globalPos());
}

// ---- the content view ----

CircleCommentContent::CircleCommentContent(CircleCommentEntity comment, CircleCommentTextStyle style,
                                           std::function<void(qint64)> onMentionTap, bool showReplyTarget,
                                           std::optional<int> maxLines, QWidget* parent, int width)
    : QWidget(parent), _comment(std::move(comment)), _style(style), _onMentionTap(std::move(onMentionTap)),
      _showReplyTarget(showReplyTarget), _maxLines(maxLines), _initialWidth(width) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    build();
}

void CircleCommentContent::setComment(CircleCommentEntity comment) {
    if (comment.id != _comment.id || comment.content != _comment.content) {
        _expanded = false;
    }
    _comment = std::move(comment);
    build();
}

void CircleCommentContent::setExpanded(bool expanded) {
    _expanded = expanded;
    fillDocument(_builtWidth);
}

QString CircleCommentContent::cutNoteText() {
    return QStringLiteral("评论过长，仅显示前 %1 字").arg(maxShownChars);
}

bool CircleCommentContent::hasReplyPrefix() const {
    const auto& c = _comment;
    return _showReplyTarget && c.parentId.value_or(0) >= 1 && c.rootId.value_or(0) >= 1 &&
           c.parentId != c.rootId && c.replyToUser && c.replyToUser->id && c.replyToUser->nick &&
           !c.replyToUser->nick->isEmpty();
}

void CircleCommentContent::build() {
    auto* column = static_cast<QVBoxLayout*>(layout());
    while (QLayoutItem* item = column->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    _text = nullptr;
    _toggle = nullptr;
    _cutNote = nullptr;
    _images = nullptr;
    const bool deleted = _comment.deleted == true;
    _text = new CircleCommentTextView(this);
    _text->setObjectName(QStringLiteral("commentText"));
    QPointer<CircleCommentContent> self(this);
    connect(_text, &QTextBrowser::anchorClicked, this, [self](const QUrl& url) {
        if (self && url.scheme() == mentionScheme && self->_onMentionTap) {
            self->_onMentionTap(url.path().toLongLong());
        }
    });
    _text->onWidthChanged = [self](int w) {
        if (self && w != self->_builtWidth) {
            self->fillDocument(w);
        }
    };
    column->addWidget(_text);
    _toggle = new CommentTextAction(
        QString(),
        [self] {
            if (self) {
                self->setExpanded(!self->_expanded);
            }
        },
        this);
    _toggle->setObjectName(QStringLiteral("commentToggle"));
    QFont toggleFont;
    toggleFont.setPixelSize(static_cast<int>(std::round(12.5 * MaxScaleTextWidget::textScale)));
    toggleFont.setWeight(QFont::Medium);
    _toggle->setFont(toggleFont);
    QPalette palette = _toggle->palette();
    palette.setColor(QPalette::WindowText, ThemeUtil::accentColor());
    _toggle->setPalette(palette);
    _toggle->hide();
    column->addWidget(_toggle, 0, Qt::AlignLeft);
    _cutNote = new QLabel(cutNoteText(), this);
    _cutNote->setObjectName(QStringLiteral("commentCutNote"));
    _cutNote->setTextFormat(Qt::PlainText);
    QFont noteFont;
    noteFont.setPixelSize(static_cast<int>(std::round(12 * MaxScaleTextWidget::textScale)));
    _cutNote->setFont(noteFont);
    QPalette notePalette = _cutNote->palette();
    notePalette.setColor(QPalette::WindowText, ThemeUtil::placeholderColor());
    _cutNote->setPalette(notePalette);
    _cutNote->hide();
    column->addWidget(_cutNote, 0, Qt::AlignLeft);
    if (!deleted && !_comment.images.isEmpty()) {
        column->addSpacing(8);
        _images = new CircleCommentImages(_comment.images, this);
        column->addWidget(_images);
    }
    // Once placed, its own width; before, the host's word (an unplaced view's width means nothing).
    const bool placed = testAttribute(Qt::WA_Resized);
    fillDocument(placed && width() > 0 ? width()
                 : _initialWidth > 0   ? _initialWidth
                 : width() > 0         ? width()
                                       : 300);
}

void CircleCommentContent::fillDocument(int width) {
    if (!_text) {
        return;
    }
    _builtWidth = width;
    const bool deleted = _comment.deleted == true;
    const double f = _style.fontSize > 0 ? _style.fontSize : 14;
    const double k = MaxScaleTextWidget::textScale;
    const double w = std::max(0, width);
    QTextDocument* doc = _text->document();
    // Nothing is laid out while the text goes in (an empty page holds the layout off): once
    // in, it is laid out once at its width.
    doc->setPageSize(QSizeF(0, 0));
    doc->clear();
    QFont font;
    font.setPixelSize(std::max(1, static_cast<int>(std::round(f * k))));
    doc->setDefaultFont(font);
    const QColor color = _style.color.value_or(ThemeUtil::titleColor());
    QTextCharFormat plain;
    plain.setForeground(color);
    QTextCursor cursor(doc);
    QTextBlockFormat block;
    // The line height is a multiple of the font size; taller pictures widen their own line.
    block.setLineHeight(f * k * _style.lineHeight, QTextBlockFormat::MinimumHeight);
    cursor.setBlockFormat(block);
    _pictureSizes.clear();
    bool hasSpans = false;
    // A long comment is cut: its document is laid out whole on the window's thread.
    qsizetype budget = maxShownChars;
    bool overLength = false;
    const auto take = [&](QString value) {
        if (value.size() <= budget) {
            budget -= value.size();
            return value;
        }
        qsizetype keep = budget;
        if (keep > 0 && value[keep - 1].isHighSurrogate()) {
            --keep;
        }
        budget = 0;
        overLength = true;
        return value.left(keep) + QStringLiteral("…");
    };
    const auto mention = [&](QString text, qint64 userId) {
        if (overLength) {
            return;
        }
        text = take(std::move(text));
        QTextCharFormat link = plain;
        link.setForeground(ThemeUtil::accentColor());
        link.setAnchor(true);
        link.setAnchorHref(mentionScheme + QLatin1Char(':') + QString::number(userId));
        cursor.insertText(text, link);
        hasSpans = true;
    };
    const auto text = [&](QString value) {
        if (overLength) {
            return;
        }
        value = take(std::move(value));
        // Line breaks open new blocks that keep the line height.
        const QStringList lines = value.split(QLatin1Char('\n'));
        for (int i = 0; i < lines.size(); ++i) {
            if (i > 0) {
                cursor.insertBlock(block, plain);
            }
            if (!lines[i].isEmpty()) {
                cursor.insertText(lines[i], plain);
            }
        }
        hasSpans = hasSpans || !value.isEmpty();
    };
    const double dpr = devicePixelRatioF();
    if (deleted) {
        text(QStringLiteral("评论已删除"));
    } else {
        const bool prefix = hasReplyPrefix();
        if (prefix) {
            mention(QLatin1Char('@') + *_comment.replyToUser->nick + QLatin1Char(' '),
                    *_comment.replyToUser->id);
        }
        const auto& rich = _comment.richContent;
        if (!rich || (rich->parts.isEmpty() && _comment.images.isEmpty())) {
            text(_comment.content.value_or(QString()));
        } else {
            for (const CircleCommentPartEntity& part : circleCommentDisplayParts(rich->parts, prefix)) {
                if (overLength) {
                    break;
                }
                const CircleCommentEmoji* emoji = part.type == QStringLiteral("emoji") && part.code
                                                      ? CircleCommentEmojiCatalog::_byCode(*part.code)
                                                      : nullptr;
                if (emoji && budget == 0) {
                    overLength = true;
                    cursor.insertText(QStringLiteral("…"), plain);
                    break;
                }
                if (emoji) {
                    --budget;
                    const double side = emoji->isSticker() ? std::min(w, 120.0) : 1.5 * f * k;
                    const QString name = QStringLiteral("circle-emoji://") + emoji->code() +
                                         QLatin1Char('@') + QString::number(side) + QLatin1Char('x') +
                                         QString::number(dpr);
                    doc->addResource(QTextDocument::ImageResource, QUrl(name),
                                     CircleCommentEmojiImage::render(*emoji, side, dpr));
                    QTextImageFormat image;
                    image.setName(name);
                    image.setWidth(side);
                    image.setHeight(side);
                    image.setToolTip(emoji->name);
                    image.setVerticalAlignment(emoji->isSticker() ? QTextCharFormat::AlignBottom
                                                                  : QTextCharFormat::AlignMiddle);
                    cursor.insertImage(image);
                    cursor.setCharFormat(plain);
                    _pictureSizes.append(QSizeF(side, side));
                    hasSpans = true;
                } else if (part.type == QStringLiteral("mention") && part.userId.value_or(0) >= 1) {
                    mention(part.text.value_or(QStringLiteral("@用户")), *part.userId);
                } else {
                    text(part.text
                             ? *part.text
                             : (part.type == QStringLiteral("emoji") ? QStringLiteral("[表情]") : QString()));
                }
            }
        }
    }
    // A sticker's line keeps its own height: the proportional line height is for text.
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        bool sticker = false;
        for (auto it = b.begin(); !it.atEnd() && !sticker; ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            sticker = format.isImageFormat() &&
                      format.toImageFormat().verticalAlignment() == QTextCharFormat::AlignBottom;
        }
        if (sticker) {
            QTextCursor at(b);
            QTextBlockFormat single = b.blockFormat();
            single.setLineHeight(100, QTextBlockFormat::SingleHeight);
            at.setBlockFormat(single);
        }
    }
    _cut = overLength;
    if (_cutNote) {
        _cutNote->setVisible(overLength);
    }
    _text->hasPictures = !_pictureSizes.isEmpty();
    _text->fullContent = _comment.content.value_or(QString());
    _text->setVisible(hasSpans);
    doc->setTextWidth(w);

    // The line limit: measure the whole text, then cut it after the last allowed line.
    int lines = 0;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        lines += b.layout() ? b.layout()->lineCount() : 0;
    }
    _overflow = _maxLines && hasSpans && std::isfinite(w) && lines > *_maxLines;
    if (_overflow && !_expanded) {
        int counted = 0;
        int cut = -1;
        for (QTextBlock b = doc->begin(); b.isValid() && cut < 0; b = b.next()) {
            QTextLayout* layout = b.layout();
            for (int i = 0; layout && i < layout->lineCount(); ++i) {
                if (++counted == *_maxLines) {
                    const QTextLine line = layout->lineAt(i);
                    cut = b.position() + line.textStart() + line.textLength();
                    break;
                }
            }
        }
        QTextCursor tail(doc);
        tail.setPosition(cut);
        tail.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        tail.removeSelectedText();
        // Drop trailing line break characters and whitespace of the cut line, then the ellipsis.
        QTextCursor end(doc);
        end.movePosition(QTextCursor::End);
        end.insertText(QStringLiteral("…"), plain);
        const auto lineCount = [doc] {
            int n = 0;
            for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
                n += b.layout() ? b.layout()->lineCount() : 0;
            }
            return n;
        };
        for (int guard = 0; guard < 400 && lineCount() > *_maxLines; ++guard) {
            QTextCursor back(doc);
            back.movePosition(QTextCursor::End);
            back.movePosition(QTextCursor::Left, QTextCursor::MoveAnchor, 1);
            if (back.position() == 0) {
                break;
            }
            back.deletePreviousChar();
        }
    }
    const bool selectable = !(_overflow && !_expanded);
    _text->setTextInteractionFlags(selectable ? Qt::TextBrowserInteraction : Qt::LinksAccessibleByMouse);
    if (_toggle) {
        _toggle->setText(_expanded ? QStringLiteral("收起") : QStringLiteral("展开"));
        _toggle->setVisible(_overflow);
    }
    const int h = static_cast<int>(std::ceil(doc->size().height()));
    _text->setFixedHeight(hasSpans ? h : 0);
    updateGeometry();
}

QString CircleCommentContent::plainText() const {
    return _text ? _text->document()->toPlainText() : QString();
}

bool CircleCommentContent::isSelectable() const {
    return _text && (_text->textInteractionFlags() & Qt::TextSelectableByMouse);
}

int CircleCommentContent::heightForWidth(int width) const {
    return layout()->heightForWidth(width);
}
