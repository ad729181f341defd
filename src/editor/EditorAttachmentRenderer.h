#pragma once

#include "markdown/MDAttributes.h"

#include <QObject>
#include <QTextObjectInterface>

#include <memory>
#include <unordered_map>
#include <vector>

class QPainter;
class QTextDocument;

namespace quillary {

class MDTableAttachment;
class NoteImageAttachment;
struct NoteImageSource;

// The drawn pieces of the editor text: the inline objects behind attachment characters
// (divider rule, to-do box, image, table picture) and the shading behind code blocks and the
// bar beside quotes. One per text view; it keeps the image attachment of each image
// character, so that an image fetches once however often its paragraph is laid out, moved,
// cut and pasted, or brought back by undo.
class EditorAttachmentRenderer : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    static constexpr qreal kDividerHeight = 17;
    static constexpr qreal kTodoBoxSide = 15;

    explicit EditorAttachmentRenderer(std::shared_ptr<NoteImageSource> images, QObject *parent = nullptr);
    ~EditorAttachmentRenderer() override;

    QSizeF intrinsicSize(QTextDocument *document, int posInDocument, const QTextFormat &format) override;
    void drawObject(QPainter *painter, const QRectF &rect, QTextDocument *document, int posInDocument,
                    const QTextFormat &format) override;

    // The image attachment standing for an image character, made (and fetching) on first use.
    [[nodiscard]] std::shared_ptr<NoteImageAttachment> imageAttachment(const std::shared_ptr<const MDAttachment> &attachment);
    // The layout companion of a table character, made on first use and kept while the
    // character's attachment is in the text (see forgetTablesExcept).
    [[nodiscard]] std::shared_ptr<MDTableAttachment> tableAttachment(const std::shared_ptr<const MDAttachment> &attachment);
    // Drops the companions of tables that are no longer in the text.
    void forgetTablesExcept(std::vector<const MDAttachment *> present);
    [[nodiscard]] size_t tablesKept() const { return m_tables.size(); }

    // Code shading and quote bars of the paragraphs that meet [top, bottom) in document
    // coordinates; painter is translated so that document coordinates are its own.
    static void paintBlockBackgrounds(QPainter &painter, QTextDocument *document, qreal top, qreal bottom,
                                      qreal columnX, qreal columnWidth);
    static void drawTodoBox(QPainter &painter, bool checked, const QRectF &rect);

private:
    struct ImageEntry {
        std::shared_ptr<const MDAttachment> key;
        std::shared_ptr<NoteImageAttachment> image;
    };
    static qreal availableWidth(QTextDocument *document, int posInDocument);

    std::shared_ptr<NoteImageSource> m_images;
    std::unordered_map<const MDAttachment *, ImageEntry> m_imageEntries;
    std::unordered_map<const MDAttachment *, std::shared_ptr<MDTableAttachment>> m_tables;
};

} // namespace quillary
