#pragma once

#include "api/ChatWebSource.h"

#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

class QPushButton;
class QVBoxLayout;

namespace quillary {

// An answer's web sources: a header that counts them and folds the block, one card per source
// (cited ones first, eight until the user asks for all), and a button that offers to save the
// ones not yet in the library. The folded flag is the model's; the block only asks. Folding,
// unfolding and showing more or fewer cards ease over 0.16 s, unless motion is reduced.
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
    // The chevron's turn in degrees: -90 (to the trailing side) while folded, 0 when open.
    [[nodiscard]] qreal chevronAngle() const;
    // Whether a fold, an unfold or a change of the shown cards is still easing.
    [[nodiscard]] bool isMoving() const { return m_motion != nullptr; }

    [[nodiscard]] bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool reduce) { m_reduceMotion = reduce; }

    // Opens a card's address; only web pages (http, https) ever reach the opener.
    static bool openSource(const ChatWebSource &source);
    // The desktop's browser by default; tests put their own.
    static void setUrlOpener(UrlOpener opener);

Q_SIGNALS:
    void toggleRequested();
    // chooseFolder: the user asked for the destination (Alt-click or the context menu).
    void saveOneRequested(const ChatWebSource &source, bool chooseFolder);
    void saveAllRequested();

protected:
    void hideEvent(QHideEvent *event) override;

private:
    void rebuild();
    // Rebuilds for the new state, easing the height (and the fold's cards in or out).
    void rebuildMoving(bool folding);
    // Ends a running ease at its end state.
    void settle();

    QList<ChatWebSource> m_sources;
    QSet<qint64> m_cited;
    bool m_collapsed = true;
    bool m_showAll = false;
    bool m_built = false;
    bool m_reduceMotion = false;
    QWidget *m_fold = nullptr;
    QVBoxLayout *m_column = nullptr;
    // The cards and the button for more, under the header; null while folded.
    QWidget *m_body = nullptr;
    QPointer<QVariantAnimation> m_motion;
    QPointer<QWidget> m_leaving;
    QPushButton *m_more = nullptr;
    QPushButton *m_saveAll = nullptr;
};

} // namespace quillary
