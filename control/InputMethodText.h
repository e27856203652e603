#pragma once
// Private to the control: text that the local input method commits, as RDP Unicode input (GUI
// thread).
//
// Keys go to the server as scancodes, so that its own layout, shortcuts and input method apply.
// What a local input method composes (Chinese from pinyin, an emoji from a picker) has no key
// on the server's keyboard: it goes as text instead, one press and release per UTF-16 code unit,
// and so arrives as typed whatever the server's layout. Text still being composed (preedit)
// stays here.

#include "InputEvent.h"

#include <QString>

#include <cstdint>
#include <vector>

class InputMethodText
{
public:
    // A key went to the server as its scancode and produced `text` here. While the key is held,
    // the same text committed for it is the key's own, already typed on the server.
    void keyPressed(std::uint32_t scancode, const QString& text);
    void keyReleased(std::uint32_t scancode);
    // The events for committed text: a press and a release per UTF-16 code unit, in order
    // (a character outside the BMP is its two surrogates); none for the held key's own text.
    std::vector<InputEvent> commit(const QString& text);
    void reset();

private:
    std::uint32_t m_heldKey = 0;
    QString m_heldText;
};
