#pragma once
// The texts shown or copied for a post: its display title and its readable body.
#include "entity/circle/circle_post_entity.h"

#include <QString>

class CirclePostCopyUtil {
public:
    static constexpr const char* untitled = "无标题帖子";
    // The title; else (not for points-unlock posts) the summary; else the readable text.
    static QString displayTitle(const CirclePostEntity& post);
    // The readable text trimmed: a locked points-unlock post yields only its preview.
    static QString bodyText(const CirclePostEntity& post);
};
