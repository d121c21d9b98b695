/*
 * Turns a piece of HTML into a read-only rich text view that is as tall as its content, and lays
 * out a row of clickable pictures. For the text, _parse() cleans the HTML, converts it to a delta,
 * loads that into a document and shows it in an editor, or falls back to a plain label when a step
 * fails. Pictures load afterwards into a cache shared with the embed callbacks; each arrival makes
 * the document lay itself out again, and its size change drives fitHeight(). The gallery keeps a
 * list of addresses whose indexes link each picture to its place in the preview.
 */
#include "pages/youth_home/widgets/youth_rich_text.h"

#include "mindmap_engine/src/utils/url_opener.h"
#include "pages/learning/utils/learning_article_delta.h"
#include "pages/learning/widgets/learning_style.h"
#include "pages/youth_home/widgets/youth_common_widgets.h"
#include "platform/html_delta/html_to_delta.h"
#include "platform/rich_text/rich_text_editor.h"
#include "services/youth/youth_format.h"
#include "utils/hud_util.h"
#include "utils/image/image_cache_util.h"
#include "utils/theme_util.h"
#include "utils/url_launch_util.h"
#include "widget/cached_image.h"
#include "widget/desktop_quill_text_context_menu.h"
#include "widget/image_preview_dialog.h"

#include "services/youth/youth_values.h"

#include <QAbstractTextDocumentLayout>
#include <QPainterPath>
#include <array>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <QVBoxLayout>

using namespace YouthKit;

namespace {

// The position in this list is the kind that indexes noClosingFrom in yrtDropElements(). The names
// must be lower case, because yrtNameAt() folds only the text. None is the start of another, so
// the order does not affect which one matches.
constexpr std::array<QLatin1StringView, 9> yrtDropped = {
    QLatin1StringView("script"), QLatin1StringView("style"), QLatin1StringView("iframe"),
    QLatin1StringView("object"), QLatin1StringView("embed"), QLatin1StringView("video"),
    QLatin1StringView("audio"),  QLatin1StringView("form"),  QLatin1StringView("button")};

// The characters \s stands for in the pattern that yrtDropElements() follows; wider Unicode spaces
// are left out on purpose of matching it exactly.
bool yrtAsciiSpace(QChar c) {
    const char16_t u = c.unicode();
    return u == ' ' || u == '\t' || u == '\n' || u == '\r' || u == '\f' || u == '\v';
}

// Compares only as many characters as the name has and does not look at what follows, as the
// pattern does not either. A name that would run past the end of the text is no match.
bool yrtNameAt(const QString& text, qsizetype at, QLatin1StringView name) {
    if (at + name.size() > text.size()) return false;
    for (qsizetype k = 0; k < name.size(); ++k) {
        char16_t c = text[at + k].unicode();
        if (c >= 'A' && c <= 'Z') c = char16_t(c - 'A' + 'a');
        if (c != char16_t(name[k].unicode())) return false;
    }
    return true;
}

// Elements of the dropped kinds with their content, up to the nearest closing tag of the same
// name, as "<(script|…)[^>]*>[\s\S]*?</\1\s*>" replaces them. A search that finds no closing
// tag (or no ">") from some offset finds none from any later offset either, so each such miss
// is remembered and the pass stays linear however many tags are left open.
QString yrtDropElements(const QString& html) {
    const qsizetype n = html.size();
    std::array<qsizetype, yrtDropped.size()> noClosingFrom;
    // n + 1 means no miss so far, since every offset compared with it is at most n.
    noClosingFrom.fill(n + 1);
    qsizetype noGreaterFrom = n + 1;
    QString out;
    qsizetype copied = 0;
    qsizetype i = 0;
    while (i < n) {
        const qsizetype lt = html.indexOf(u'<', i);
        if (lt < 0) break;
        // Moves past this "<" only, so when the element is not dropped, the tags inside it are
        // still looked at.
        i = lt + 1;
        int kind = -1;
        for (int k = 0; k < int(yrtDropped.size()); ++k) {
            if (yrtNameAt(html, lt + 1, yrtDropped[k])) {
                kind = k;
                break;
            }
        }
        if (kind < 0) continue;
        const QLatin1StringView name = yrtDropped[kind];
        const qsizetype nameEnd = lt + 1 + name.size();
        // Past a remembered miss the search is skipped, as it would run to the end of the text and
        // find nothing.
        qsizetype gt = nameEnd >= noGreaterFrom ? -1 : html.indexOf(u'>', nameEnd);
        if (gt < 0) {
            noGreaterFrom = std::min(noGreaterFrom, nameEnd);
            continue;
        }
        qsizetype end = -1;
        qsizetype from = gt + 1;
        if (from < noClosingFrom[kind]) {
            const QString closing = QStringLiteral("</") + name;
            qsizetype at = from;
            // Accepts "</name", optional spaces and ">". Anything else after the name, as in
            // "</formx>", moves the search on by one character.
            while ((at = html.indexOf(closing, at, Qt::CaseInsensitive)) >= 0) {
                qsizetype j = at + closing.size();
                // QString's folding could match a non-ASCII letter; the pattern's could not.
                if (!yrtNameAt(html, at + 2, name)) {
                    ++at;
                    continue;
                }
                while (j < n && yrtAsciiSpace(html[j])) ++j;
                if (j < n && html[j] == u'>') {
                    end = j + 1;
                    break;
                }
                ++at;
            }
            if (end < 0) noClosingFrom[kind] = std::min(noClosingFrom[kind], from);
        }
        if (end < 0) continue;
        if (out.isEmpty()) out.reserve(n);
        // Copies what lies between the last cut and this one. For "a<script>x</script >b", lt is
        // 1, gt is 8 and end is 20, so "a" is copied here, "b" after the loop, and the result is
        // "ab".
        out += QStringView(html).mid(copied, lt - copied);
        copied = end;
        i = end;
    }
    // A cut always ends beyond 0, so 0 means nothing was dropped and the input can be returned
    // without building a copy.
    if (copied == 0) return html;
    out += QStringView(html).mid(copied);
    return out;
}

// The line height of the detail text, as a factor of the font size.
constexpr double yrtLineHeight = 1.7;

RichTextBlockStyle yrtBlock(RichTextTextStyle text, qreal top = 0, qreal bottom = 0) {
    RichTextBlockStyle b;
    b.text = std::move(text);
    b.vertical = {top, bottom};
    return b;
}

// Colour and bold are written only when asked for; otherwise they stay as a new style has them.
RichTextTextStyle yrtText(qreal size, qreal height, std::optional<QColor> color = std::nullopt, bool semiBold = false) {
    RichTextTextStyle t;
    t.size = size;
    t.height = height;
    t.color = color;
    if (semiBold) t.bold = true;
    return t;
}

} // namespace

// An address of spaces only counts as empty, in line with the trimming done wherever addresses are
// read here.
QString _YouthRemoteImageEmbedBuilder::labelFor(const QString& address) {
    return address.trimmed().isEmpty() ? QStringLiteral("详情图片暂不可用") : QStringLiteral("查看详情图片");
}

// ---- clean-up and links --------------------------------------------------------------------

QString YouthRichText::_sanitize(const QString& html) {
    // These three kinds have no content, so removing the tag itself is enough. The patterns are
    // static and so compiled once.
    static const QRegularExpression tags(QStringLiteral("<(input|meta|link)[^>]*>"), QRegularExpression::CaseInsensitiveOption);
    // The back reference ends the value at the same kind of quote that opened it, so the other
    // kind may appear inside.
    static const QRegularExpression handlers(QStringLiteral("\\son[a-z]+\\s*=\\s*(['\"]).*?\\1"),
                                             QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression schemes(QStringLiteral("href\\s*=\\s*(['\"])\\s*(javascript|data):.*?\\1"),
                                            QRegularExpression::CaseInsensitiveOption);
    // Elements go first, together with their content, so the patterns below run only over what is
    // left.
    QString text = yrtDropElements(html);
    text.replace(tags, QString());
    text.replace(handlers, QString());
    // Only the address is emptied; the link's text stays in the article.
    text.replace(schemes, QStringLiteral("href=\"\""));
    return text;
}

// Returns a reference to one opener shared by all views, so assigning to it changes how every
// later mail link is opened.
std::function<bool(const QUrl&)>& YouthRichText::mailOpener() {
    static std::function<bool(const QUrl&)> opener = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    return opener;
}

// Only http, https and mailto links are opened. An address with another scheme, or a relative one
// with none, ends in the toast.
void YouthRichText::_launchSafeUrl(const QString& url) {
    const QUrl parsed(url.trimmed(), QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http") &&
                              scheme != QLatin1String("mailto"))) {
        HUDUtil::showToast(QStringLiteral("链接地址不可用"));
        return;
    }
    // The browser opener takes http and https only; mail addresses go to the system, without
    // fields that would attach files.
    const bool opened = scheme == QLatin1String("mailto") ? mailOpener()(mindmap::mailtoWithSafeFields(parsed))
                                                          : UrlLaunchUtil::openQuietly(parsed.toString());
    if (!opened) HUDUtil::showToast(QStringLiteral("无法打开链接"));
}

// Theme colours are read at the time of the call, so a document keeps those that applied when
// _parse() built it.
RichTextStyles YouthRichText::_desktopStyles() {
    const QColor title = ThemeUtil::titleColor();
    RichTextStyles s;
    const double sizes[6] = {22, 19, 17, 15.5, 14.5, 13.5};
    const double heights[6] = {1.35, 1.4, 1.45, 1.5, 1.55, 1.6};
    const double tops[6] = {14, 12, 10, 8, 6, 5};
    const double bottoms[6] = {6, 5, 4, 3, 2, 2};
    // One column of the four tables makes one heading: the first has size 22, line height 1.35, 14
    // above and 6 below. Smaller headings get looser lines and narrower gaps.
    for (int i = 0; i < 6; ++i) s.headings[i] = yrtBlock(yrtText(sizes[i], heights[i], title, true), tops[i], bottoms[i]);
    // The image callbacks in _parse() divide and multiply by the same yrtLineHeight; if body text
    // used another factor, pictures would no longer fill their lines.
    const RichTextTextStyle base = yrtText(13.5, yrtLineHeight, title);
    s.paragraph = yrtBlock(base, 0, 4);
    s.lineHeightNormal = yrtBlock(base.merged(RichTextTextStyle::ofHeight(1.45)));
    s.lineHeightTight = yrtBlock(base.merged(RichTextTextStyle::ofHeight(1.35)));
    s.lineHeightOneAndHalf = yrtBlock(base.merged(RichTextTextStyle::ofHeight(1.6)));
    s.lineHeightDouble = yrtBlock(base.merged(RichTextTextStyle::ofHeight(1.9)));
    s.small = RichTextTextStyle::ofSize(12);
    RichTextInlineCodeStyle code;
    code.text = yrtText(12.5, 1.55, title);
    code.text.family = QStringLiteral("monospace");
    const double codeSizes[3] = {19, 17, 15.5};
    // Code inside the first three headings changes only its size and keeps the font family, line
    // height and colour of other inline code.
    for (int i = 0; i < 3; ++i) {
        RichTextTextStyle h = code.text;
        h.size = codeSizes[i];
        code.headings[i] = h;
    }
    code.background = ThemeUtil::pageBgColor();
    code.radius = 3;
    s.inlineCode = code;
    s.sizeSmall = RichTextTextStyle::ofSize(12);
    s.sizeLarge = RichTextTextStyle::ofSize(16);
    s.sizeHuge = RichTextTextStyle::ofSize(20);
    RichTextTextStyle link;
    link.color = QColor::fromRgba(accent);
    link.underline = true;
    s.link = link;
    s.color = title;
    RichTextBlockStyle lists = yrtBlock(base, 2, 2);
    lists.line = {0, 3};
    lists.listKind = true;
    s.lists = lists;
    // Quotes differ from body text in their muted colour, the inset of 12 on one side and the
    // accent decoration.
    RichTextBlockStyle quote = yrtBlock(base.merged(yrtText(13.5, 1.7, ThemeUtil::mutedTextColor())), 6, 6);
    quote.horizontal = {12, 0};
    quote.line = {0, 3};
    quote.decoration = YouthKit::accentAt(0.45, 0.45);
    s.quote = quote;
    RichTextBlockStyle block = yrtBlock(code.text, 6, 6);
    block.horizontal = {10, 10};
    block.decoration = ThemeUtil::pageBgColor();
    s.code = block;
    s.indent = yrtBlock(base, 2, 2);
    s.align = yrtBlock(base);
    s.leading = yrtBlock(base);
    return s;
}

// ---- the view ------------------------------------------------------------------------------

YouthRichText::YouthRichText(const QString& html, QWidget* parent)
    : QWidget(parent), _images(std::make_shared<QHash<QString, QImage>>()) {
    setObjectName(QStringLiteral("youthRichText"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    _html = html;
    _parse();
}

// Child widgets are deleted by the QWidget destructor, which runs after the members, and so
// _document, are gone. Deleting the editor here keeps it from outliving its document.
YouthRichText::~YouthRichText() {
    // The editor lets go of the document before it goes.
    delete _editor;
    _editor = nullptr;
}

void YouthRichText::setHtml(const QString& html) {
    // Unchanged HTML keeps the present editor, and with it the user's selection.
    if (_parsed && html == _html) return;
    _html = html;
    _parse();
}

// Holds text only when the plain fallback is shown; it is empty while the rich document is in use.
QString YouthRichText::plainText() const {
    return _plain ? _plain->text() : QString();
}

void YouthRichText::_parse() {
    _parsed = true;
    // The editor goes before the document it points to. _images is kept, so pictures loaded for
    // earlier HTML are reused.
    delete _editor;
    _editor = nullptr;
    _document.reset();
    delete _plain;
    _plain = nullptr;
    const QString cleaned = _sanitize(_html);
    if (cleaned.trimmed().isEmpty()) {
        fitHeight();
        return;
    }
    try {
        // yrtDropElements() leaves an element without a closing tag in place, so the converter is
        // given the same names, and input, as well.
        static const QStringList skip = {QStringLiteral("script"), QStringLiteral("style"),  QStringLiteral("iframe"),
                                         QStringLiteral("object"), QStringLiteral("embed"),  QStringLiteral("video"),
                                         QStringLiteral("audio"),  QStringLiteral("form"),   QStringLiteral("input"),
                                         QStringLiteral("button")};
        const Json delta = HtmlToDeltaConverter(nullptr, skip).convert(cleaned);
        auto document = std::make_unique<RichTextDocument>();
        // The callbacks hold the cache itself instead of this, so they do not depend on the view's
        // lifetime.
        std::shared_ptr<QHash<QString, QImage>> images = _images;
        RichTextEmbedBuilder image;
        // Example at width 800: a 1600 x 900 picture is halved to 450 high, so the line is 470 and
        // the object 470 / 1.7 = 276.5. A smaller picture is not enlarged. Until one is loaded,
        // the height is that of 16:9 but at most 180. The 20 is the gap of 10 above and below that
        // paint leaves.
        image.size = [images](const Json& value, qreal width) {
            const QString address = YouthValues::text(value).trimmed();
            const QImage picture = images->value(address);
            const qreal h = picture.isNull() ? std::min<qreal>(180, width * 9 / 16)
                                             : picture.height() * std::min<qreal>(1, width / std::max(1, picture.width()));
            // The paragraph's proportional line height stretches the line below the object;
            // the object is that much shorter and the picture is drawn over the whole line.
            return QSizeF(width, (h + 20) / yrtLineHeight);
        };
        image.paint = [images](QPainter* p, const QRectF& rect, const Json& value) {
            const QString address = YouthValues::text(value).trimmed();
            // Undoes the division in size: 276.5 * 1.7 is 470 again, and taking 10 off each end
            // leaves the 450 of the picture.
            const QRectF line(rect.topLeft(), QSizeF(rect.width(), rect.height() * yrtLineHeight));
            const QRectF box = line.adjusted(0, 10, 0, -10);
            QPainterPath clip;
            const QImage picture = images->value(address);
            QRectF target = box;
            if (!picture.isNull()) {
                // Must use the same scale as size, or the picture would not fit the room reserved
                // for it.
                const qreal scale = std::min<qreal>(1, box.width() / std::max(1, picture.width()));
                target = QRectF(box.topLeft(), QSizeF(picture.width() * scale, picture.height() * scale));
            }
            clip.addRoundedRect(target, 7, 7);
            // Clip, pen and font are changed below; without save and restore they would carry over
            // to whatever the painter draws next.
            p->save();
            p->setRenderHint(QPainter::Antialiasing);
            p->setClipPath(clip);
            if (!picture.isNull()) {
                p->drawImage(target, picture);
            } else {
                p->fillRect(target, ThemeUtil::imagePlaceholderColor());
                p->setPen(ThemeUtil::mutedTextColor());
                p->setFont(YouthKit::font(12));
                // The label appears only for an empty address. A picture that is still loading, or
                // failed to load, shows the bare placeholder colour.
                p->drawText(target, Qt::AlignCenter, address.isEmpty() ? _YouthRemoteImageEmbedBuilder::labelFor(address)
                                                                       : QString());
            }
            p->restore();
        };
        image.plainText = [](const Json&) { return _YouthRemoteImageEmbedBuilder::toPlainText(); };
        document->registerEmbed(_YouthRemoteImageEmbedBuilder::key, image);
        document->setStyles(_desktopStyles().mergedOver(RichTextStyles::defaults()));
        // Laid out as articles are: a cluster too long to shape shortened, a long paragraph in
        // lines of bounded cost, both copied as sent.
        if (!document->load(learningBreakLongLines(delta))) throw std::runtime_error("not a delta");
        // Assigned only after a successful load, so a non-null _document always holds a usable
        // delta. A refused delta throws and takes the same way out as a converter error.
        _document = std::move(document);
    } catch (const std::exception&) {
        _document.reset();
    }
    // The fallback shows the text of the cleaned HTML, and no widget at all if that is empty too.
    if (!_document) {
        const QString plain = youthPlainTextFromHtml(cleaned);
        if (!plain.isEmpty()) {
            _plain = YouthKit::label(plain, 13.5, &ThemeUtil::titleColor, QFont::Normal, this);
            _plain->setObjectName(QStringLiteral("youthRichTextPlain"));
            // The label has to receive the mouse, or its text could not be selected.
            _plain->setAttribute(Qt::WA_TransparentForMouseEvents, false);
            _plain->setWordWrap(true);
            _plain->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            layout()->addWidget(_plain);
        }
        fitHeight();
        return;
    }
    _editor = new RichTextEditor(this);
    _editor->setObjectName(QStringLiteral("youthRichTextEditor"));
    _editor->setFrameShape(QFrame::NoFrame);
    // No scroll bars are needed because fitHeight() makes the view as tall as the document.
    _editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _editor->setRichDocument(_document.get());
    _editor->setEditable(false);
    // Text can still be selected, so the caret is hidden by giving it no width.
    _editor->setCursorWidth(0);
    _editor->setPadding(QMarginsF());
    _editor->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::LinksAccessibleByMouse);
    _editor->viewport()->setCursor(Qt::IBeamCursor);
    _editor->viewport()->setAutoFillBackground(false);
    QPalette pal = _editor->palette();
    QColor selection = QColor::fromRgba(accent);
    // At 18 percent the accent colour is faint enough for selected text to keep the title colour
    // set below.
    selection.setAlphaF(0.18);
    pal.setColor(QPalette::Highlight, selection);
    pal.setColor(QPalette::HighlightedText, ThemeUtil::titleColor());
    _editor->setPalette(pal);
    _editor->setLinkHandler([](const QString& url) { _launchSafeUrl(url); });
    _editor->setContextMenuBuilder([](RichTextEditor* editor, QPoint at) { DesktopQuillTextContextMenu::build(editor, at); });
    // Mouse events of a scroll area arrive at its viewport, so that is where eventFilter() has to
    // listen for clicks on pictures.
    _editor->viewport()->installEventFilter(this);
    // Pictures arrive after _parse() has returned and change the height of their lines; this makes
    // the view follow.
    connect(_document->textDocument()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { fitHeight(); });
    layout()->addWidget(_editor);
    for (const QString& address : imageAddresses()) {
        if (!address.isEmpty()) loadImage(address);
    }
    fitHeight();
}

// Reads the addresses back from the loaded document, not from the HTML. They are trimmed exactly
// as in the size and paint callbacks, since the result is the key under which both look a picture
// up.
QStringList YouthRichText::imageAddresses() const {
    QStringList out;
    if (!_document) return out;
    for (const Json& op : _document->toDelta()) {
        const Json& insert = op.contains("insert") ? op.at("insert") : Json();
        if (insert.is_object() && insert.contains("image")) out.append(YouthValues::text(insert.at("image")).trimmed());
    }
    return out;
}

void YouthRichText::loadImage(const QString& address) {
    if (_images->contains(address)) return;
    QPointer<YouthRichText> self(this);
    std::shared_ptr<QHash<QString, QImage>> images = _images;
    // The lambda captures nothing: it is destroyed at the end of this statement, while its
    // parameters live on in the coroutine. The QPointer turns null if the view is deleted during a
    // wait.
    [](QPointer<YouthRichText> view, std::shared_ptr<QHash<QString, QImage>> cache, QString url) -> QCoro::Task<void> {
        QCoro::Task<std::optional<QByteArray>> loading = LoadNetworkImageUtil::getBytes(url);
        const std::optional<QByteArray> bytes = co_await std::move(loading);
        // A failure stores nothing, so the placeholder stays and a later _parse() tries the
        // address again.
        if (!bytes) co_return;
        const QByteArray data = *bytes;
        // The view may not have its final width yet, so 720 is the least used: a width of 300
        // decodes for 720, one of 1000 for 1000.
        const double column = view ? std::max(view->width(), 720) : 720;
        QCoro::Task<QImage> decoding = ImageUtil::bytesToImage(data, ShownImageDecoder::atMostWidth(column));
        const QImage image = co_await std::move(decoding);
        if (image.isNull()) co_return;
        // The picture must be in the cache before the document is marked dirty, because the new
        // layout asks the size callback, which reads it there.
        cache->insert(url, image);
        // Checked after the last wait, since the view may be gone by now, or _parse() may have
        // left it without a document.
        if (view && view->_document) {
            QTextDocument* doc = view->_document->textDocument();
            doc->markContentsDirty(0, doc->characterCount());
        }
    }(self, images, address);
}

void YouthRichText::activateEmbedAt(int position) {
    if (!_document) return;
    // A picture fills one position, and a click on it may be reported as the position after it.
    // For a picture at 5 and a reported 6, the loop tries 6 and then 5. If both hold pictures, the
    // reported position wins.
    for (int at : {position, position - 1}) {
        if (at < 0) continue;
        const std::optional<Json> embed = _document->embedAt(at);
        if (embed && embed->is_object() && embed->contains("image")) {
            const QString address = YouthValues::text(embed->at("image")).trimmed();
            // An empty address is a disabled picture.
            if (!address.isEmpty()) _showImagePreview(address);
            return;
        }
    }
}

void YouthRichText::_showImagePreview(const QString& address) {
    DesktopImagePreviewItem item;
    item.key = address;
    item.displayable = true;
    item.name = QStringLiteral("detail");
    DesktopImagePreviewDialog dialog;
    dialog.items = {item};
    dialog.initialIndex = 0;
    dialog.fileNamePrefix = QStringLiteral("youth-home-image");
    dialog.show();
}

bool YouthRichText::eventFilter(QObject* watched, QEvent* event) {
    if (_editor && watched == _editor->viewport() && event->type() == QEvent::MouseButtonRelease) {
        auto* e = static_cast<QMouseEvent*>(event);
        // Acting on release with no selection keeps a drag that selected text from opening the
        // preview.
        if (e->button() == Qt::LeftButton && _editor->selectionLength() == 0) {
            const QPointF at = _editor->viewport()->mapTo(_editor, e->position().toPoint());
            const int position = _editor->positionAt(at);
            const QRectF caret = _editor->caretRect(position);
            // Only a click on the picture itself, not beside the line that holds it.
            if (caret.isValid()) activateEmbedAt(position);
        }
    }
    // The event is passed on even when a preview was opened, so the editor's own handling of
    // selection and links still runs.
    return QWidget::eventFilter(watched, event);
}

// The new height triggers resizeEvent(), which calls this again; that ends because setting the
// same height causes no further resize.
void YouthRichText::fitHeight() {
    setFixedHeight(heightForWidth(width()));
}

// The editor lays the document out at its own width; the view is as tall as that layout.
int YouthRichText::heightForWidth(int) const {
    // Rounded up so that a fraction of a pixel does not cut off the last line.
    if (_editor && _document) return int(std::ceil(_document->textDocument()->size().height()));
    if (_plain) return _plain->heightForWidth(std::max(1, width()));
    return 0;
}

QSize YouthRichText::sizeHint() const {
    return {480, heightForWidth(width() > 0 ? width() : 480)};
}

void YouthRichText::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    fitHeight();
}

// ---- gallery -------------------------------------------------------------------------------

QStringList YouthMediaGallery::_images(const QStringList& addresses) {
    QStringList out;
    for (const QString& a : addresses) {
        const QString t = a.trimmed();
        // Blanks and repeats are left out and the first occurrence keeps its place. Labels, clicks
        // and the preview all count by this filtered list, not by the addresses passed in.
        if (!t.isEmpty() && !out.contains(t)) out.append(t);
    }
    return out;
}

// Up to three pictures share the width with gaps of 10; more keep the width of three and scroll.
// For 620, two get 305 each, three get 200, and five also get 200. A count of 0 gives 0 and avoids
// the division.
double YouthMediaGallery::pictureWidth(double availableWidth, int count) {
    const int c = std::min(count, 3);
    return c <= 0 ? 0 : (availableWidth - (c - 1) * 10.0) / c;
}

YouthMediaGallery::YouthMediaGallery(const QStringList& addresses, int height, const QString& unavailableText, QWidget* parent)
    : QWidget(parent), _addresses(_images(addresses)), _height(height) {
    setObjectName(QStringLiteral("youthMediaGallery"));
    const int n = int(_addresses.size());
    QWidget* host = this;
    if (n > 3) {
        _scroll = new QScrollArea(this);
        _scroll->setFrameShape(QFrame::NoFrame);
        _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        _scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        _scroll->viewport()->setAutoFillBackground(false);
        // Created without a parent because setWidget() takes ownership of it.
        _strip = new QWidget();
        _scroll->setWidget(_strip);
        _strip->setAutoFillBackground(false);
        host = _strip;
    }
    for (int i = 0; i < n; ++i) {
        auto* action = new YouthDesktopAction(QStringLiteral("查看详情图片 %1，共 %2 张").arg(i + 1).arg(n),
                                              [this, i] { _showPreview(i); }, host);
        action->setObjectName(QStringLiteral("youth_media_image_%1").arg(i));
        action->setImage(true);
        CachedImageOptions o = YouthKit::coverImage(_addresses[i], unavailableText);
        o.height = height;
        auto* picture = new CachedImage(o, action);
        picture->setObjectName(QStringLiteral("youthMediaPicture"));
        // Created after the picture and so stacked above it, which lets the veil tint the picture
        // while hovered.
        auto* veil = new QWidget(action);
        veil->setObjectName(QStringLiteral("youth_media_hover_%1").arg(i));
        veil->setAutoFillBackground(true);
        QPalette pal = veil->palette();
        QColor c = ThemeUtil::titleColor();
        c.setAlphaF(ThemeUtil::isDarkMode() ? 0.07 : 0.055);
        pal.setColor(QPalette::Window, c);
        veil->setPalette(pal);
        veil->hide();
        // The veil is the context object, so the connection ends when it is deleted.
        connect(action, &YouthDesktopAction::stateChanged, veil, [veil](YouthDesktopActionState s) { veil->setVisible(s.hovered); });
        _pictures.append(action);
    }
    // More than three pictures need 12 extra pixels for the scroll bar that is always shown.
    // sizeHint() and place() add the same 12.
    setFixedHeight(n == 0 ? 0 : n > 3 ? height + 12 : height);
    setVisible(n > 0);
}

// The dialog receives the whole list and starts at the clicked picture. Names count from 1, while
// index counts from 0.
void YouthMediaGallery::_showPreview(int index) const {
    DesktopImagePreviewDialog dialog;
    for (int i = 0; i < _addresses.size(); ++i) {
        DesktopImagePreviewItem item;
        item.key = _addresses[i];
        item.displayable = true;
        item.name = QString::number(i + 1);
        dialog.items.append(item);
    }
    dialog.initialIndex = index;
    dialog.fileNamePrefix = QStringLiteral("youth-home-image");
    dialog.show();
}

QSize YouthMediaGallery::sizeHint() const {
    return {480, _addresses.isEmpty() ? 0 : isStrip() ? _height + 12 : _height};
}

void YouthMediaGallery::place() {
    const int n = int(_addresses.size());
    if (n == 0) return;
    // Example: width 650 with five pictures gives w = (650 - 20) / 3 = 210, left edges at 0, 220,
    // 440, 660 and 880, and a strip 5 * 210 + 4 * 10 = 1090 wide.
    const double w = pictureWidth(width(), n);
    for (int i = 0; i < n; ++i) {
        QWidget* a = _pictures[i];
        // Each edge is rounded from the exact product, so rounding errors do not add up along the
        // row.
        a->setGeometry(qRound(i * (w + 10)), 0, qRound(w), _height);
        // The action has no layout, so its picture and veil are stretched over it by hand.
        for (QWidget* child : a->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) child->setGeometry(a->rect());
        LearningStyle::roundCorners(a, 8);
    }
    if (_scroll) {
        _scroll->setGeometry(rect());
        _strip->setFixedSize(qRound(n * w + (n - 1) * 10), _height + 12);
    }
}

// No layout manages the pictures, so they have to be placed again on every resize.
void YouthMediaGallery::resizeEvent(QResizeEvent*) {
    place();
}
