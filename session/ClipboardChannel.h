#pragma once
// Unicode text over the clipboard channel (cliprdr) of one session.
// The GUI hands in the local clipboard's text (any thread; the worker announces it to the server
// in flush()) and gets the server's text through the callback, which runs on FreeRDP's channel
// thread and must only post. Text is fetched as soon as the server announces it, so a paste on
// this side needs no round trip; the server asks for ours when it pastes.
//
// What the server sends is bounded: one fetch is out at a time (later announcements only say
// what to fetch next), answers nobody asked for are dropped, and text above maxTextBytes is
// dropped rather than put on the local clipboard.

#include <QString>

#include <cstdint>
#include <functional>
#include <mutex>

struct _cliprdr_client_context;

class ClipboardChannel
{
public:
    // 16 MiB of UTF-16: eight million characters, far beyond any text a person copies, and small
    // enough that the copies on its way to the local clipboard stay harmless.
    static constexpr std::uint32_t maxTextBytes = 16 * 1024 * 1024;

    using RemoteText = std::function<void(const QString&)>;
    explicit ClipboardChannel(RemoteText onRemoteText);

    // Any thread. An empty text offers nothing.
    void setLocalText(const QString& text);

    // Channel thread: ChannelConnected / ChannelDisconnected of "cliprdr".
    void attach(_cliprdr_client_context* channel);
    void detach();

    // Worker thread: announces a local text the server has not been told of.
    void flush();

private:
    struct Callbacks;
    void announce(_cliprdr_client_context* channel);
    // Sends the request for the server's text; lock holds m_mutex and is released.
    unsigned requestText(_cliprdr_client_context* channel, std::unique_lock<std::mutex>& lock);

    const RemoteText m_onRemoteText;
    std::mutex m_mutex;
    _cliprdr_client_context* m_channel = nullptr;
    bool m_ready = false; // the server's monitor is ready: formats may be announced
    bool m_unannounced = false;
    QString m_local;
    // The server's announcements: how many so far, whether the latest has text, and the fetch.
    std::uint64_t m_generation = 0;
    bool m_latestHasText = false;
    bool m_fetching = false;
    std::uint64_t m_requestedGeneration = 0;
};
