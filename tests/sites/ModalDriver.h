#pragma once
// Drives modal windows from inside their own event loops: each queued step runs on the next modal
// window that opens. A modal window that opens with no step left is recorded as unexpected and
// closed, so a stray message box fails the test instead of hanging it.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <functional>
#include <vector>

class QMessageBox;

class ModalDriver : public QObject
{
public:
    using Step = std::function<void(QWidget*)>;

    ModalDriver();
    ~ModalDriver() override;

    void then(Step step) { m_steps.push_back(std::move(step)); }
    // Steps not yet used; a test expecting a modal window that never opened sees them here.
    std::size_t pendingSteps() const { return m_steps.size(); }
    // Captions and texts of windows that opened when no step was queued.
    const std::vector<QString>& unexpected() const { return m_unexpected; }

private:
    void poll();

    QTimer m_timer;
    std::deque<Step> m_steps;
    std::vector<QPointer<QWidget>> m_seen;
    std::vector<QString> m_unexpected;
};

// What a message box showed.
struct SeenMessage
{
    QString caption, text;
    int icon = -1;
    QStringList buttons;
    QString defaultButton, escapeButton;
};

// Reads a message box and presses the given standard button (NoButton: its default button).
SeenMessage readAndPress(QWidget* modal, int standardButton = 0);
