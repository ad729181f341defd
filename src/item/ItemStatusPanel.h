#pragma once

#include <QString>
#include <QWidget>

namespace quillary {

class ItemPageState;

// What the summary tab shows while there is no summary document, in the order of its tests.
struct ItemSummaryStatus {
    enum class Kind { liveSummary, adaptError, pendingSummary, transcript, notAdapted, progress, line, loading };
    Kind kind = Kind::line;
    QString text;
    bool textIsError = false;     // ink rather than muted
    bool startTranscription = false;
    bool adaptLink = false;
    bool tryAgain = false;
    bool operator==(const ItemSummaryStatus &) const = default;
};

ItemSummaryStatus itemSummaryStatus(const ItemPageState &page, bool botAvailable);

// The panel that shows an ItemSummaryStatus and forwards its buttons to the page.
class ItemStatusPanel : public QWidget {
    Q_OBJECT
public:
    explicit ItemStatusPanel(QWidget *parent = nullptr);
    void setStatus(const ItemSummaryStatus &status);

Q_SIGNALS:
    void startTranscriptionClicked();
    void adaptClicked();
    void tryAgainClicked();

private:
    void rebuild();
    ItemSummaryStatus m_status;
    bool m_built = false;
};

} // namespace quillary
