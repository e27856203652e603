#pragma once

// Runs x-input-recorder on an X display: an invisible (input-only) window over the whole screen
// that holds the keyboard focus and writes one line per event to a file, flushed at once:
//   key <keycode> <keysym-name>        a key press (keysym of the key's first level)
//   button <n> <x> <y>                 a button press (4/5 wheel, 6/7 horizontal wheel)
// With Options::releases also "keyup <keycode> <keysym-name>" and "buttonup <n> <x> <y>";
// with Options::motion also "motion <x> <y>".

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

class InputRecorder
{
public:
    struct Options
    {
        bool releases = false;
        bool motion = false;
    };

    // Returns once the window is mapped and focused; throws std::runtime_error otherwise.
    InputRecorder(std::string display, std::string path);
    InputRecorder(std::string display, std::string path, Options options);
    ~InputRecorder();
    InputRecorder(const InputRecorder&) = delete;
    InputRecorder& operator=(const InputRecorder&) = delete;

    std::string path() const { return m_path; }
    // The lines recorded so far.
    std::vector<std::string> lines() const;
    // Waits until at least `count` lines are recorded; returns them (fewer after the timeout).
    std::vector<std::string> waitForLines(std::size_t count,
                                          std::chrono::milliseconds timeout) const;

private:
    std::string m_path;
    pid_t m_pid = -1;
};
