#pragma once
// Answers the next modal window that a command opens: once Qt's modal stack holds a window, the
// answer runs with it (inspect it, then close it). The command itself runs the nested loop.

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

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
