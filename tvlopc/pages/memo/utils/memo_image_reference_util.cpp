/*
 * Finds and rewrites image values inside a Delta, an array of operations whose "insert" object may
 * hold a string under "image". Reading collects the values into a result, and the asset id helper
 * then tells memo references from plain sources. Replacement walks the operations itself, because
 * it edits the decoded tree in place and must keep everything that is not an image.
 */
#include "pages/memo/utils/memo_image_reference_util.h"

#include "extension/json_util.h"

QStringList MemoImageReferenceParseResult::assetIds() const {
    QStringList out;
    QSet<QString> seen;
    for (const QString& v : imageValues) {
        const std::optional<QString> id = MemoImageReferenceUtil::assetIdFromValue(v);
        // The set answers whether an id was seen, while the list keeps the order of first
        // appearance.
        if (id && !seen.contains(*id)) {
            seen.insert(*id);
            out.append(*id);
        }
    }
    return out;
}

MemoImageReferenceParseResult MemoImageReferenceUtil::parse(const QString& contentDelta) {
    MemoImageReferenceParseResult result;
    if (contentDelta.trimmed().isEmpty()) {
        result.isValid = true;
        return result;
    }
    const std::optional<Json> decoded = JsonUtil::tryParse(contentDelta);
    // The result is still marked invalid here, so a caller can tell unreadable text from a note
    // without images. An operation of another shape is merely skipped below and does not spoil the
    // result.
    if (!decoded || !decoded->is_array()) return result;
    for (const Json& op : *decoded) {
        if (!op.is_object()) continue;
        auto insert = op.find("insert");
        if (insert == op.end() || !insert->is_object()) continue;
        auto image = insert->find("image");
        if (image == insert->end() || !image->is_string()) continue;
        const QString value = JsonUtil::q(image->get<std::string>()).trimmed();
        if (!value.isEmpty()) result.imageValues.append(value);
    }
    result.isValid = true;
    return result;
}

std::optional<QString> MemoImageReferenceUtil::assetIdFromValue(const QString& value) {
    const QString p = QString::fromLatin1(prefix);
    if (!value.startsWith(p)) return std::nullopt;
    const QString id = value.mid(p.size()).trimmed();
    // The prefix with nothing but blanks behind it is no reference, so an empty id never gets out.
    if (id.isEmpty()) return std::nullopt;
    return id;
}

QString MemoImageReferenceUtil::withAssetIdsReplaced(const QString& contentDelta,
                                                    const QHash<QString, QString>& replaced) {
    std::optional<Json> decoded = JsonUtil::tryParse(contentDelta);
    if (replaced.isEmpty() || !decoded || !decoded->is_array()) return contentDelta;
    bool changed = false;
    for (Json& op : *decoded) {
        if (!op.is_object()) continue;
        auto insert = op.find("insert");
        if (insert == op.end() || !insert->is_object()) continue;
        auto image = insert->find("image");
        if (image == insert->end() || !image->is_string()) continue;
        const std::optional<QString> id = assetIdFromValue(JsonUtil::q(image->get<std::string>()));
        // Each operation is looked up once, by the id it had on entry, so replacements do not
        // chain: with a to b and b to a, the two references simply swap.
        if (!id || !replaced.contains(*id)) continue;
        *image = JsonUtil::s(referenceFor(replaced.value(*id)));
        changed = true;
    }
    // Without a replacement the caller's own text goes back, since writing the tree out again
    // could change its spacing or escapes.
    return changed ? JsonUtil::dumpQ(*decoded) : contentDelta;
}

std::optional<QString> MemoImageReferenceUtil::firstRenderableImageValue(const QString& contentDelta,
                                                                         const QSet<QString>& assetIds) {
    const MemoImageReferenceParseResult parsed = parse(contentDelta);
    if (!parsed.isValid) return std::nullopt;
    const QString p = QString::fromLatin1(prefix);
    for (const QString& v : parsed.imageValues) {
        // A plain source is taken unchecked, but a reference must name a known asset. With only b
        // known, references to a and b followed by a plain source give the one to b, prefix
        // included.
        if (!v.startsWith(p)) return v;
        const std::optional<QString> id = assetIdFromValue(v);
        if (id && assetIds.contains(*id)) return v;
    }
    return std::nullopt;
}
