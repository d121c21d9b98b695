#pragma once
// Helpers of the input tests: hand-placed layouts, the engine's input console lines, the
// links handed to the desktop, and the view callbacks of the gesture handler.
#include "controller_kit.h"
#include "mindmap_engine/src/interaction/gesture_handler.h"
#include "mindmap_engine/src/utils/url_opener.h"

#include <QRectF>
#include <QStringList>
#include <initializer_list>
#include <utility>

namespace mindmap::test {

inline LayoutMapPtr placed(std::initializer_list<std::pair<QString, QRectF>> boxes) {
    auto map = std::make_shared<LayoutMap>();
    for (const auto& [id, box] : boxes)
        map->insert(id, NodeLayout{box.topLeft(), box.size()});
    return map;
}

// root on the left; a over b 16 apart; a1 right of a; c below.
inline LayoutMapPtr stackedLayouts() {
    return placed({{"root", {0, 0, 100, 40}},
                   {"a", {200, -100, 80, 30}},
                   {"a1", {400, -100, 80, 30}},
                   {"b", {200, -54, 80, 30}},
                   {"c", {200, 100, 80, 30}}});
}

// The lines of the engine's input category for as long as it lives.
class InputLogLines {
public:
    InputLogLines() {
        lines().clear();
        _previous = qInstallMessageHandler(&InputLogLines::handle);
    }
    ~InputLogLines() { qInstallMessageHandler(_previous); }
    QStringList all() const { return lines(); }
    int count(const QString& prefix) const {
        int n = 0;
        for (const QString& line : lines())
            n += line.startsWith(prefix) ? 1 : 0;
        return n;
    }

private:
    static void handle(QtMsgType, const QMessageLogContext& context, const QString& message) {
        if (context.category && QByteArray(context.category) == "tavlio.mindmap.input")
            lines() << message;
    }
    static QStringList& lines() {
        static QStringList l;
        return l;
    }
    QtMessageHandler _previous = nullptr;
};

// Records what would have reached the desktop; the desktop itself is never asked.
class OpenedLinks {
public:
    OpenedLinks() {
        setExternalUrlOpener([this](const QUrl& url) {
            urls << url.toString(QUrl::FullyEncoded);
            return true;
        });
    }
    ~OpenedLinks() { setExternalUrlOpener({}); }
    QStringList urls;
};

struct ViewCalls {
    QStringList edits; // "id emit" or "id noemit"
    QStringList summaryEdits;
    QStringList arrowEdits;
    std::vector<std::optional<QRectF>> rects;
    QStringList menus;
    int emptyTaps = 0;

    GestureHandler::Callbacks callbacks() {
        return {
            [this](const QString& id, bool emit) { edits << id + (emit ? " emit" : " noemit"); },
            [this](const QString& id) { summaryEdits << id; },
            [this](const QString& id) { arrowEdits << id; },
            [this](std::optional<QRectF> rect) { rects.push_back(rect); },
            [this](const QString& id, QPointF) { menus << id; },
            [this] { ++emptyTaps; },
        };
    }
};

} // namespace mindmap::test
