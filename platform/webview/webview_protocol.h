#pragma once
// What the writer's program and the web-view program say to each other: one JSON object per
// line, UTF-8. The writer's program sends commands on the child's standard input; the child
// reports on its standard output. Both sides refuse a line longer than maxLineBytes.
//
// Commands ("op"):  agent {name} · load {url} · stop · close · answer {id, allow}
// Reports ("ev"):   ready {title, width, height} · navigate {id, url} ·
//                   loaded {ok, url} · url {url} · closed
// A navigate report waits for its answer before the page goes on; no answer blocks it.
#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <optional>

namespace WebviewProtocol {
inline constexpr qsizetype maxLineBytes = 64 * 1024;
inline constexpr const char* programName = "tavlio-webview";

// The command line of the child.
inline constexpr const char* titleOption = "--title";
inline constexpr const char* widthOption = "--width";
inline constexpr const char* heightOption = "--height";
inline constexpr const char* folderOption = "--data-folder";
// Shown in the window in place of the engine's own page when the page cannot be reached.
inline constexpr const char* failureOption = "--failure-text";

inline QByteArray line(const QJsonObject& message) {
    return QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n';
}

// A line without its end, read back; nullopt for anything that is not one JSON object.
inline std::optional<QJsonObject> parse(QByteArrayView text) {
    if (text.size() > maxLineBytes) {
        return std::nullopt;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        return std::nullopt;
    }
    return doc.object();
}
} // namespace WebviewProtocol
