#pragma once

#include <QLineEdit>

#include <functional>

namespace quillary {

// A single-line form field: no border, no background and no focus ring, in the display face
// at the given size. Return runs onSubmit (and goes no further, so a field without one does
// nothing). The desktop offers no form autofill here; the kind sets the echo mode and the
// input hints that tell input methods what the field holds.
class AutofillField : public QLineEdit {
    Q_OBJECT
public:
    enum class Kind { username, password, newPassword };

    AutofillField(Kind kind, const QString &placeholder, qreal fontSize, QWidget *parent = nullptr);

    [[nodiscard]] Kind kind() const { return m_kind; }

    void setOnSubmit(std::function<void()> onSubmit) { m_onSubmit = std::move(onSubmit); }
    // Applied to every text the user types or pastes before it is kept; the cursor stays
    // after the same kept characters.
    void setInputFilter(std::function<QString(const QString &)> filter) { m_filter = std::move(filter); }

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void applyFilter(const QString &text);

    Kind m_kind;
    std::function<void()> m_onSubmit;
    std::function<QString(const QString &)> m_filter;
};

} // namespace quillary
