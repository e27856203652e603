#pragma once
// Answering the modal windows that a command opens, for the window tests (main window, site
// manager, site editor): Qt runs a modal window's loop inside the command, so the answer has to
// come from a timer while it runs.
//
// ModalDriver: each queued step runs on the next modal window that opens; a modal window that
// opens with no step left is recorded as unexpected and closed, so a stray message box fails the
// test instead of hanging it. ModalAnswer: one answer for the next modal window, nothing more.

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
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

class ModalAnswer
{
public:
    using Answer = std::function<void(QWidget* modal)>;

    explicit ModalAnswer(Answer answer);
    ~ModalAnswer();

    // True once the answer has run.
    bool answered() const { return m_answered; }

private:
    QTimer m_poll;
    Answer m_answer;
    bool m_answered = false;
};

// Clicks the modal window's button with this text ("OK", "Cancel"); closes it if there is none.
void ClickButton(QWidget* modal, const QString& text);

// What a message box showed (nothing for another kind of window).
struct SeenMessage
{
    QString caption, text;
    int icon = -1;
    QStringList buttons;
    QString defaultButton, escapeButton;
    QRect geometry;
    int labelWidth = 0;
};

SeenMessage inspectMessage(QWidget* modal);
// Reads a message box and presses the given standard button (NoButton: its default button).
SeenMessage readAndPress(QWidget* modal, int standardButton = 0);
