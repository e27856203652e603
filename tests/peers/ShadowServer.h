#pragma once

// A real RDP server for tests: FreeRDP's shadow server (freerdp-shadow-cli) serving a private
// Xvfb display, bound to 127.0.0.1 on a free port, with NLA against a generated user name and
// random password. Runs scripts/shadow-server.sh; everything it starts ends with the object,
// and with the test process even if that dies without unwinding.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class InputRecorder;

class ShadowServer
{
public:
    struct Options
    {
        int width = 1024;
        int height = 768;
        // false: TLS without NLA and without authentication.
        bool nla = true;
        // Empty: a fresh temporary directory, removed at the end. Set: that directory keeps the
        // server's certificate and credentials and, when still free, its port, so a second
        // server on the same directory is "the same server" to a client that remembered it.
        std::string stateDir;
    };

    ShadowServer();
    // Throws std::runtime_error when the server does not accept connections within ~15 s.
    explicit ShadowServer(Options options);
    ~ShadowServer();
    ShadowServer(const ShadowServer&) = delete;
    ShadowServer& operator=(const ShadowServer&) = delete;

    std::string host() const { return "127.0.0.1"; }
    int port() const { return m_port; }
    // The X display the server shows, ":N".
    std::string display() const;
    std::string user() const { return m_user; }
    std::string password() const { return m_password; }
    int width() const { return m_options.width; }
    int height() const { return m_options.height; }
    std::string stateDir() const { return m_dir; }
    // The PEM certificate the server presents now.
    std::string certificatePath() const;

    // Paints the served display's root window in one colour (0xRRGGBB).
    void fillRoot(std::uint32_t rgb) const;
    // The served display's pixel (0xRRGGBB), read straight from the X server.
    std::uint32_t pixelAt(int x, int y) const;
    // Saves the served display as an image file (any format ImageMagick's import writes).
    void screenshot(const std::string& path) const;

    // From now on the server presents a different certificate: the server restarts on the
    // same port with the same credentials (connected clients are dropped).
    void newCertificate();
    // Restarts the server process only (same display, port, certificate, credentials):
    // connected clients see the server go away.
    void restart();
    // Ends the server and its display now (the destructor does it otherwise).
    void stop();

    // Starts an X client on the served display that records key and button presses to `path`
    // (see InputRecorder.h). It takes the whole screen and the keyboard focus.
    std::unique_ptr<InputRecorder> startInputRecorder(const std::string& path) const;

private:
    void runScript(const std::vector<std::string>& args);
    void readEnvironment();

    Options m_options;
    std::string m_dir;
    bool m_ownsDir = false;
    bool m_running = false;
    int m_port = 0;
    int m_displayNumber = -1;
    std::string m_user;
    std::string m_password;
};
