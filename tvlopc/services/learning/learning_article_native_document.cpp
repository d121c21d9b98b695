#include "services/learning/learning_article_native_document.h"

#include "config/deployment_config.h"
#include "platform/html_dom/html_dom.h"
#include "services/learning/learning_article_text.h"
#include "platform/rich_text/colour_glyphs.h"
#include "utils/string_util.h"

#include <QTextBoundaryFinder>

namespace {

const QString& learningMediaSelector() {
    static const QString s = QStringLiteral("video, audio, iframe, object, embed");
    return s;
}

QString learningAppWebBase() {
    if (!DeploymentConfig::isLoaded()) return {};
    QString base = learningTrim(DeploymentConfig::instance().appWebBaseUrl);
    if (base.endsWith(u'/')) base.chop(1);
    return base;
}

QString learningNormalizeResourceUrl(const QString& value, const QString& base) {
    if (value.startsWith(QLatin1String("//"))) return QStringLiteral("https:") + value;
    if (value.startsWith(QLatin1String("system/"))) return base + u'/' + value;
    if (value.startsWith(QLatin1String("/system/"))) return base + value;
    return value;
}

bool learningSchemeIn(const QString& text, std::initializer_list<const char*> schemes) {
    const QString trimmed = learningTrim(text);
    const std::optional<QUrl> url = learningParseUrl(trimmed);
    if (!url) return false;
    const QString scheme = url->scheme().toLower();
    for (const char* s : schemes) {
        if (scheme == QLatin1String(s)) return true;
    }
    return false;
}

bool learningLooksLikeVideoEmbedUrl(const QString& address) {
    const std::optional<QUrl> url = learningParseUrl(learningTrim(address));
    if (!url) return false;
    if (DeploymentConfig::isLoaded() && learningUrlHostIs(*url, DeploymentConfig::instance().videoSitePlayerHost))
        return true;
    return isLearningVideoFilePath(url->path());
}

void learningSanitizeAttributes(HtmlNode& root) {
    htmlWalk(root, [](HtmlNode& n) {
        if (!n.isElement()) return true;
        const auto attributes = n.attributes();
        for (const auto& [rawName, rawValue] : attributes) {
            const QString name = rawName.toLower();
            bool drop = name.startsWith(QLatin1String("on")) || name == QLatin1String("srcdoc");
            if (name == QLatin1String("href") || name == QLatin1String("data-href"))
                drop = drop || !learningSchemeIn(rawValue, {"http", "https", "mailto"});
            if (name == QLatin1String("src") || name == QLatin1String("poster") || name == QLatin1String("data"))
                drop = drop || !learningSchemeIn(rawValue, {"http", "https"});
            if (drop) n.removeAttribute(rawName);
        }
        return true;
    });
}

QString learningDefaultTitle(LearningArticleEmbedKind kind, const QString& url) {
    switch (kind) {
    case LearningArticleEmbedKind::video:
        return QStringLiteral("视频");
    case LearningArticleEmbedKind::audio:
        return QStringLiteral("音频");
    case LearningArticleEmbedKind::table:
        return QStringLiteral("表格");
    case LearningArticleEmbedKind::external:
        break;
    }
    return learningLooksLikeVideoEmbedUrl(url) ? QStringLiteral("视频") : QStringLiteral("嵌入内容");
}

LearningArticleEmbedData learningMediaData(const HtmlNode& element) {
    static const HtmlSelector kMedia(learningMediaSelector());
    const HtmlNode* media = &element;
    if (!kMedia.matches(element)) {
        if (const HtmlNode* inner = element.querySelector(learningMediaSelector())) media = inner;
    }
    const QString tag = media->tagName();
    QString url = learningTrim(media->attribute(tag == QLatin1String("object") ? QStringLiteral("data")
                                                                               : QStringLiteral("src")));
    if (url.isEmpty()) {
        if (const HtmlNode* source = media->querySelector(QStringLiteral("source")))
            url = learningTrim(source->attribute(QStringLiteral("src")));
    }
    LearningArticleEmbedData item;
    item.kind = tag == QLatin1String("video")   ? LearningArticleEmbedKind::video
                : tag == QLatin1String("audio") ? LearningArticleEmbedKind::audio
                                                : LearningArticleEmbedKind::external;
    item.url = url;
    QString title = media->hasAttribute(QStringLiteral("title"))
                        ? learningTrim(media->attribute(QStringLiteral("title")))
                        : learningTrim(element.attribute(QStringLiteral("title")));
    item.title = title.isEmpty() ? learningDefaultTitle(item.kind, url) : title;
    return item;
}

LearningArticleEmbedData learningTableData(const HtmlNode& table) {
    LearningArticleEmbedData item;
    item.kind = LearningArticleEmbedKind::table;
    item.title = QStringLiteral("表格");
    // The table's own rows: those of a nested table stay in the text of its cell.
    std::vector<const HtmlNode*> rows;
    for (const HtmlNode* child : table.children()) {
        if (!child->isElement()) continue;
        if (child->tagName() == QLatin1String("tr")) {
            rows.push_back(child);
        } else if (child->tagName() == QLatin1String("tbody") || child->tagName() == QLatin1String("thead") ||
                   child->tagName() == QLatin1String("tfoot")) {
            for (const HtmlNode* tr : child->children()) {
                if (tr->isElement() && tr->tagName() == QLatin1String("tr")) rows.push_back(tr);
            }
        }
    }
    for (const HtmlNode* tr : rows) {
        QStringList row;
        bool hasHeaderCell = false;
        for (const HtmlNode* cell : tr->children()) {
            if (!cell->isElement()) continue;
            const bool th = cell->tagName() == QLatin1String("th");
            if (!th && cell->tagName() != QLatin1String("td")) continue;
            hasHeaderCell = hasHeaderCell || th;
            row << StringUtil::shortenedClusters(normalizeLearningArticlePlainText(cell->textContent()));
        }
        if (row.isEmpty()) continue;
        if (item.rows.isEmpty()) item.hasHeaderRow = hasHeaderCell;
        item.rows << row;
    }
    if (item.rows.isEmpty()) {
        const QString text = StringUtil::shortenedClusters(normalizeLearningArticlePlainText(table.textContent()));
        if (!text.isEmpty()) item.rows << QStringList{text};
    }
    return item;
}

// The start of the grapheme cluster at or before `at` in text (clusters are short once
// shortened), past `floor`.
qsizetype learningClusterStart(const QString& text, qsizetype at, qsizetype floor) {
    const qsizetype from = std::max(floor, at - 2 * StringUtil::maxClusterUnits);
    const qsizetype to = std::min(text.size(), at + 2 * StringUtil::maxClusterUnits);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.constData() + from, to - from);
    finder.setPosition(at - from);
    if (finder.isAtBoundary()) return at;
    const qsizetype before = finder.toPreviousBoundary();
    if (before > 0 && from + before > floor) return from + before;
    return text[at - 1].isHighSurrogate() ? at + 1 : at;
}

// A paragraph is laid out whole on the window's thread: text runs longer than this are broken
// into lines (at a sentence end where one is near), so that the view lays them out in steps.
// A colour glyph (emoji) costs about a hundred letters to lay out: a line holds no more than
// a bound of them either.
constexpr qsizetype learningMaxLineChars = 3000;
constexpr int learningMaxLineColourGlyphs = 64;

// Where a line from `start` ends: at the character bound, or before its colour glyph past the
// bound (a glyph joined to the one before counts with it).
qsizetype learningLineBound(const QString& text, qsizetype start, bool* byColour) {
    int colour = 0;
    const qsizetype last = std::min(text.size(), start + learningMaxLineChars);
    for (qsizetype i = start; i < last; ++i) {
        char32_t c = text[i].unicode();
        const bool pair = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        if (pair) c = QChar::surrogateToUcs4(text[i], text[i + 1]);
        if (ColourGlyphs::isColour(c) && !(i > start && text[i - 1] == QChar(0x200D)) &&
            ++colour > learningMaxLineColourGlyphs) {
            *byColour = true;
            return i;
        }
        if (pair) ++i;
    }
    *byColour = false;
    return last;
}

}  // namespace

qsizetype learningArticleLineEnd(const QString& text, qsizetype start) {
    static const QString kSentenceEnds = QStringLiteral("。！？；.!?;");
    bool byColour = false;
    qsizetype end = learningLineBound(text, start, &byColour);
    if (end >= text.size()) return text.size();
    for (qsizetype i = end - 1; !byColour && i > start + learningMaxLineChars / 2; --i) {
        if (kSentenceEnds.contains(text[i])) {
            end = i + 1;
            break;
        }
    }
    return learningClusterStart(text, end, start);
}

namespace {
// Whether the name is written at `at`, in any case (U+017F folds to "s" as well).
bool learningNameAt(const QString& text, qsizetype at, QLatin1StringView name) {
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = text[at + i].unicode();
        const char n = name[i].toLatin1();
        if (c == char16_t(n) || (n >= 'a' && n <= 'z' && c == char16_t(n - 'a' + 'A')) || (n == 's' && c == 0x017F))
            continue;
        return false;
    }
    return true;
}
} // namespace

QString normalizeLearningArticleHtml(const QString& html) {
    // An address is a quoted, non-empty value of src, href, poster or data-href written after
    // white space (the web editor's, with U+00A0, U+3000 and U+FEFF); found from each "="
    // (rare in prose) rather than by a pattern tried at every space, as the pattern
    // "\s(src|href|poster|data-href)\s*=\s*[\"'][^\"']+[\"']" would.
    static constexpr QLatin1StringView kNames[] = {QLatin1StringView("src"), QLatin1StringView("href"),
                                                   QLatin1StringView("poster"), QLatin1StringView("data-href")};
    const qsizetype n = html.size();
    const QString base = learningAppWebBase();
    QString out;
    qsizetype last = 0;  // copied up to here
    qsizetype after = 0; // the end of the last address's closing quote
    for (qsizetype eq = html.indexOf(u'=', after); eq >= 0; eq = html.indexOf(u'=', eq + 1)) {
        qsizetype nameEnd = eq;
        while (nameEnd > after && isLearningWhiteSpace(html[nameEnd - 1])) --nameEnd;
        const bool named = std::any_of(std::begin(kNames), std::end(kNames), [&](QLatin1StringView name) {
            const qsizetype start = nameEnd - name.size();
            return start - 1 >= after && isLearningWhiteSpace(html[start - 1]) && learningNameAt(html, start, name);
        });
        if (!named) continue;
        qsizetype open = eq + 1;
        while (open < n && isLearningWhiteSpace(html[open])) ++open;
        if (open >= n || (html[open] != u'"' && html[open] != u'\'')) continue;
        qsizetype close = open + 1;
        while (close < n && html[close] != u'"' && html[close] != u'\'') ++close;
        if (close >= n || close == open + 1) continue;
        out += QStringView(html).mid(last, open + 1 - last);
        out += learningNormalizeResourceUrl(html.mid(open + 1, close - open - 1), base);
        last = close;
        after = close + 1;
        eq = close;
    }
    if (last == 0) return html;
    out += QStringView(html).mid(last);
    return out;
}

QString normalizeLearningArticlePlainText(const QString& text) {
    // Both passes write into buffers of the input's length: a megabyte body is two linear
    // sweeps, not a million appends.
    QString spaced(text.size(), Qt::Uninitialized);
    QChar* out = spaced.data();
    bool inRun = false;
    for (const QChar c : text) {
        const bool blank = c == u'\t' || c == u'\r' || c == u' ';
        if (!blank) *out++ = c;
        else if (!inRun) *out++ = u' ';
        inRun = blank;
    }
    const qsizetype size = out - spaced.constData();
    // A newline, any white space and at least one more newline: one newline, up to the last.
    QString lines(size, Qt::Uninitialized);
    const QChar* in = spaced.constData();
    out = lines.data();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = in[i];
        *out++ = c;
        if (c != u'\n') continue;
        qsizetype j = i + 1;
        qsizetype lastNewline = -1;
        while (j < size && isLearningWhiteSpace(in[j])) {
            if (in[j] == u'\n') lastNewline = j;
            ++j;
        }
        if (lastNewline >= 0) i = lastNewline;
    }
    lines.truncate(out - lines.constData());
    return learningTrim(lines);
}

LearningArticleNativeDocument prepareLearningArticleNativeDocument(const QString& html) {
    LearningArticleNativeDocument doc;
    if (learningTrim(html).isEmpty()) return doc;
    std::shared_ptr<HtmlFragment> fragment = HtmlFragment::parse(normalizeLearningArticleHtml(html));
    HtmlNode& root = *fragment->root();
    for (HtmlNode* e : root.querySelectorAll(
             QStringLiteral("script, style, link, meta, base, noscript, input, button, textarea, select")))
        e->remove();
    learningSanitizeAttributes(root);
    // The view's Delta shortens long clusters itself, keeping them whole for copying.
    doc.plainText = StringUtil::shortenedClusters(normalizeLearningArticlePlainText(root.textContent()));

    auto replaceWithMarker = [&](HtmlNode* element, LearningArticleEmbedData item) {
        const qsizetype index = doc.embeds.size();
        HtmlNode* marker = fragment->createElement(QStringLiteral("img"));
        marker->setAttribute(QStringLiteral("src"),
                             QString::fromLatin1(learningArticleEmbedMarkerPrefix) + QString::number(index));
        marker->setAttribute(QStringLiteral("alt"), item.title);
        doc.embeds.append(std::move(item));
        element->replaceWith(marker);
    };
    // Each pass collects first; an element inside one replaced earlier still has its parent
    // and is numbered too, its marker left in the detached subtree.
    for (HtmlNode* e : root.querySelectorAll(QStringLiteral("div[data-w-e-type=\"video\"]"))) {
        if (e->parent() != nullptr) replaceWithMarker(e, learningMediaData(*e));
    }
    for (HtmlNode* e : root.querySelectorAll(learningMediaSelector())) {
        if (e->parent() != nullptr) replaceWithMarker(e, learningMediaData(*e));
    }
    // Only the outermost tables: a nested one is text in its outer table's cell.
    std::vector<HtmlNode*> tables;
    htmlWalk(root, [&tables](HtmlNode& n) {
        if (!n.isElement() || n.tagName() != QLatin1String("table")) return true;
        tables.push_back(&n);
        return false;
    });
    for (HtmlNode* e : tables) replaceWithMarker(e, learningTableData(*e));
    for (HtmlNode* e : root.querySelectorAll(QStringLiteral("source"))) e->remove();
    doc.html = fragment->serialize();
    doc.fragment = std::move(fragment);
    return doc;
}
