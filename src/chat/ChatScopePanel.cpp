/*
 * Lays out the scope choices once, in the constructor, and reports a click through chosen(). The
 * ticks are fixed at that moment from the current folder passed in; a click changes neither them
 * nor any stored choice, so showing another choice takes a new panel. m_rows serves only the
 * lookup in row().
 */
#include "ChatScopePanel.h"
#include "ChatOverlayCard.h"

#include "ChatPageHelpers.h"

#include "app/ui/Dateline.h"
#include "app/ui/PanelRowButton.h"
#include "app/ui/Theme.h"

#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quillary {

ChatScopePanel::ChatScopePanel(const QList<Folder> &folders, std::optional<Folder> current, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("chatScopePanel"));
    giveOverlayCardShadow(this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 4, 0, 4);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    // Has no parent until setWidget() below passes it to the scroll area, which then owns it and
    // the rows in it.
    auto *content = new QWidget;
    content->setStyleSheet(QStringLiteral("background: transparent;"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 8);
    column->setSpacing(0);
    auto *headBox = new QVBoxLayout;
    headBox->setContentsMargins(18, 12, 18, 6);
    headBox->addWidget(new Dateline(QStringLiteral("Ask within"), Theme::muted, 11, content));
    column->addLayout(headBox);

    // Adds a row, marks it if it is the current choice and files it under its key for row(). The
    // folder is captured by value, so the click still has it after the constructor's arguments are
    // gone.
    auto addRow = [this, column, content](const QString &key, const QString &title, bool indent, bool chosenNow,
                                          std::optional<Folder> folder) {
        auto *row = new PanelRowButton(title, content);
        row->setIndent(indent);
        row->setTrailing(chosenNow ? QStringLiteral("✓") : QString());
        row->setHighlighted(chosenNow);
        connect(row, &QAbstractButton::clicked, this, [this, folder] { Q_EMIT chosen(folder); });
        m_rows.append({key, row});
        column->addWidget(row);
    };
    // The whole library is expressed as no folder: it is marked when current is empty, and a click
    // on it emits nullopt.
    addRow(QString(), QStringLiteral("Whole library"), false, !current, std::nullopt);
    auto *lineBox = new QVBoxLayout;
    lineBox->setContentsMargins(0, 4, 0, 4);
    auto *line = new QWidget(content);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1;").arg(Theme::line.name()));
    lineBox->addWidget(line);
    column->addLayout(lineBox);
    if (folders.isEmpty()) {
        auto *none = new QLabel(QStringLiteral("No folders yet"), content);
        none->setFont(Theme::displayFont(13));
        none->setContentsMargins(18, 10, 18, 10);
        none->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::muted.name()));
        column->addWidget(none);
    }
    // Compared by id, so a current folder whose name has changed since is still marked. If its id
    // is not in the list, no row is marked, not even "Whole library".
    for (const FolderTreeRow &tree : chatFolderRows(folders))
        addRow(tree.folder.id, tree.folder.name, tree.depth > 0, current && current->id == tree.folder.id, tree.folder);
    // The content is stretched to fill the scroll area, and this takes up the spare height so that
    // a short list stays at the top.
    column->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll);
}

QWidget *ChatScopePanel::row(const QString &folderId) const
{
    for (const auto &[id, widget] : m_rows)
        if (id == folderId)
            return widget;
    return nullptr;
}

void ChatScopePanel::paintEvent(QPaintEvent *)
{
    paintOverlayCard(this);
}

} // namespace quillary
