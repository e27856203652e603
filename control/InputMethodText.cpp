#include "InputMethodText.h"

void InputMethodText::keyPressed(std::uint32_t scancode, const QString& text)
{
    m_heldKey = scancode;
    m_heldText = text;
}

void InputMethodText::keyReleased(std::uint32_t scancode)
{
    if (scancode == m_heldKey)
        reset();
}

void InputMethodText::reset()
{
    m_heldKey = 0;
    m_heldText.clear();
}

std::vector<InputEvent> InputMethodText::commit(const QString& text)
{
    // Some input methods let a key through and commit its character as well; the server has
    // it from the scancode already. Only once: a second commit of it is the user's.
    if (!m_heldText.isEmpty() && text == m_heldText) {
        m_heldText.clear();
        return {};
    }
    std::vector<InputEvent> events;
    events.reserve(static_cast<std::size_t>(text.size()) * 2);
    for (const QChar unit : text) {
        InputEvent event;
        event.kind = InputEvent::Kind::Unicode;
        event.unicode = unit.unicode();
        event.down = true;
        events.push_back(event);
        event.down = false;
        events.push_back(event);
    }
    return events;
}
