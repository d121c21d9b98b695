#pragma once
// A searchable single-choice list of characters. The caller says which character is selected
// and which one the relation's other side already holds (shown faded, not choosable) and gets
// the clicked character; the panel itself keeps only its search text.
#include "entity/character/book_character_entity.h"

#include <QColor>
#include <QList>
#include <QWidget>
#include <functional>

class QLineEdit;
class QVBoxLayout;
class MouseHover;

class BookCharacterSelectorPanel : public QWidget {
    Q_OBJECT
public:
    using OnSelect = std::function<void(const BookCharacterEntity&)>;

    BookCharacterSelectorPanel(QList<BookCharacterEntity> characters, QString selectedId, QString otherId,
                               OnSelect onSelect, QWidget* parent = nullptr);
    // New inputs from the caller; the search text stays.
    void setInputs(QList<BookCharacterEntity> characters, QString selectedId, QString otherId);

    QLineEdit* searchField() const { return _search; }
    // The characters shown: the caller's list, or those matching the search text.
    QList<BookCharacterEntity> _filteredCharacters() const;
    // The rows shown, in order (one per filtered character).
    QList<MouseHover*> rows() const { return _rows; }
    MouseHover* clearButton() const { return _clear; }

    // "别名：" and the first three enabled aliases other than the name, "" without any.
    static QString aliasLine(const BookCharacterEntity& character);
    static QColor _parseColor(const QString& text);

protected:
    void showEvent(QShowEvent*) override;

private:
    void rebuildList();
    MouseHover* _characterItem(const BookCharacterEntity& character, bool dividerBelow);

    QList<BookCharacterEntity> _characters;
    QString _selectedId;
    QString _otherId;
    OnSelect _onSelect;
    QLineEdit* _search = nullptr;
    MouseHover* _clear = nullptr;
    QWidget* _clearGap = nullptr;
    QWidget* _body = nullptr;
    QVBoxLayout* _bodyLayout = nullptr;
    QList<MouseHover*> _rows;
};
