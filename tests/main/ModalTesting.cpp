/*
 * Watches the active modal window every 5 ms from timers that keep firing inside a modal window's
 * own loop. The driver remembers the windows it has handled, spends one queued step on each new
 * one and rejects those that find the queue empty. The message helpers copy a box's contents
 * before pressing anything, so the caller can still check them once the box is gone.
 */
#include "ModalTesting.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>

ModalDriver::ModalDriver()
{
    connect(&m_timer, &QTimer::timeout, this, &ModalDriver::poll);
    m_timer.start(5);
}

ModalDriver::~ModalDriver() = default;

void ModalDriver::poll()
{
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible())
        return;
    // A QPointer turns null when its window dies, so a later window at the same address still
    // counts as new.
    const bool seen = std::any_of(m_seen.begin(), m_seen.end(),
                                  [modal](const QPointer<QWidget>& w) { return w == modal; });
    if (seen)
        return;
    // Recorded before the step runs; otherwise the next poll would spend a second step on the same
    // window.
    m_seen.emplace_back(modal);
    if (m_steps.empty()) {
        QString text = modal->windowTitle();
        if (auto* box = qobject_cast<QMessageBox*>(modal))
            text += QStringLiteral(": ") + box->text();
        m_unexpected.push_back(text);
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
        return;
    }
    // Run the step from a timer of its own: a nested modal window that the step opens runs its
    // loop inside the step, and Qt does not fire the polling timer again while it is inside its
    // own handler.
    QPointer<QWidget> target(modal);
    // The step is moved into the lambda before its emptied queue entry is popped. It counts as
    // used even if the window is gone by the time the timer fires.
    QTimer::singleShot(0, this, [this, target, step = std::move(m_steps.front())] {
        if (target)
            step(target);
    });
    m_steps.pop_front();
}

SeenMessage inspectMessage(QWidget* modal)
{
    SeenMessage seen;
    auto* box = qobject_cast<QMessageBox*>(modal);
    // Another kind of window yields the defaults, with icon -1 and no texts.
    if (!box)
        return seen;
    seen.caption = box->windowTitle();
    seen.text = box->text();
    seen.icon = box->icon();
    for (QAbstractButton* b : box->buttons())
        seen.buttons << b->text();
    if (box->defaultButton())
        seen.defaultButton = box->defaultButton()->text();
    if (box->escapeButton())
        seen.escapeButton = box->escapeButton()->text();
    seen.geometry = box->geometry();
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
        seen.labelWidth = label->width();
    return seen;
}

SeenMessage readAndPress(QWidget* modal, int standardButton)
{
    const SeenMessage seen = inspectMessage(modal);
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (!box)
        return seen;
    QAbstractButton* press =
        standardButton ? box->button(static_cast<QMessageBox::StandardButton>(standardButton))
                       : box->defaultButton();
    // Null when the box lacks the requested button or has no default one; rejecting still ends its
    // loop.
    if (press)
        press->click();
    else
        box->reject();
    return seen;
}

ModalAnswer::ModalAnswer(Answer answer) : m_answer(std::move(answer))
{
    m_poll.setInterval(5);
    QObject::connect(&m_poll, &QTimer::timeout, [this] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || m_answered)
            return;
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
        // Works on a copy of the caption, so "&OK" matches "OK" and the button keeps its access
        // key.
        if (button->text().remove(QLatin1Char('&')) == text) {
            button->click();
            return;
        }
    }
    modal->close();
}
