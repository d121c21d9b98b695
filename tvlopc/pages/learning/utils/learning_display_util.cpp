#include "pages/learning/utils/learning_display_util.h"

#include <algorithm>

Json learningFavoriteTogglePayload(qint64 targetId, const QString& targetType) {
    Json body = Json::object();
    body["targetType"] = JsonUtil::s(targetType);
    body["targetId"] = targetId;
    return body;
}

QString learningBookSummaryText(const std::optional<QString>& summary) {
    const QString text = summary.value_or(QString()).trimmed();
    return text.isEmpty() ? QStringLiteral("暂无简介~") : text;
}

QString learningArticleMetaText(const std::optional<QString>& first, const std::optional<QString>& second) {
    const QString a = first.value_or(QString()).trimmed();
    const QString b = second.value_or(QString()).trimmed();
    if (a.isEmpty() && b.isEmpty()) {
        return QStringLiteral("独立文章");
    }
    if (a.isEmpty()) {
        return b;
    }
    if (b.isEmpty()) {
        return a;
    }
    return a + QStringLiteral(" · ") + b;
}

std::optional<QString> learningFavoriteCoverUrl(const LearningFavoriteEntity& favorite) {
    if (favorite.targetType.value_or(QString()) != QLatin1String("book")) {
        return std::nullopt;
    }
    const QString url = favorite.coverUrl.value_or(QString()).trimmed();
    if (url.isEmpty()) {
        return std::nullopt;
    }
    return url;
}

std::optional<int> learningPagerJumpTarget(const QString& text, qint64 pageCount) {
    if (pageCount < 1) {
        return std::nullopt;
    }
    bool ok = false;
    const qint64 page = text.trimmed().toLongLong(&ok);
    if (!ok) {
        return std::nullopt;
    }
    return int(std::clamp<qint64>(page, 1, pageCount));
}

std::optional<QString> learningArticleUnlockTagText(bool locked, std::optional<qint64> unlockGold) {
    if (!locked) {
        return std::nullopt;
    }
    return QString::number(unlockGold.value_or(0)) + QStringLiteral("积分");
}

std::optional<QString> learningArticleUnlockBalanceHint(qint64 price, qint64 balance) {
    if (balance >= price) {
        return std::nullopt;
    }
    return QStringLiteral("积分不足，还差 %1 积分").arg(price - balance);
}

void learningApplyArticleUnlockedState(LearningArticleSummaryEntity& summary) {
    summary.locked = false;
    summary.unlocked = true;
}

bool learningApplyArticleUnlockedStateInSummaries(QList<LearningArticleSummaryEntity>& summaries, qint64 articleId) {
    bool changed = false;
    for (LearningArticleSummaryEntity& s : summaries) {
        if (s.id != articleId) {
            continue;
        }
        if (s.locked != false || s.unlocked != true) {
            changed = true;
        }
        learningApplyArticleUnlockedState(s);
    }
    return changed;
}

bool learningApplyArticleUnlockedStateInFavorites(QList<LearningFavoriteEntity>& favorites, qint64 articleId) {
    bool changed = false;
    for (LearningFavoriteEntity& f : favorites) {
        if (f.targetType.value_or(QString()) != QLatin1String("article") || f.targetId != articleId) {
            continue;
        }
        if (f.locked != false) {
            changed = true;
        }
        f.locked = false;
    }
    return changed;
}

bool learningApplyArticleUnlockedStateInHome(std::optional<LearningHomeEntity>& home, qint64 articleId) {
    if (!home || !home->latestSections) {
        return false;
    }
    bool changed = false;
    for (LearningSectionArticlesEntity& section : *home->latestSections) {
        if (section.articles && learningApplyArticleUnlockedStateInSummaries(*section.articles, articleId)) {
            changed = true;
        }
    }
    return changed;
}
