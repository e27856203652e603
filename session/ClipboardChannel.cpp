#include "ClipboardChannel.h"

#include "SessionLog.h"

#include <freerdp/client/cliprdr.h>
#include <winpr/user.h>

#include <algorithm>
#include <cstring>
#include <vector>

// FreeRDP's callbacks (channel thread); the channel's `custom` points at us.
struct ClipboardChannel::Callbacks
{
    static ClipboardChannel& of(CliprdrClientContext* channel)
    {
        return *static_cast<ClipboardChannel*>(channel->custom);
    }

    static UINT monitorReady(CliprdrClientContext* channel, const CLIPRDR_MONITOR_READY*)
    {
        CLIPRDR_GENERAL_CAPABILITY_SET general{};
        general.capabilitySetType = CB_CAPSTYPE_GENERAL;
        general.capabilitySetLength = CB_CAPSTYPE_GENERAL_LEN;
        general.version = CB_CAPS_VERSION_2;
        CLIPRDR_CAPABILITIES caps{};
        caps.cCapabilitiesSets = 1;
        caps.capabilitySets = reinterpret_cast<CLIPRDR_CAPABILITY_SET*>(&general);
        if (const UINT rc = channel->ClientCapabilities(channel, &caps); rc != CHANNEL_RC_OK)
            return rc;
        ClipboardChannel& self = of(channel);
        {
            std::lock_guard lock(self.m_mutex);
            self.m_ready = true;
        }
        // The protocol wants a format list after the capabilities, even an empty one.
        self.announce(channel);
        return CHANNEL_RC_OK;
    }

    static UINT serverCapabilities(CliprdrClientContext*, const CLIPRDR_CAPABILITIES*)
    {
        return CHANNEL_RC_OK;
    }

    static UINT serverFormatList(CliprdrClientContext* channel, const CLIPRDR_FORMAT_LIST* list)
    {
        CLIPRDR_FORMAT_LIST_RESPONSE response{};
        response.msgType = CB_FORMAT_LIST_RESPONSE;
        response.msgFlags = CB_RESPONSE_OK;
        if (const UINT rc = channel->ClientFormatListResponse(channel, &response);
            rc != CHANNEL_RC_OK)
            return rc;
        const CLIPRDR_FORMAT* begin = list->formats;
        const CLIPRDR_FORMAT* end = begin ? begin + list->numFormats : begin;
        const bool hasText = std::any_of(
            begin, end, [](const CLIPRDR_FORMAT& f) { return f.formatId == CF_UNICODETEXT; });
        ClipboardChannel& self = of(channel);
        std::unique_lock lock(self.m_mutex);
        // The latest announcement wins. While a fetch is out, later ones only say what to fetch
        // once it is answered: one request at a time, however fast the server announces.
        ++self.m_generation;
        self.m_latestHasText = hasText;
        if (!hasText || self.m_fetching)
            return CHANNEL_RC_OK;
        return self.requestText(channel, lock);
    }

    static UINT serverFormatListResponse(CliprdrClientContext*, const CLIPRDR_FORMAT_LIST_RESPONSE*)
    {
        return CHANNEL_RC_OK;
    }

    static UINT serverFormatDataRequest(CliprdrClientContext* channel,
                                        const CLIPRDR_FORMAT_DATA_REQUEST* request)
    {
        CLIPRDR_FORMAT_DATA_RESPONSE response{};
        response.msgType = CB_FORMAT_DATA_RESPONSE;
        QString text;
        {
            ClipboardChannel& self = of(channel);
            std::lock_guard lock(self.m_mutex);
            text = self.m_local;
        }
        // UTF-16LE with its terminating null, as CF_UNICODETEXT is on Windows.
        std::vector<BYTE> data;
        if (request->requestedFormatId == CF_UNICODETEXT && !text.isEmpty()) {
            for (const QChar c : text) {
                data.push_back(static_cast<BYTE>(c.unicode() & 0xFF));
                data.push_back(static_cast<BYTE>(c.unicode() >> 8));
            }
            data.push_back(0);
            data.push_back(0);
            response.msgFlags = CB_RESPONSE_OK;
            response.dataLen = static_cast<UINT32>(data.size());
            response.requestedFormatData = data.data();
        } else {
            response.msgFlags = CB_RESPONSE_FAIL;
        }
        return channel->ClientFormatDataResponse(channel, &response);
    }

    static UINT serverFormatDataResponse(CliprdrClientContext* channel,
                                         const CLIPRDR_FORMAT_DATA_RESPONSE* response)
    {
        ClipboardChannel& self = of(channel);
        std::unique_lock lock(self.m_mutex);
        if (!self.m_fetching)
            return CHANNEL_RC_OK; // nobody asked for it
        self.m_fetching = false;
        if (self.m_requestedGeneration != self.m_generation) {
            // Announced again meanwhile: what arrived is no longer the server's clipboard.
            return self.m_latestHasText ? self.requestText(channel, lock) : CHANNEL_RC_OK;
        }
        lock.unlock();
        if (!(response->msgFlags & CB_RESPONSE_OK) || !response->requestedFormatData)
            return CHANNEL_RC_OK;
        if (response->dataLen > maxTextBytes) {
            qCWarning(lcSession) << "clipboard text of" << response->dataLen
                                 << "bytes from the server dropped";
            return CHANNEL_RC_OK;
        }
        self.m_onRemoteText(decodeUnicodeText(response->requestedFormatData, response->dataLen));
        return CHANNEL_RC_OK;
    }

    // CF_UNICODETEXT: UTF-16LE up to the first null (the data may go on after it), copied once.
    static QString decodeUnicodeText(const BYTE* data, UINT32 length)
    {
        const qsizetype units = length / 2;
        QString text(units, Qt::Uninitialized);
        std::memcpy(text.data(), data, std::size_t(units) * 2);
        if (const qsizetype end = text.indexOf(QChar(0)); end >= 0)
            text.truncate(end);
        return text;
    }
};

ClipboardChannel::ClipboardChannel(RemoteText onRemoteText)
    : m_onRemoteText(std::move(onRemoteText))
{}

void ClipboardChannel::setLocalText(const QString& text)
{
    std::lock_guard lock(m_mutex);
    if (text == m_local)
        return;
    m_local = text;
    m_unannounced = true;
}

void ClipboardChannel::attach(CliprdrClientContext* channel)
{
    std::lock_guard lock(m_mutex);
    m_channel = channel;
    m_ready = false;
    channel->custom = this;
    channel->MonitorReady = Callbacks::monitorReady;
    channel->ServerCapabilities = Callbacks::serverCapabilities;
    channel->ServerFormatList = Callbacks::serverFormatList;
    channel->ServerFormatListResponse = Callbacks::serverFormatListResponse;
    channel->ServerFormatDataRequest = Callbacks::serverFormatDataRequest;
    channel->ServerFormatDataResponse = Callbacks::serverFormatDataResponse;
}

void ClipboardChannel::detach()
{
    // The callbacks stay: the channel calls nothing more once disconnected, and we outlive it.
    std::lock_guard lock(m_mutex);
    m_channel = nullptr;
    m_ready = false;
    m_fetching = false;
    m_latestHasText = false;
}

UINT ClipboardChannel::requestText(CliprdrClientContext* channel,
                                   std::unique_lock<std::mutex>& lock)
{
    m_fetching = true;
    m_requestedGeneration = m_generation;
    lock.unlock();
    CLIPRDR_FORMAT_DATA_REQUEST request{};
    request.msgType = CB_FORMAT_DATA_REQUEST;
    request.requestedFormatId = CF_UNICODETEXT;
    return channel->ClientFormatDataRequest(channel, &request);
}

void ClipboardChannel::flush()
{
    CliprdrClientContext* channel = nullptr;
    {
        std::lock_guard lock(m_mutex);
        if (!m_channel || !m_ready || !m_unannounced)
            return;
        channel = m_channel;
    }
    announce(channel);
}

void ClipboardChannel::announce(CliprdrClientContext* channel)
{
    bool hasText = false;
    {
        std::lock_guard lock(m_mutex);
        hasText = !m_local.isEmpty();
        m_unannounced = false;
    }
    CLIPRDR_FORMAT format{};
    format.formatId = CF_UNICODETEXT;
    CLIPRDR_FORMAT_LIST list{};
    list.msgType = CB_FORMAT_LIST;
    list.numFormats = hasText ? 1 : 0;
    list.formats = hasText ? &format : nullptr;
    channel->ClientFormatList(channel, &list);
}
