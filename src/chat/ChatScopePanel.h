#pragma once

#include "api/Folder.h"

#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace quillary {

// The panel in which the user limits the chat to one folder or the whole library: "Whole
// library" and the folder tree, the current choice marked (by id). It only reports the choice.
class ChatScopePanel : public QWidget {
    Q_OBJECT
public:
    ChatScopePanel(const QList<Folder> &folders, std::optional<Folder> current, QWidget *parent = nullptr);
    // The row of a folder ("" for the whole library).
    [[nodiscard]] QWidget *row(const QString &folderId) const;

Q_SIGNALS:
    void chosen(const std::optional<Folder> &folder);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QList<QPair<QString, QWidget *>> m_rows;
};

} // namespace quillary
