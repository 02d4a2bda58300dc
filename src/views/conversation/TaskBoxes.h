#pragma once

#include <QTextFormat>

class QMimeData;
class QTextCursor;
class QTextDocument;

// The box of a task list item ("- [ ] todo", "- [x] done"), drawn as a symbol in the text's
// colour instead of the text layout's own marker. It is an object character at the start of the
// item: in a bulleted list it takes no room and hangs where the bullet would be, so the item
// lays out as any other; after a number it takes the room of its box.
namespace markdown::taskbox {

inline constexpr int objectType = QTextFormat::UserObject + 0x71;
inline constexpr int checkedProperty = QTextFormat::UserProperty + 0x71;
inline constexpr int hangingProperty = QTextFormat::UserProperty + 0x72;
inline constexpr int colorProperty = QTextFormat::UserProperty + 0x73;

// Makes the document's layout draw the boxes (once per layout; a later call does nothing).
void install(QTextDocument *document);

// The format of a box in text of the given format.
QTextCharFormat format(const QTextCharFormat &text, bool checked, bool hanging);

// Whether the character at the position is a box, and its state.
bool isBox(const QTextDocument *document, int position, bool *checked = nullptr);

// The side of the drawn box and the room between it and the text, for a font.
int boxSide(const QFont &font);
int boxGap(const QFont &font);

// What a copy of the selection holds when it takes in a box: the text without the boxes, each
// item marked done or open where the format can say so. Null when no box is selected.
QMimeData *mimeDataFor(const QTextCursor &selection);

} // namespace markdown::taskbox
