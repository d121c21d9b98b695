#pragma once
// Picking local images for a node. No picker is offered on this platform: the answer is
// always an empty list.
#include <QCoro/QCoroTask>
#include <QStringList>

namespace mindmap {

QCoro::Task<QStringList> pickLocalImages();

} // namespace mindmap
