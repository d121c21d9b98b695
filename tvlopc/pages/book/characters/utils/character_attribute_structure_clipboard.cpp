/*
 * Moves attribute names between characters through the system clipboard as text, a header line
 * followed by one name per line. Copying takes the names out of the attributes, normalises them
 * and writes the encoded text. Reading checks the header and normalises again, so names changed by
 * hand in between still come back trimmed and unique.
 */
#include "pages/book/characters/utils/character_attribute_structure_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <stdexcept>

namespace {

QClipboard* systemClipboard() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    // A missing clipboard becomes an exception, which keeps it apart from a clipboard that merely
    // holds no structure.
    if (!clipboard) {
        throw std::runtime_error("clipboard unavailable");
    }
    return clipboard;
}

} // namespace

QStringList CharacterAttributeStructureClipboard::_normalizeNames(const QStringList& names) {
    QStringList out;
    for (const QString& name : names) {
        const QString trimmed = name.trimmed();
        // Comparing after the trim makes "Age" and " Age " one entry, at the place of the first;
        // case counts, so "age" would stay beside it.
        if (!trimmed.isEmpty() && !out.contains(trimmed)) {
            out.append(trimmed);
        }
    }
    return out;
}

QString CharacterAttributeStructureClipboard::_encodeNames(const QStringList& names) {
    return (QStringList{QString::fromUtf8(header)} + names).join(QLatin1Char('\n'));
}

QStringList CharacterAttributeStructureClipboard::attributeNames(const QList<Json>& attributes) {
    QStringList names;
    for (const Json& attribute : attributes) {
        auto it = attribute.find("name");
        // A missing or null name becomes an empty string, which _normalizeNames then drops.
        names.append(it == attribute.end() || it->is_null() ? QString() : JsonConvert::textForm(*it));
    }
    return _normalizeNames(names);
}

QStringList CharacterAttributeStructureClipboard::missingAttributeNames(const QStringList& existing,
                                                                        const QStringList& incoming) {
    const QStringList have = _normalizeNames(existing);
    QStringList missing;
    // Existing {"Age"} and incoming {" Age", "Job", "Job "} give {"Job"}.
    for (const QString& name : _normalizeNames(incoming)) {
        if (!have.contains(name)) {
            missing.append(name);
        }
    }
    return missing;
}

std::optional<QStringList>
CharacterAttributeStructureClipboard::decodeAttributeNames(const std::optional<QString>& text) {
    if (!text || text->trimmed().isEmpty()) {
        return std::nullopt;
    }
    QString unified = *text;
    // CRLF goes first, so that it becomes one line break and not two.
    unified.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    unified.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = unified.split(QLatin1Char('\n'));
    if (lines.first().trimmed() != QString::fromUtf8(header)) {
        return std::nullopt;
    }
    lines.removeFirst();
    // A header with no names below it gives an empty list, which is distinct from nullopt for a
    // text that is no structure.
    return _normalizeNames(lines);
}

QCoro::Task<int> CharacterAttributeStructureClipboard::copyAttributes(QList<Json> attributes) {
    const QStringList names = attributeNames(attributes);
    // Leaves before the clipboard is touched, so an empty list neither overwrites its content nor
    // throws.
    if (names.isEmpty()) {
        co_return 0;
    }
    systemClipboard()->setText(_encodeNames(names));
    co_return static_cast<int>(names.size());
}

QCoro::Task<std::optional<QStringList>> CharacterAttributeStructureClipboard::readAttributeNames() {
    const QMimeData* data = systemClipboard()->mimeData();
    if (!data || !data->hasText()) {
        co_return std::nullopt;
    }
    const std::optional<QString> text = data->text();
    co_return decodeAttributeNames(text);
}
