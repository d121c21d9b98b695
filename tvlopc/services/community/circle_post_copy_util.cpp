/*
 * Falls through trimmed candidates for a post's texts, so a title of blanks counts as missing;
 * displayTitle ends on bodyText and, when that is empty too, on the untitled constant.
 */
#include "services/community/circle_post_copy_util.h"

QString CirclePostCopyUtil::displayTitle(const CirclePostEntity& post) {
    const QString title = post.title.value_or(QString()).trimmed();
    if (!title.isEmpty()) {
        return title;
    }
    if (post.pointsUnlock != true) {
        const QString summary = post.summary.value_or(QString()).trimmed();
        if (!summary.isEmpty()) {
            return summary;
        }
    }
    const QString body = bodyText(post);
    return body.isEmpty() ? QString::fromUtf8(untitled) : body;
}

QString CirclePostCopyUtil::bodyText(const CirclePostEntity& post) { return post.visibleContent().trimmed(); }
