#pragma once

#include "api/ChatWebSource.h"

#include <QSet>
#include <QUrl>
#include <QWidget>

#include <functional>

class QPushButton;
class QVBoxLayout;

namespace quillary {

// An answer's web sources: a header that counts them and folds the block, one card per source
// (cited ones first, eight until the user asks for all), and a button that offers to save the
// ones not yet in the library. The folded flag is the model's; the block only asks.
class ChatWebSourceCards : public QWidget {
    Q_OBJECT
public:
    using UrlOpener = std::function<bool(const QUrl &)>;

    explicit ChatWebSourceCards(QWidget *parent = nullptr);
    void setSources(const QList<ChatWebSource> &sources, const QSet<qint64> &cited, bool collapsed);

    [[nodiscard]] QWidget *foldButton() const { return m_fold; }
    [[nodiscard]] QList<QWidget *> cards() const;
    // "Show n more" / "Show fewer" and "Save sources", when shown.
    [[nodiscard]] QPushButton *moreButton() const { return m_more; }
    [[nodiscard]] QPushButton *saveAllButton() const { return m_saveAll; }
    [[nodiscard]] bool showAll() const { return m_showAll; }

    // Opens a card's address; only web pages (http, https) ever reach the opener.
    static bool openSource(const ChatWebSource &source);
    // The desktop's browser by default; tests put their own.
    static void setUrlOpener(UrlOpener opener);

Q_SIGNALS:
    void toggleRequested();
    // chooseFolder: the user asked for the destination (Alt-click or the context menu).
    void saveOneRequested(const ChatWebSource &source, bool chooseFolder);
    void saveAllRequested();

private:
    void rebuild();

    QList<ChatWebSource> m_sources;
    QSet<qint64> m_cited;
    bool m_collapsed = true;
    bool m_showAll = false;
    bool m_built = false;
    QWidget *m_fold = nullptr;
    QVBoxLayout *m_column = nullptr;
    QPushButton *m_more = nullptr;
    QPushButton *m_saveAll = nullptr;
};

} // namespace quillary
