/*
 * Draws and lays out one selectable voice with its optional preview control. SpeechVoiceChoice
 * measures and paints the mark, title and subtitle itself, and reports clicks through a callback
 * without changing its own selection. SpeechVoiceRow places that choice and the preview by hand in
 * resizeEvent(), using the same widths and gaps that heightForWidth() used to ask for space. The
 * measuring and placing code must therefore change together.
 */
#include "pages/book/widgets/speech/speech_voice_row.h"

#include "utils/theme_util.h"
#include "widget/svg_asset_widget.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

namespace {
constexpr int markSize = 16;
constexpr int hPad = 10;
constexpr int gap = 10;
constexpr int minHeight = 44;
} // namespace

// An empty onSelect makes the choice disabled, with a plain cursor and the secondary title colour.
// The selected state is fixed here, and later clicks do not alter it.
SpeechVoiceChoice::SpeechVoiceChoice(const QString& title, const QString& subtitle, bool selected,
                                     std::function<void()> onSelect, const SpeechPalette& palette, QWidget* parent)
    : QAbstractButton(parent), _title(title), _subtitle(subtitle), _selected(selected), _onSelect(std::move(onSelect)),
      _palette(palette) {
    setAccessibleName(title + QStringLiteral("，") + subtitle);
    setCheckable(true);
    setChecked(selected);
    setEnabled(static_cast<bool>(_onSelect));
    setCursor(_onSelect ? Qt::PointingHandCursor : Qt::ArrowCursor);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // A checkable button has already toggled itself by the time clicked arrives, so the shown
        // state is put back before the callback runs.
        setChecked(_selected); // the session decides what is chosen
        if (_onSelect) {
            // The callback runs from a local copy, which stays valid even if the call leads to
            // this button being destroyed.
            std::function<void()> select = _onSelect;
            select();
        }
    });
}

QColor SpeechVoiceChoice::titleColor() const {
    return _onSelect ? ThemeUtil::titleColor() : _palette.secondaryText;
}

QFont SpeechVoiceChoice::titleFont() const {
    return SpeechPaint::font(font(), 13, _selected ? 500 : 400);
}

// Gives the size of the title block, with its origin left at 0,0. At a width of 220 the text gets
// 220 - 20 - 16 - 10 = 174 pixels. The wrapped height divided by the line spacing gives the line
// count, held between 1 and 2, so an empty title still takes one line and a long one takes two.
QRect SpeechVoiceChoice::titleRect(int width) const {
    const int textW = std::max(1, width - 2 * hPad - markSize - gap);
    const QFontMetrics fm(titleFont());
    const QRect one = fm.boundingRect(QRect(0, 0, textW, 10000), Qt::TextWordWrap, _title);
    const int lines = std::clamp(one.height() / std::max(1, fm.lineSpacing()), 1, 2);
    return {0, 0, textW, lines * fm.lineSpacing()};
}

int SpeechVoiceChoice::heightFor(int width) const {
    int h = titleRect(width).height();
    if (!_subtitle.isEmpty()) {
        h += 2 + QFontMetrics(SpeechPaint::font(font(), 12)).lineSpacing();
    }
    // The 12 pixels are shared above and below the text. A title of 18 with a subtitle line of 16
    // needs 18 + 2 + 16 + 12 = 48, while the title alone needs 30 and is raised to 44.
    return std::max(minHeight, h + 12);
}

void SpeechVoiceChoice::enterEvent(QEnterEvent* e) {
    _hovering = true;
    update();
    QAbstractButton::enterEvent(e);
}

void SpeechVoiceChoice::leaveEvent(QEvent* e) {
    _hovering = false;
    update();
    QAbstractButton::leaveEvent(e);
}

void SpeechVoiceChoice::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor bg = Qt::transparent;
    // Selection wins over hover, and a voice that cannot be chosen gets no hover fill.
    if (_selected) {
        bg = _palette.selected;
    } else if (_hovering && _onSelect) {
        bg = _palette.hover;
    }
    if (bg.alpha() > 0) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 6, 6);
        p.fillPath(path, bg);
    }
    const QRectF mark(hPad, height() / 2.0 - markSize / 2.0, markSize, markSize);
    if (_selected) {
        p.setPen(Qt::NoPen);
        p.setBrush(ThemeUtil::titleColor());
        p.drawEllipse(mark);
        // Insetting 3.5 on each side of the 16 pixel mark leaves a 9 x 9 check.
        const QRectF check = mark.adjusted(3.5, 3.5, -3.5, -3.5);
        p.drawImage(check, SvgAssetWidget::render(QStringLiteral("assets/svgs/check_mark.svg"), check.size(),
                                                  ThemeUtil::containerColor(), devicePixelRatioF()));
    } else {
        p.setPen(QPen(_palette.controlOutline, 1.2));
        p.setBrush(Qt::NoBrush);
        // The inset is half of the 1.2 pen width, which keeps the whole stroke inside the mark.
        p.drawEllipse(mark.adjusted(0.6, 0.6, -0.6, -0.6));
    }

    const QRect tr = titleRect(width());
    const QFont sf = SpeechPaint::font(font(), 12);
    // Must match the subtitle part of heightFor(), or the text block will no longer be centred in
    // the height that was asked for.
    const int subH = _subtitle.isEmpty() ? 0 : 2 + QFontMetrics(sf).lineSpacing();
    const int left = hPad + markSize + gap;
    int y = (height() - tr.height() - subH) / 2;
    // Names come from the server: drawn as plain text, two lines at most with an ellipsis.
    const QFont tf = titleFont();
    const QFontMetrics fm(tf);
    p.setFont(tf);
    p.setPen(titleColor());
    QTextLayout layout(_title, tf);
    layout.beginLayout();
    int lineNo = 0;
    while (lineNo < 2) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        // The width has to be set before the line's start and length are read, since it decides
        // where the line breaks.
        line.setLineWidth(tr.width());
        QString part = _title.mid(line.textStart(), line.textLength());
        const bool last = lineNo == 1 && line.textStart() + line.textLength() < _title.size();
        // When text remains after the second line, everything from that line's start is elided as
        // one string. A title that wraps into three lines thus shows its first line whole and its
        // second ending in an ellipsis.
        if (last) {
            part = fm.elidedText(_title.mid(line.textStart()), Qt::ElideRight, tr.width());
        }
        p.drawText(QRect(left, y + lineNo * fm.lineSpacing(), tr.width(), fm.lineSpacing()),
                   Qt::AlignLeft | Qt::AlignVCenter, part);
        ++lineNo;
    }
    layout.endLayout();
    if (!_subtitle.isEmpty()) {
        p.setFont(sf);
        p.setPen(_palette.secondaryText);
        const QFontMetrics sm(sf);
        p.drawText(QRect(left, y + tr.height() + 2, tr.width(), sm.lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter,
                   sm.elidedText(_subtitle, Qt::ElideRight, tr.width()));
    }
}

// The preview slot is filled by the first case that fits: a chip when there is a preview callback,
// a note when previewNote is set, otherwise nothing. The previewing flag changes the chip's look
// and label but not its callback, so the caller passes the one that suits the state.
SpeechVoiceRow::SpeechVoiceRow(const QString& title, const QString& subtitle, bool selected, bool previewing,
                               std::function<void()> onSelect, std::function<void()> onPreview,
                               const SpeechPalette& palette, QWidget* parent, bool previewNote)
    : QWidget(parent), _choice(new SpeechVoiceChoice(title, subtitle, selected, std::move(onSelect), palette, this)) {
    if (onPreview) {
        _previewAction = previewing
                             ? new SpeechAction(QStringLiteral("停止"), std::move(onPreview), SpeechActionStyle::chip,
                                                palette, QStringLiteral("停止试听") + title,
                                                SpeechPaint::icon("speech_stop.svg"), {}, true, this)
                             : new SpeechAction(QStringLiteral("试听"), std::move(onPreview), SpeechActionStyle::chip,
                                                palette, QStringLiteral("试听") + title,
                                                SpeechPaint::icon("speech_play.svg"), {}, false, this);
        _preview = _previewAction;
    } else if (previewNote) {
        QLabel* note = speechNote(QStringLiteral("下载后试听"), palette, this);
        note->setWordWrap(false);
        _preview = note;
    }
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

// With a preview of 60 x 26, a width of 300 leaves the choice 300 - 60 - 8 = 232 and the row takes
// the taller of the two. At 200 the choice gets the full width and the preview adds 26 + 4 below
// it.
int SpeechVoiceRow::heightForWidth(int w) const {
    if (!_preview) {
        return _choice->heightFor(w);
    }
    const QSize pv = _preview->sizeHint();
    if (w >= wideWidth) {
        return std::max(_choice->heightFor(w - pv.width() - 8), pv.height());
    }
    return _choice->heightFor(w) + pv.height() + 4;
}

QSize SpeechVoiceRow::sizeHint() const {
    return {wideWidth, heightForWidth(wideWidth)};
}

// No layout manages the children, so this is where they get their geometry. The wide test, the
// side gap of 8 and the lower gap of 4 repeat those in heightForWidth().
void SpeechVoiceRow::resizeEvent(QResizeEvent*) {
    if (!_preview) {
        _choice->setGeometry(rect());
        return;
    }
    const QSize pv = _preview->sizeHint();
    if (isWide()) {
        const int chooseW = width() - pv.width() - 8;
        _choice->setGeometry(0, 0, chooseW, height());
        _preview->setGeometry(width() - pv.width(), (height() - pv.height()) / 2, pv.width(), pv.height());
    } else {
        // In the narrow form the choice gets just the height it needs, and the preview sits
        // right-aligned beneath it.
        const int ch = _choice->heightFor(width());
        _choice->setGeometry(0, 0, width(), ch);
        _preview->setGeometry(width() - pv.width(), ch + 4, pv.width(), pv.height());
    }
}
