#include "pages/circle/detail/circle_post_detail_views.h"

#include "pages/circle/widgets/circle_small_views.h"
#include "pages/circle/widgets/circle_style.h"
#include "pages/learning/widgets/learning_buttons.h"
#include "pages/learning/widgets/learning_style.h"
#include "services/community/circle_post_detail_rules.h"
#include "utils/theme_util.h"
#include "widget/cached_image.h"
#include "widget/desktop_text_context_menu.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>
#include <algorithm>

namespace {

void detailFillRounded(QPainter& p, const QRectF& r, double radius, const QColor& fill,
                       const QColor& border = QColor()) {
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    const QRectF box = border.isValid() ? r.adjusted(0.5, 0.5, -0.5, -0.5) : r;
    path.addRoundedRect(box, radius, radius);
    p.fillPath(path, fill);
    if (border.isValid()) {
        p.setPen(QPen(border, 1));
        p.drawPath(path);
    }
}

} // namespace

// ---- Icon button

CircleDetailIconButton::CircleDetailIconButton(const QString& icon, const QString& label,
                                               std::function<void()> onTap, TapCallback onTapPosition,
                                               QWidget* parent)
    : MouseHover(parent), _actionable(onTap || onTapPosition) {
    setObjectName(QStringLiteral("detailIconButton"));
    setAccessibleName(label);
    setToolTip(label);
    setFixedContentSize(QSize(34, 34));
    setIcon(icon, QSizeF(19, 19), [] { return ThemeUtil::titleColor(); });
    setPainter(circleHoverPainter(8));
    if (_actionable) {
        setCursor(Qt::PointingHandCursor);
        setOnTap([onTap, onTapPosition](QWidget* context, QPoint position) {
            if (onTapPosition) {
                onTapPosition(context, position);
            } else if (onTap) {
                onTap();
            }
        });
    }
}

// ---- Bottom bar action button

CircleDetailActionButton::CircleDetailActionButton(bool enabled, const QString& iconAsset,
                                                   const QString& label, bool loading,
                                                   std::function<void()> action, bool active, QWidget* parent)
    : MouseHover(parent), _enabled(enabled), _loading(loading), _activeLook(enabled && active),
      _icon(iconAsset), _label(label) {
    setAccessibleName(label);
    setFixedHeight(36);
    const QColor content = !enabled ? CircleStyle::mutedTextColor()
                                    : (_activeLook ? CircleStyle::accentColor() : ThemeUtil::titleColor());
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 14, 0);
    row->setSpacing(6);
    if (loading) {
        auto* spinner = new LearningSpinner(
            16, 2, [content] { return content; }, this);
        spinner->setObjectName(QStringLiteral("actionSpinner"));
        spinner->setFixedSize(18, 18);
        row->addWidget(spinner);
    } else {
        row->addWidget(new CircleSvgIcon(iconAsset, 18, content, this));
    }
    QLabel* text = circleLabel(label, 13, content, QFont::Medium, this);
    text->setObjectName(QStringLiteral("actionLabel"));
    row->addWidget(text);
    const bool activeLook = _activeLook;
    setPainter([activeLook, enabled](QPainter& p, const QRect& r, bool hovering) {
        if (activeLook) {
            detailFillRounded(p, r, 8, CircleStyle::withOpacity(CircleStyle::accentColor(), 0.10),
                              CircleStyle::withOpacity(CircleStyle::accentColor(), 0.25));
        } else {
            detailFillRounded(p, r, 8,
                              enabled && hovering ? LearningStyle::hoverColor() : ThemeUtil::pageBgColor(),
                              CircleStyle::borderColor());
        }
    });
    if (enabled) {
        setCursor(Qt::PointingHandCursor);
        setOnTap([action](QWidget*, QPoint) {
            if (action) {
                action();
            }
        });
    }
}

// ---- Small action button

CircleMiniActionButton::CircleMiniActionButton(bool enabled, const QString& icon,
                                               std::function<void()> action, const QString& label,
                                               QWidget* parent)
    : MouseHover(parent), _enabled(enabled), _label(label) {
    setAccessibleName(label);
    setFixedHeight(32);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    const QColor content = enabled ? ThemeUtil::containerColor() : CircleStyle::mutedTextColor();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(11, 0, 12, 0);
    row->setSpacing(5);
    row->addWidget(new CircleSvgIcon(icon, 16, content, this));
    QLabel* text = circleLabel(label, 12.5, content, QFont::DemiBold, this);
    text->setObjectName(QStringLiteral("miniActionLabel"));
    row->addWidget(text);
    setPainter([enabled](QPainter& p, const QRect& r, bool) {
        if (enabled) {
            detailFillRounded(p, r, 8, ThemeUtil::titleColor());
        } else {
            detailFillRounded(p, r, 8, ThemeUtil::pageBgColor(), CircleStyle::borderColor());
        }
    });
    if (enabled) {
        setOnTap([action](QWidget*, QPoint) {
            if (action) {
                action();
            }
        });
    }
}

// ---- Tags

QLabel* circleDetailTag(const QString& text, const QColor& color, QWidget* parent) {
    QLabel* tag = circleLabel(text, 11.5, color, QFont::Medium, parent);
    tag->setObjectName(QStringLiteral("detailTag"));
    tag->setContentsMargins(7, 3, 7, 3);
    tag->setStyleSheet(
        QStringLiteral("QLabel#detailTag { background: rgba(%1,%2,%3,0.11); border-radius: 5px; }")
            .arg(color.red())
            .arg(color.green())
            .arg(color.blue()));
    tag->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return tag;
}

QLabel* circleAuthorTag(bool compact, QWidget* parent) {
    const QColor blue = CircleStyle::accentColor();
    QLabel* tag = circleLabel(QStringLiteral("作者"), compact ? 9.5 : 10.5, blue, QFont::Medium, parent);
    tag->setObjectName(QStringLiteral("authorTag"));
    tag->setContentsMargins(5, 1, 5, 1);
    tag->setStyleSheet(
        QStringLiteral("QLabel#authorTag { background: rgba(0,153,255,0.10); border-radius: 6px; "
                       "margin-left: %1px; }")
            .arg(compact ? 4 : 5));
    tag->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return tag;
}

// ---- Module frame

CircleDetailModule::CircleDetailModule(const QString& title, const QString& iconAsset, const QColor& color,
                                       QWidget* trailing, QWidget* parent)
    : QWidget(parent), _title(title) {
    setObjectName(QStringLiteral("detailModule"));
    setAccessibleName(title);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 12, 14, 14);
    column->setSpacing(12);
    auto* head = new QHBoxLayout();
    head->setSpacing(8);
    head->addWidget(new CircleSvgIcon(iconAsset, 18, color, this));
    QLabel* titleLabel = circleLabel(title, 14.5, ThemeUtil::titleColor(), QFont::DemiBold, this);
    titleLabel->setObjectName(QStringLiteral("moduleTitle"));
    head->addWidget(titleLabel, 1);
    if (trailing) {
        trailing->setParent(this);
        head->addWidget(trailing);
    }
    column->addLayout(head);
    _content = new QVBoxLayout();
    _content->setSpacing(0);
    column->addLayout(_content);
}

void CircleDetailModule::paintEvent(QPaintEvent*) {
    QPainter p(this);
    detailFillRounded(p, QRectF(rect()), 8, ThemeUtil::pageBgColor(), CircleStyle::borderColor());
}

// ---- Summary tile

CircleSummaryTile::CircleSummaryTile(const QString& icon, const QString& label, qint64 count,
                                     std::function<void()> onTap, QWidget* parent)
    : MouseHover(parent), _clickable(static_cast<bool>(onTap)), _count(CircleStyle::formatCount(count)) {
    setAccessibleName(label);
    setFixedHeight(58);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 0, 14, 0);
    row->setSpacing(8);
    row->addWidget(new CircleSvgIcon(icon, 20, CircleStyle::actionColor(), this));
    row->addWidget(circleLabel(label, 12.5, CircleStyle::secondaryTextColor(), QFont::Normal, this), 1);
    QLabel* countLabel = circleLabel(_count, 15, ThemeUtil::titleColor(), QFont::DemiBold, this);
    countLabel->setObjectName(QStringLiteral("summaryCount"));
    row->addWidget(countLabel);
    const bool clickable = _clickable;
    setPainter([clickable](QPainter& p, const QRect& r, bool hovering) {
        detailFillRounded(p, r, 8,
                          clickable && hovering ? LearningStyle::hoverColor() : ThemeUtil::pageBgColor());
    });
    if (_clickable) {
        setCursor(Qt::PointingHandCursor);
        setOnTap([onTap](QWidget*, QPoint) { onTap(); });
    }
}

// ---- Poll

CirclePollBar::CirclePollBar(double ratio, bool selected, QWidget* parent)
    : QWidget(parent), _ratio(std::clamp(ratio, 0.0, 1.0)), _selected(selected) {
    setObjectName(QStringLiteral("pollBar"));
    setFixedHeight(5);
}

void CirclePollBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    detailFillRounded(p, QRectF(rect()), 3, CircleStyle::borderColor());
    if (_ratio > 0) {
        QRectF bar(0, 0, width() * _ratio, height());
        detailFillRounded(p, bar, 3,
                          _selected ? CircleStyle::accentColor() : CircleStyle::secondaryTextColor());
    }
}

CirclePollOptionView::CirclePollOptionView(const CirclePollOptionEntity& option, bool selected,
                                           bool showResults, double divisor, std::function<void()> onTap,
                                           QWidget* parent)
    : MouseHover(parent), _selected(selected), _clickable(static_cast<bool>(onTap)) {
    setObjectName(QStringLiteral("pollOption"));
    setAccessibleName(option.optionText.value_or(QString()));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 9, 12, 9);
    column->setSpacing(7);
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    row->addWidget(
        new CircleSvgIcon(selected ? QStringLiteral("assets/svgs/check_circle.svg")
                                   : QStringLiteral("assets/svgs/circle_radio.svg"),
                          18, selected ? CircleStyle::accentColor() : CircleStyle::mutedTextColor(), this));
    QLabel* text = circleLabel(option.optionText.value_or(QString()), 13.5, ThemeUtil::titleColor(),
                               QFont::Normal, this);
    text->setObjectName(QStringLiteral("pollOptionText"));
    text->setWordWrap(true);
    row->addWidget(text, 1);
    if (showResults) {
        QLabel* votes = circleLabel(QString::number(CirclePostDetailRules::count(option.voteCount)) +
                                        QStringLiteral("票"),
                                    12, CircleStyle::secondaryTextColor(), QFont::Normal, this);
        votes->setObjectName(QStringLiteral("pollOptionVotes"));
        row->addWidget(votes);
    }
    column->addLayout(row);
    if (showResults) {
        const double ratio = static_cast<double>(CirclePostDetailRules::count(option.voteCount)) / divisor;
        _bar = new CirclePollBar(ratio, selected, this);
        column->addWidget(_bar);
    }
    const bool clickable = _clickable;
    setPainter([selected, clickable](QPainter& p, const QRect& r, bool hovering) {
        if (selected) {
            detailFillRounded(p, r, 8, CircleStyle::withOpacity(CircleStyle::accentColor(), 0.10),
                              CircleStyle::accentColor());
        } else {
            detailFillRounded(
                p, r, 8, clickable && hovering ? LearningStyle::hoverColor() : ThemeUtil::containerColor(),
                CircleStyle::borderColor());
        }
    });
    if (_clickable) {
        setCursor(Qt::PointingHandCursor);
        setOnTap([onTap](QWidget*, QPoint) { onTap(); });
    }
}

// ---- Picture grid

namespace {

class DetailGridTile : public QWidget {
public:
    DetailGridTile(const CirclePostImageEntity& image, std::function<void()> onTap, QWidget* parent)
        : QWidget(parent), _onTap(std::move(onTap)) {
        setObjectName(QStringLiteral("gridTile"));
        setCursor(Qt::PointingHandCursor);
        CachedImageOptions options;
        options.url = image.qiniuKey.value_or(QString()).trimmed();
        options.displayable = image.imageAvailable != false;
        options.fit = ImageFit::cover;
        options.decodeWidth = 1440;
        _image = new CachedImage(options, this);
        _image->setObjectName(QStringLiteral("gridImage"));
        _image->setAttribute(Qt::WA_TransparentForMouseEvents);
        if (CirclePostDetailRules::isLongImage(image)) {
            QLabel* mark = circleLabel(QStringLiteral("长图"), 11, Qt::white, QFont::DemiBold, this);
            mark->setObjectName(QStringLiteral("longImageMark"));
            mark->setAlignment(Qt::AlignCenter);
            mark->setContentsMargins(7, 0, 7, 0);
            mark->setStyleSheet(QStringLiteral(
                "QLabel#longImageMark { background: rgba(0,0,0,0.52); border-radius: 10px; }"));
            mark->setFixedHeight(20);
            mark->adjustSize();
            mark->move(7, 7);
            mark->setAttribute(Qt::WA_TransparentForMouseEvents);
            _mark = mark;
        }
    }

protected:
    void resizeEvent(QResizeEvent*) override {
        _image->setGeometry(rect());
        if (_mark) {
            _mark->raise();
        }
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onTap) {
            _onTap();
        }
    }

private:
    CachedImage* _image;
    QWidget* _mark = nullptr;
    std::function<void()> _onTap;
};

} // namespace

CircleDetailImageGrid::CircleDetailImageGrid(const QList<CirclePostImageEntity>& images,
                                         std::function<void(int)> onTap, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("detailImageGrid"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    for (int i = 0; i < images.size(); ++i) {
        _tiles.append(new DetailGridTile(
            images[i],
            [onTap, i] {
                if (onTap) {
                    onTap(i);
                }
            },
            this));
    }
}

int CircleDetailImageGrid::columns() const {
    return CirclePostDetailRules::gridColumns(width());
}

int CircleDetailImageGrid::heightForWidth(int width) const {
    if (_tiles.isEmpty()) {
        return 0;
    }
    const int cols = CirclePostDetailRules::gridColumns(width);
    const QSizeF tile = CirclePostDetailRules::gridTileSize(width);
    const int rows = (static_cast<int>(_tiles.size()) + cols - 1) / cols;
    return qRound(rows * tile.height() + (rows - 1) * 10);
}

QSize CircleDetailImageGrid::sizeHint() const {
    const int w = width() > 0 ? width() : 600;
    return {w, heightForWidth(w)};
}

void CircleDetailImageGrid::resizeEvent(QResizeEvent*) {
    const int cols = CirclePostDetailRules::gridColumns(width());
    const QSizeF tile = CirclePostDetailRules::gridTileSize(width());
    for (int i = 0; i < _tiles.size(); ++i) {
        const int r = i / cols;
        const int c = i % cols;
        _tiles[i]->setGeometry(
            QRectF(c * (tile.width() + 10), r * (tile.height() + 10), tile.width(), tile.height()).toRect());
    }
}

// ---- Support chip

CircleSupportGoldChip::CircleSupportGoldChip(qint64 amount, std::function<void()> onTap, bool selected,
                                             QWidget* parent)
    : MouseHover(parent), _amount(amount), _selected(selected) {
    setObjectName(QStringLiteral("supportGoldChip"));
    setAccessibleName(QString::number(amount));
    setFixedContentSize(QSize(68, 34));
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    QLabel* text =
        circleLabel(QString::number(amount), 13,
                    selected ? ThemeUtil::containerColor() : ThemeUtil::titleColor(), QFont::Medium, this);
    text->setAlignment(Qt::AlignCenter);
    row->addWidget(text);
    setPainter([selected](QPainter& p, const QRect& r, bool hovering) {
        if (selected) {
            detailFillRounded(p, r, 17, ThemeUtil::titleColor(), ThemeUtil::titleColor());
        } else {
            detailFillRounded(p, r, 17, hovering ? LearningStyle::hoverColor() : ThemeUtil::pageBgColor(),
                              CircleStyle::borderColor());
        }
    });
    setOnTap([onTap](QWidget*, QPoint) {
        if (onTap) {
            onTap();
        }
    });
}

// ---- Selectable text

QString CircleSelectableText::cutNoteText() {
    return QStringLiteral("内容过长，仅显示前 %1 字").arg(maxChars);
}

QString CircleSelectableText::breakableText(const QString& text) {
    // A label wraps only at word boundaries, so a long run of letters or digits without a
    // space (an address, "哈哈哈" typed as "aaaa…") would run past the right edge. Such runs get
    // a zero-width space after each character; Chinese text breaks between characters anyway.
    constexpr int longRun = 30;
    const auto joins = [](QChar c) { return !c.isSpace() && c.unicode() < 0x2E80; };
    QString out;
    qsizetype i = 0;
    while (i < text.size()) {
        qsizetype end = i;
        while (end < text.size() && (joins(text[end]) || text[end].isSurrogate())) ++end;
        if (end - i >= longRun) {
            out.reserve(out.size() + (end - i) * 2);
            for (qsizetype k = i; k < end; ++k) {
                out += text[k];
                if (!text[k].isHighSurrogate()) out += QChar(0x200B);
            }
        } else {
            out += QStringView(text).mid(i, end - i);
        }
        if (end < text.size()) out += text[end];
        i = end + 1;
    }
    return out;
}

QString CircleSelectableText::copiedText() const {
    // Line breaks come back as Unicode separators from the document.
    QString text = selectedText();
    text.remove(QChar(0x200B));
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

void CircleSelectableText::keyPressEvent(QKeyEvent* event) {
    if (event == QKeySequence::Copy && hasSelectedText()) {
        QApplication::clipboard()->setText(copiedText());
        event->accept();
        return;
    }
    QLabel::keyPressEvent(event);
}

CircleSelectableText::CircleSelectableText(const QString& fullText, double px, QFont::Weight weight,
                                           double lineHeight, const QColor& color, QWidget* parent)
    : QLabel(parent), _text(fullText), _cut(fullText.size() > maxChars) {
    if (_cut) {
        qsizetype keep = maxChars;
        if (_text[keep - 1].isHighSurrogate()) {
            --keep;
        }
        _text = _text.left(keep) + QStringLiteral("…");
    }
    const QString& text = _text;
    const QString shown = breakableText(text);
    _shownLength = static_cast<int>(shown.size());
    setObjectName(QStringLiteral("selectableText"));
    QFont f = font();
    f.setPixelSize(qRound(px));
    f.setWeight(weight);
    setFont(f);
    setWordWrap(true);
    // The server's text is escaped: it shows as typed, never as markup.
    QString html = shown.toHtmlEscaped();
    html.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    setTextFormat(Qt::RichText);
    setText(QStringLiteral("<div style=\"line-height:%1%; white-space:pre-wrap;\">%2</div>")
                .arg(qRound(lineHeight * 100))
                .arg(html));
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, color);
    pal.setColor(QPalette::Highlight, CircleStyle::withOpacity(CircleStyle::accentColor(), 0.18));
    pal.setColor(QPalette::HighlightedText, color);
    setPalette(pal);
    setAccessibleName(text);
    setCursor(Qt::IBeamCursor);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { openContextMenu(pos); });
}

int CircleSelectableText::heightForWidth(int width) const {
    if (!isLong()) {
        return QLabel::heightForWidth(width);
    }
    const auto it = _heights.constFind(width);
    if (it != _heights.constEnd()) {
        return *it;
    }
    if (_heights.size() > 16) {
        _heights.clear();
    }
    const int h = QLabel::heightForWidth(width);
    _heights.insert(width, h);
    return h;
}

QSize CircleSelectableText::sizeHint() const {
    if (!isLong()) {
        return QLabel::sizeHint();
    }
    const int w = width() > 0 ? width() : 600;
    return {w, heightForWidth(w)};
}

QSize CircleSelectableText::minimumSizeHint() const {
    if (!isLong()) {
        return QLabel::minimumSizeHint();
    }
    return {0, 0};
}

void CircleSelectableText::openContextMenu(QPoint localPosition) {
    using Kind = ContextMenuButtonItem::Kind;
    QPointer<CircleSelectableText> self(this);
    QList<ContextMenuButtonItem> items;
    if (hasSelectedText()) {
        items.append({Kind::copy, {}, [self] {
                          if (self) {
                              // Line breaks come back as Unicode separators from the document.
                              QApplication::clipboard()->setText(self->copiedText());
                          }
                      }});
    }
    items.append({Kind::selectAll, {}, [self] {
                      if (self) {
                          self->setSelection(0, self->_shownLength);
                      }
                  }});
    QSet<int> dividers;
    if (items.size() > 1) {
        dividers.insert(1);
    }
    new DesktopTextContextMenu(this, mapTo(window(), localPosition), items, dividers, {},
                               DesktopTextContextMenuStyle::standard(), [self] {
                                   if (!self) {
                                       return;
                                   }
                                   for (auto* m : self->window()->findChildren<DesktopTextContextMenu*>()) {
                                       if (m->input() == self) {
                                           m->hide();
                                           m->deleteLater();
                                       }
                                   }
                               });
}
