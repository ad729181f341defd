/*
 * Turns a library item into a Markdown file on disk. The item is first reduced to a title and a
 * body, and an empty body ends the export with a beep. Otherwise a window-modal save dialog opens
 * and control returns before a path is chosen. The write runs later, from the dialog's signal, and
 * a failure comes back as text for a message box.
 */
#include "item/ItemMarkdownExport.h"

#include "api/LibraryItemDisplay.h"
#include "item/ItemPageRules.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QSaveFile>

namespace quillary {

std::optional<ItemMarkdownExport> ItemMarkdownExport::of(const LibraryItem &item, const std::optional<QString> &noteMarkdown)
{
    // A notes item without a loaded note yields an empty body, with no fallback to its default
    // output.
    const QString body = isNotesItem(item) ? noteMarkdown.value_or(QString()) : item.defaultOutputMd.value_or(QString());
    if (body.isEmpty())
        return std::nullopt;
    return ItemMarkdownExport{displayTitle(item), body};
}

QString ItemMarkdownExport::proposedFileName() const
{
    QString name = title;
    // A slash would act as a directory separator in the proposed path: "A/B" becomes "A-B.md".
    name.replace(u'/', u'-');
    return name + QStringLiteral(".md");
}

QString ItemMarkdownExport::fileText() const
{
    return QStringLiteral("# ") + title + QStringLiteral("\n\n") + body;
}

std::optional<QString> ItemMarkdownExport::writeTo(const QString &path) const
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("Couldn't save the Markdown file: %1").arg(file.errorString());
    const QByteArray bytes = fileText().toUtf8();
    if (file.write(bytes) != bytes.size()) {
        // Read the reason first, since cancelWriting() replaces the error string with its own.
        const QString reason = file.errorString();
        file.cancelWriting();
        return QStringLiteral("Couldn't save the Markdown file: %1").arg(reason);
    }
    // The target path gets the new content only here; until then an existing file stays untouched.
    if (!file.commit())
        return QStringLiteral("Couldn't save the Markdown file: %1").arg(file.errorString());
    return std::nullopt;
}

void exportItemMarkdown(QWidget *parent, const LibraryItem &item, const std::optional<QString> &noteMarkdown)
{
    const std::optional<ItemMarkdownExport> exported = ItemMarkdownExport::of(item, noteMarkdown);
    if (!exported || !parent) {
        QApplication::beep();
        return;
    }
    // The dialog works on a copy, so later changes to the page do not reach the file.
    auto *dialog = new QFileDialog(parent->window(), QString(), QDir::home().filePath(exported->proposedFileName()),
                                   QStringLiteral("Markdown (*.md)"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setDefaultSuffix(QStringLiteral("md"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    QPointer<QWidget> owner(parent->window());
    // open() returns at once, so the handler must own its data rather than refer to the local
    // optional.
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [copy = *exported, owner](const QString &path) {
        if (path.isEmpty())
            return;
        if (const auto failure = copy.writeTo(path))
            QMessageBox::warning(owner, QStringLiteral("Export"), *failure);
    });
    dialog->open();
}

} // namespace quillary
