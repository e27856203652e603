#pragma once
// Unicode text over the clipboard channel (cliprdr) of one session.
// The GUI hands in the local clipboard's text (any thread; the worker announces it to the server
// in flush()) and gets the server's text through the callback, which runs on FreeRDP's channel
// thread and must only post. Text is fetched as soon as the server announces it, so a paste on
// this side needs no round trip; the server asks for ours when it pastes.

#include <QString>

#include <functional>
#include <mutex>

struct _cliprdr_client_context;

class ClipboardChannel
{
public:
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

    const RemoteText m_onRemoteText;
    std::mutex m_mutex;
    _cliprdr_client_context* m_channel = nullptr;
    bool m_ready = false; // the server's monitor is ready: formats may be announced
    bool m_unannounced = false;
    QString m_local;
};
