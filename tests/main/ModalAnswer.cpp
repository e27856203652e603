/*
 * Polls every 5 ms until a visible modal window exists, then hands it to the callback exactly
 * once; the helper finds a button by its caption.
 */
#include "ModalAnswer.h"

#include <QAbstractButton>
#include <QApplication>

ModalAnswer::ModalAnswer(Answer answer) : m_answer(std::move(answer))
{
    m_poll.setInterval(5);
    QObject::connect(&m_poll, &QTimer::timeout, [this] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || m_answered)
            return;
        // Set before the call, so an event loop nested in the answer cannot start it again.
        m_answered = true;
        m_poll.stop();
        m_answer(modal);
    });
    m_poll.start();
}

ModalAnswer::~ModalAnswer()
{
    m_poll.stop();
}

void ClickButton(QWidget* modal, const QString& text)
{
    for (auto* button : modal->findChildren<QAbstractButton*>()) {
        if (button->text().remove(QLatin1Char('&')) == text) {
            button->click();
            return;
        }
    }
    modal->close();
}
