#pragma once

// A private X server (Xvfb, 24-bit, -noreset, no TCP) on a display number it picks itself, for
// whole-program tests and for the client side of a session. Ends with the object, and with the
// thread that made it should the test process die without unwinding.

#include <cstdint>
#include <string>
#include <sys/types.h>

class XvfbDisplay
{
public:
    struct Options
    {
        int width = 1280;
        int height = 1024;
    };

    XvfbDisplay();
    // Throws std::runtime_error when Xvfb does not accept clients within ~10 s.
    explicit XvfbDisplay(Options options);
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    // ":N", for DISPLAY.
    std::string display() const { return ":" + std::to_string(m_number); }
    int width() const { return m_options.width; }
    int height() const { return m_options.height; }

    void fillRoot(std::uint32_t rgb) const;
    std::uint32_t pixelAt(int x, int y) const;
    void screenshot(const std::string& path) const;

private:
    Options m_options;
    pid_t m_pid = -1;
    int m_number = -1;
};
