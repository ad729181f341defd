/*
 * Builds test fixtures for pictures in notes: a single-colour image encoded to bytes, and a
 * DocumentEditor that takes its images from a source the caller supplies. The editor starts with a
 * null document store, and its save and flush callbacks do nothing, so a test follows edits
 * through onLocalChange or the editor itself. The clock and bus go in as raw pointers.
 */
#pragma once

#include "editor/EditorDocumentStore.h"
#include "editor/DocumentEditor.h"
#include "editor/NoteImageAttachment.h"

#include <QBuffer>
#include <QImage>

#include <functional>
#include <memory>

namespace quillary::test {

// A plain picture of that size, encoded in format ("PNG", "BMP", ...).
inline QByteArray encodedPicture(int width, int height, const char *format = "PNG")
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(0x3B, 0x82, 0xF6));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // Opened before the save, because the encoder writes through this device into bytes.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// An editor without a local store whose images come from images (the development service).
inline std::unique_ptr<DocumentEditor> serviceImageEditor(const QString &markdown, std::shared_ptr<NoteImageSource> images,
                                                             Clock *clock, NotificationBus *bus,
                                                             std::function<void(const QString &)> onLocalChange = {})
{
    DocumentEditor::Inputs in;
    in.initial = markdown;
    in.onLocalChange = std::move(onLocalChange);
    in.onSave = [](const QString &) {};
    in.onFlush = [](const QString &, bool) {};
    DocumentEditor::Services services;
    services.clock = clock;
    services.bus = bus;
    services.store = std::shared_ptr<EditorDocumentStore>();
    services.images = std::move(images);
    return std::make_unique<DocumentEditor>(std::move(in), nullptr, services);
}

} // namespace quillary::test
