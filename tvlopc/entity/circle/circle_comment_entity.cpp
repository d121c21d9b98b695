/*
 * Reads a comment in two stages: first the generated fields, then the rich content and pictures,
 * which are checked separately. A fault in either of those costs just that piece, so the plain
 * content remains usable.
 */
#include "entity/circle/circle_comment_entity.h"

#include <algorithm>

namespace {

bool isValidCommentPart(const CircleCommentPartEntity& part) {
    if (part.type == QStringLiteral("text")) {
        return part.text.has_value();
    }
    if (part.type == QStringLiteral("emoji")) {
        return part.code.has_value();
    }
    if (part.type == QStringLiteral("mention")) {
        // A missing userId counts as 0 and fails, as does any negative id.
        return part.userId.value_or(0) > 0 && part.text.has_value();
    }
    return false;
}

// The rich content when it is version 1 with a "parts" array of at most 2000 valid parts.
std::optional<CircleCommentRichContentEntity> checkedCommentRichContent(const Json& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    try {
        auto rawParts = value.find("parts");
        // The raw size is tested before conversion, so an oversized list is turned away without
        // building its parts.
        if (rawParts == value.end() || !rawParts->is_array() ||
            rawParts->size() > std::size_t(CircleCommentEntity::maxParts)) {
            return std::nullopt;
        }
        CircleCommentRichContentEntity rich = CircleCommentRichContentEntity::fromJson(value);
        // One bad part rejects the whole rich content. An empty parts array passes, because all_of
        // is true for an empty range.
        if (rich.version != 1 || !std::all_of(rich.parts.begin(), rich.parts.end(), isValidCommentPart)) {
            return std::nullopt;
        }
        return rich;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

CircleCommentEntity CircleCommentEntity::fromJson(const Json& map) {
    // Runs outside the try blocks, so an exception raised here reaches the caller.
    CircleCommentEntity comment = JsonFields::read<CircleCommentEntity>(map);
    if (auto it = map.find("richContent"); it != map.end()) {
        comment.richContent = checkedCommentRichContent(*it);
    }
    if (auto it = map.find("images"); it != map.end() && it->is_array()) {
        // The limit counts raw elements, not successes: of 12 elements, the first nine are tried,
        // and if one of them fails, eight pictures result.
        const std::size_t count = std::min(it->size(), std::size_t(maxImages));
        for (std::size_t k = 0; k < count; ++k) {
            const Json& element = (*it)[k];
            if (!element.is_object()) {
                continue;
            }
            try {
                comment.images.append(CircleCommentImageEntity::fromJson(element));
            } catch (...) {
                // A picture that does not read is left out; the others keep their order.
            }
        }
    }
    return comment;
}
